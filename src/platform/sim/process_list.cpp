#include "platform/process_list.hpp"

#include "platform/process.hpp"
#include "platform/sim/machine.hpp"

namespace zz::platform {

Result<std::vector<ProcessEntry>> list_processes() {
    if (auto fault = sim::take_fault("CreateToolhelp32Snapshot")) return fail(os_error_text(fault));
    std::vector<ProcessEntry> out;
    sim::inspect([&](const sim::Machine& m) {
        out.reserve(m.processes.size());
        for (const auto& p : m.processes)
            out.push_back({p.pid, p.parent_pid, p.name});
    });
    return out;
}

std::optional<ProcessMemoryInfo> query_process_memory(std::uint32_t pid) {
    if (sim::take_fault("OpenProcess:" + std::to_string(pid))) return std::nullopt;
    std::optional<ProcessMemoryInfo> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& p : m.processes) {
            if (p.pid != pid) continue;
            ProcessMemoryInfo info;
            info.working_set_bytes = p.working_set_bytes;
            if (!p.path.empty()) info.image_path = p.path;
            out = std::move(info);
            return;
        }
    });
    return out;
}

} // namespace zz::platform
