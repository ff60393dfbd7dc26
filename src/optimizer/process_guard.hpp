#pragma once
// The processes that a command from the page may never freeze, trim or hand to the
// turbo by id: this program itself with everything it started (its watchdog, its
// browser window and that browser's helpers), its own executables, and the
// system-critical processes. One check, shared by every feature that acts on a
// process id it was given.
#include "core/result.hpp"
#include "platform/process_list.hpp"

#include <cstdint>
#include <set>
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
// The English twin of that check's refusal (the text itself when it is none of them).
std::string process_refusal_en(std::string_view refusal);

// The same decision for a whole pass over many processes: which ids of one table no
// step may suspend, trim or demote (priority class, EcoQoS, I/O or page priority).
// Pinning to the offload cores is not its business. A guard without a table (the
// process list could not be read) protects every id.
class ProcessGuard {
  public:
    ProcessGuard(const std::vector<platform::ProcessEntry>& table, std::uint32_t own_pid);
    // The live process table and the own process.
    static ProcessGuard live();
    static ProcessGuard blind();

    bool protects(std::uint32_t pid) const;

  private:
    ProcessGuard() = default;
    bool blind_ = false;
    std::set<std::uint32_t> protected_;
};

} // namespace zz::optimizer
