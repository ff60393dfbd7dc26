// Jobs on the simulated machine: the start is logged like every outside program; the
// machine's "job_script" (extra) says what the started program does: which files it
// writes under the simulation root and whether it ends by itself.
#include "platform/job.hpp"

#include "core/text.hpp"
#include "platform/sim/machine.hpp"
#include "platform/tools.hpp"

#include <fstream>

namespace zz::platform {

JobProcess::~JobProcess() = default;

Result<JobProcess> start_in_job(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::uint32_t) {
    const auto line = build_windows_command_line(program, args);
    if (auto fault = sim::append_tool_log(line, "CreateProcessW", [](const sim::Machine&) {}))
        return std::unexpected("CreateProcessW fehlgeschlagen (Win32 " + std::to_string(fault) + ")");
    Json script;
    sim::inspect([&](const sim::Machine& m) {
        if (auto it = m.extra.find("job_script"); it != m.extra.end()) script = *it;
    });
    // The program's effect: files it creates (paths on the simulated machine's disk).
    if (script.is_object() && script.contains("creates") && script["creates"].is_array())
        for (const auto& f : script["creates"])
            if (f.is_string()) {
                const std::filesystem::path p = sim::host_path(f.get<std::string>());
                std::error_code ec;
                std::filesystem::create_directories(p.parent_path(), ec);
                std::ofstream(p, std::ios::binary) << "MZ";
            }
    const bool ends = !script.is_object() || script.value("ends", true);
    return JobProcess(1, ends ? 1 : 2);
}

bool job_main_process_ended(const JobProcess& job) { return job.process() == 1; }

bool wait_job_main_process(const JobProcess& job, std::chrono::milliseconds) { return job.process() == 1; }

void terminate_job_processes_named(const JobProcess&, std::string_view image_name) {
    sim::append_tool_log("[job] terminate " + std::string(image_name), "", [](const sim::Machine&) {});
}

void terminate_job(const JobProcess&) { sim::append_tool_log("[job] terminate all", "", [](const sim::Machine&) {}); }

} // namespace zz::platform
