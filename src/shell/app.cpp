#include "shell/app.hpp"

#include <cstdio>

namespace zz::shell {

int run() {
    std::fprintf(stderr, "Der Modus „Desktop-Anwendung“ ist in diesem Build nicht enthalten.\n");
    return 3;
}

} // namespace zz::shell
