/*
 * Hands control straight to the shell's app_main and returns its result as the exit code.
 */
#include "shell/start_modes.hpp"

int main() {
    return zz::shell::app_main();
}
