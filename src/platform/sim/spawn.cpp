#include "platform/spawn.hpp"

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/sim/machine.hpp"
#include "platform/tools.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

// The simulated machine's own processes are real Linux processes: the handle is a
// pidfd, which, unlike the id, can never come to mean another process.
namespace zz::platform {
namespace {

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int fd_of(std::uintptr_t handle) {
    return static_cast<int>(handle - 1);
}

// Collects an ended child so it does not linger as a zombie; not ours: nothing to do.
void reap_if_ended(int pidfd) {
    siginfo_t info{};
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
    }
}

} // namespace

void close_process_handle(std::uintptr_t handle, std::uint32_t /*pid*/) {
    reap_if_ended(fd_of(handle));
    ::close(fd_of(handle));
}

Result<ProcessHandle> start_process_without_window(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) {
    std::uint32_t fault = 0;
    sim::update([&](sim::Machine& m) {
        fault = sim::take_fault(m, "CreateProcessW");
        m.tool_log.push_back(build_windows_command_line(program, args) + "  [CREATE_NO_WINDOW]");
    });
    if (fault) return fail(text::path_utf8(program) + ": " + os_error_text(fault));

    const std::string program_text = text::path_utf8(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Like a start without inherited handles: only the standard three reach the child,
    // never a socket or pipe of ours that would then outlive us in it.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(program_text + ": " + std::strerror(rc));
    // The child cannot be collected before we wait for it, so the id still names it here.
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) return fail(program_text + ": pidfd_open: " + std::strerror(errno));
    return ProcessHandle(static_cast<std::uintptr_t>(pidfd) + 1, static_cast<std::uint32_t>(pid));
}

bool process_still_running(const ProcessHandle& process) {
    if (!process) return false;
    const int fd = fd_of(process.native());
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 0);
    if (n <= 0) return true; // running, or the query failed
    reap_if_ended(fd);
    return false;
}

bool terminate_started_process(const ProcessHandle& process) {
    if (!process) return false;
    const int fd = fd_of(process.native());
    if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) return false;
    readable(fd, 5000);
    reap_if_ended(fd);
    return true;
}

void suppress_crash_dialogs() {}

bool wait_for_process_exit(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    const int fd = open_pidfd(static_cast<pid_t>(pid));
    if (fd < 0) return false;
    readable(fd, -1);
    ::close(fd);
    return true;
}

} // namespace zz::platform
