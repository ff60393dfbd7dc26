/*
 * Program entry; the result of app_main becomes the exit code.
 */
#include "app/start_modes.hpp"

int main() {
    return zz::shell::app_main();
}
