/*
 * Decides which processes the optimiser must leave alone: the program's own, the system-critical
 * ones and ids that no longer run. One check judges a pid against a process table and returns the
 * reason for a refusal; ProcessGuard applies it to a whole table once and afterwards answers by
 * lookup. When the process list cannot be read, both refuse everything. The refusals are German
 * texts that process_refusal_en recognises by their fixed parts, so a change of wording has to be
 * made in both places.
 */
#include "optimizer/process_guard.hpp"

#include "core/text.hpp"
#include "core/twin_text.hpp"
#include "optimizer/turbo_tables.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace zz::optimizer {
namespace {

// A chain of parents longer than this is a loop left by reused ids.
constexpr int kMaxAncestors = 64;

// Looks only at the first kOwnExecutableNameCount entries of the table, so the program's own names
// must stay at its head, in lower case.
bool is_own_executable(std::string_view lower_name) {
    for (std::size_t i = 0; i < kOwnExecutableNameCount; ++i)
        if (NEVER_SUSPEND_PROCESSES[i] == lower_name) return true;
    return false;
}

} // namespace

// Climbs from pid through its parents: with own_pid 100, 200 started by 100 and 300 by 200, the
// path 300, 200, 100 ends in a match.
bool in_own_process_tree(std::uint32_t pid, std::uint32_t own_pid,
                         const std::vector<platform::ProcessEntry>& table) {
    std::unordered_map<std::uint32_t, std::uint32_t> parent;
    for (const auto& e : table)
        parent.emplace(e.pid, e.parent_pid);
    auto at = pid;
    for (int hops = 0; hops < kMaxAncestors; ++hops) {
        if (at == own_pid) return true;
        const auto up = parent.find(at);
        // The chain also ends where a parent has exited and left the table. Such an orphan no
        // longer counts as a descendant; the name check in check_process_may_be_changed still
        // catches it if it bears one of the program's names.
        if (up == parent.end() || up->second == 0 || up->second == at) return false;
        at = up->second;
    }
    return false;
}

// Judges by name alone; the rule for ids below 5 is applied where a pid is known.
bool is_system_critical_process(std::string_view name) {
    return in_name_table(SYSTEM_CRITICAL_PROCESSES, text::ascii_lower(name));
}

Result<void> check_process_may_be_changed(std::uint32_t pid, const std::vector<platform::ProcessEntry>& table,
                                          std::uint32_t own_pid) {
    const auto entry = std::ranges::find(table, pid, &platform::ProcessEntry::pid);
    // Pid 0 is refused even when the table lists it.
    if (entry == table.end() || pid == 0) return fail(fmt::format("PID #{} läuft nicht (mehr).", pid));
    const auto lower = text::ascii_lower(entry->exe_name);
    // The three tests complement each other: the name finds own processes outside this process's
    // tree, the tree finds children with other names.
    if (pid == own_pid || is_own_executable(lower) || in_own_process_tree(pid, own_pid, table))
        return fail(fmt::format("PID #{} ({}) gehört zu ZizirurIzudur selbst (Programm, Watchdog oder "
                                "Fenster) und wird nicht verändert.",
                                pid, entry->exe_name));
    // Ids below 5 are the idle and system processes, whatever they are called.
    if (pid < 5 || in_name_table(SYSTEM_CRITICAL_PROCESSES, lower))
        return fail(
            fmt::format("PID #{} ({}) ist ein systemkritischer Windows-Prozess und wird nicht verändert.",
                        pid, entry->exe_name));
    return {};
}

ProcessGuard::ProcessGuard(const std::vector<platform::ProcessEntry>& table, std::uint32_t own_pid) {
    // Added outright, so that the own process is protected even if the table lacks it.
    protected_.insert(own_pid);
    for (const auto& e : table)
        if (!check_process_may_be_changed(e.pid, table, own_pid)) protected_.insert(e.pid);
}

// An unreadable list gives the guard that protects everything; an empty table would protect hardly
// anything.
ProcessGuard ProcessGuard::live() {
    auto table = platform::list_processes();
    if (!table) return blind();
    return ProcessGuard(*table, platform::current_process_id());
}

ProcessGuard ProcessGuard::blind() {
    ProcessGuard g;
    g.blind_ = true;
    return g;
}

// Ids below 5 are tested here too, because protected_ holds only ids from the table and the own
// one.
bool ProcessGuard::protects(std::uint32_t pid) const {
    return blind_ || pid < 5 || protected_.contains(pid);
}

std::string process_refusal_en(std::string_view refusal) {
    using enum ErrorFrame::Detail;
    // The first three frames begin alike, so the ending decides. The part between is carried over:
    // "PID #42 läuft nicht (mehr)." becomes "PID #42 is not running (any more)."
    static constexpr ErrorFrame frames[] = {
        {"PID #", " läuft nicht (mehr).", "PID #", " is not running (any more).", kept},
        {"PID #",
         " gehört zu ZizirurIzudur selbst (Programm, Watchdog oder Fenster) und wird nicht verändert.",
         "PID #", " belongs to ZizirurIzudur itself (program, watchdog or window) and is left alone.", kept},
        {"PID #", " ist ein systemkritischer Windows-Prozess und wird nicht verändert.", "PID #",
         " is a system-critical Windows process and is left alone.", kept},
        {"Prozessliste nicht lesbar: ", "", "Process list unreadable: ", "", kept},
    };
    // A text that fits no frame is returned unchanged, in German.
    return twin_error(refusal, frames).value_or(std::string(refusal));
}

// Reads a new process list on each call; for many pids a ProcessGuard needs only one.
Result<void> check_process_may_be_changed(std::uint32_t pid) {
    auto table = platform::list_processes();
    if (!table) return fail(fmt::format("Prozessliste nicht lesbar: {}", table.error()));
    return check_process_may_be_changed(pid, *table, platform::current_process_id());
}

} // namespace zz::optimizer
