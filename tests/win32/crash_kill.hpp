#pragma once
// The child role of the crash-kill test (crash_kill_test.cpp): starts its watchdog,
// pins and suspends the given processes through the journal, then undoes and redoes
// that until it is terminated.
#include <string>
#include <vector>

namespace zz::testing {

// args: the program to run as the watchdog, then the target process ids.
// shutdown: once active, the clean shutdown with one failing undo, then it waits.
int journal_turbo_child(const std::vector<std::string>& args, bool shutdown = false);

} // namespace zz::testing
