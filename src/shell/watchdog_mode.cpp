#include "shell/watchdog_mode.hpp"

#include <cstdio>

namespace zz::shell {

int run_watchdog_mode(const std::vector<std::string>& args) {
    (void)args;
    std::fprintf(stderr, "Der Modus „Watchdog“ ist in diesem Build nicht enthalten.\n");
    return 3;
}

} // namespace zz::shell
