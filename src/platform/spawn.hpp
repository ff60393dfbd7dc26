#pragma once
// Starting a process that outlives nothing of ours and watching processes end.
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zz::platform {

void close_process_handle(std::uintptr_t handle, std::uint32_t pid);

// A started process, held by its handle: its id may be reused once it has ended,
// the handle never is. Closing the handle leaves the process running.
class ProcessHandle {
  public:
    ProcessHandle() = default;
    ProcessHandle(std::uintptr_t handle, std::uint32_t pid) : handle_(handle), pid_(pid) {}
    ~ProcessHandle() { reset(); }
    ProcessHandle(ProcessHandle&& o) noexcept : handle_(o.handle_), pid_(o.pid_) { o.handle_ = 0; }
    ProcessHandle& operator=(ProcessHandle&& o) noexcept {
        if (this != &o) {
            reset();
            handle_ = o.handle_;
            pid_ = o.pid_;
            o.handle_ = 0;
        }
        return *this;
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    std::uint32_t pid() const { return pid_; }
    std::uintptr_t native() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

  private:
    void reset() {
        if (handle_) close_process_handle(handle_, pid_);
        handle_ = 0;
    }
    std::uintptr_t handle_ = 0;
    std::uint32_t pid_ = 0;
};

// Starts program with the arguments (each passed as one argument) without a console
// window; the standard handles stay as they are, nothing else ties the process to us.
Result<ProcessHandle> start_process_without_window(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args);

// False once the process has ended; a query that fails counts as still running.
bool process_still_running(const ProcessHandle& process);

// Ends a process this program started (TerminateProcess); false when it could not.
bool terminate_started_process(const ProcessHandle& process);

// A helper process that may crash on hostile input ends quietly: no crash dialog
// waits for a user who never sees it.
void suppress_crash_dialogs();

// Blocks, without using processor time, until the process with this id has ended.
// False at once when the process cannot be opened (it has ended, or the id is wrong).
bool wait_for_process_exit(std::uint32_t pid);

} // namespace zz::platform
