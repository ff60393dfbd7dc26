#pragma once

namespace zz::shell {

int run_full_self_test();

} // namespace zz::shell
