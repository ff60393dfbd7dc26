#include "app/self_test.hpp"

#include <cstdio>

namespace zz::shell {

int run_full_self_test() {
    std::fprintf(stderr, "Der Modus „Selbsttest“ ist in diesem Build nicht enthalten.\n");
    return 3;
}

} // namespace zz::shell
