#pragma once

namespace zz::shell {

int run();

} // namespace zz::shell
