/*
 * Lists the simulated machine's processes and looks single ones up by pid, copying the data so
 * that nothing returned points into the machine. A lookup passes the pid's OpenProcess fault
 * switch first. A second switch, asked only when the process was found, takes away just the image
 * path or name.
 */
#include "platform/process_list.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<std::vector<ProcessEntry>> list_processes() {
    sim::play_game_script();
    std::vector<ProcessEntry> out;
    const auto fault = sim::inspect_unless_fault("CreateToolhelp32Snapshot", [&](const sim::Machine& m) {
        out.reserve(m.processes.size());
        for (const auto& p : m.processes)
            out.push_back({p.pid, p.parent_pid, p.name});
    });
    if (fault) return fail(os_error_text(fault));
    return out;
}

// An unknown pid and a fault on opening both give an empty optional; the fault's code is dropped.
std::optional<ProcessMemoryInfo> query_process_memory(std::uint32_t pid) {
    std::optional<ProcessMemoryInfo> out;
    sim::inspect_unless_fault("OpenProcess:" + std::to_string(pid), [&](const sim::Machine& m) {
        for (const auto& p : m.processes) {
            if (p.pid != pid) continue;
            ProcessMemoryInfo info;
            info.working_set_bytes = p.working_set_bytes;
            if (!p.path.empty()) info.image_path = p.path;
            out = std::move(info);
            return;
        }
    });
    // The process opens, but its image path may still be unreadable.
    if (out && sim::take_fault("QueryFullProcessImageNameW:" + std::to_string(pid))) out->image_path.reset();
    return out;
}

std::optional<ProcessIdentity> process_identity(std::uint32_t pid) {
    sim::play_game_script();
    std::optional<ProcessIdentity> out;
    sim::inspect_unless_fault("OpenProcess:" + std::to_string(pid), [&](const sim::Machine& m) {
        for (const auto& p : m.processes) {
            if (p.pid != pid) continue;
            ProcessIdentity id;
            id.start_time = p.start_time;
            const auto slash = p.path.find_last_of("\\/");
            // Both kinds of slash count: "C:\Games\a.exe" gives "a.exe". A path without a slash is
            // used whole, and an empty path falls back to the process name.
            id.image_name = p.path.empty() ? p.name : p.path.substr(slash == std::string::npos ? 0 : slash + 1);
            out = std::move(id);
            return;
        }
    });
    // The start time is still returned, so callers must expect an empty image_name.
    if (out && sim::take_fault("QueryFullProcessImageNameW:" + std::to_string(pid))) out->image_name.clear();
    return out;
}

} // namespace zz::platform
