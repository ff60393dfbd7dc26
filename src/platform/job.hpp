#pragma once
// A program started inside a job object of its own, so that the programs it starts
// in turn can be found and ended without touching any other process of the machine.
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zz::platform {

class JobProcess {
  public:
    JobProcess() = default;
    JobProcess(std::uintptr_t job, std::uintptr_t process) : job_(job), process_(process) {}
    ~JobProcess();
    JobProcess(JobProcess&& o) noexcept : job_(o.job_), process_(o.process_) { o.job_ = o.process_ = 0; }
    JobProcess& operator=(JobProcess&&) = delete;
    JobProcess(const JobProcess&) = delete;
    std::uintptr_t job() const { return job_; }
    std::uintptr_t process() const { return process_; }

  private:
    std::uintptr_t job_ = 0;
    std::uintptr_t process_ = 0;
};

// CreateJobObjectW, CreateProcessW suspended with the given flags, AssignProcessToJobObject,
// ResumeThread. The error is the failed step with the system's text.
Result<JobProcess> start_in_job(const std::filesystem::path& program, const std::vector<std::string>& args,
                                std::uint32_t creation_flags);
// The started process has ended (WaitForSingleObject with no wait).
bool job_main_process_ended(const JobProcess& job);
// Waits at most the given time for the started process to end; whether it has.
bool wait_job_main_process(const JobProcess& job, std::chrono::milliseconds limit);
// Ends every process of the job whose image file name equals the given one (ASCII
// letter case ignored); processes outside the job are never touched.
void terminate_job_processes_named(const JobProcess& job, std::string_view image_name);
// TerminateJobObject: every process still in the job.
void terminate_job(const JobProcess& job);

} // namespace zz::platform
