#pragma once
// The processes that a command from the page may never freeze, trim or hand to the
// turbo by id: this program itself with everything it started (its watchdog, its
// browser window and that browser's helpers), its own executables, and the
// system-critical processes. One check, shared by every feature that acts on a
// process id it was given.
#include "core/result.hpp"
#include "platform/process_list.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zz::optimizer {

bool is_system_critical_process(std::string_view name);

// pid is own_pid or was started by it, directly or through its children (the
// watchdog, the browser window and the browser's own processes), by the parent ids
// of the table.
bool in_own_process_tree(std::uint32_t pid, std::uint32_t own_pid,
                         const std::vector<platform::ProcessEntry>& table);

// pid must be in the table; the error names why it may not be touched.
Result<void> check_process_may_be_changed(std::uint32_t pid, const std::vector<platform::ProcessEntry>& table,
                                          std::uint32_t own_pid);
// The same against the live process table and the own process.
Result<void> check_process_may_be_changed(std::uint32_t pid);

} // namespace zz::optimizer
