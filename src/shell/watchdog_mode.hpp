/*
 * Entry point that keeps a process waiting for its parent's end.
 */
#pragma once
#include <string>
#include <vector>

namespace zz::shell {

int run_watchdog_mode(const std::vector<std::string>& args);

} // namespace zz::shell
