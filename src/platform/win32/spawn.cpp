/*
 * Starts child processes without a console window, then polls or ends them through the process
 * handle kept in ProcessHandle. A process known only by its id can be waited for as well, and a
 * process can turn off its own crash dialogs.
 */
#include "platform/spawn.hpp"

#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/win32/util.hpp"

namespace zz::platform {
using namespace win32;

void close_process_handle(std::uintptr_t handle, std::uint32_t /*pid*/) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Result<ProcessHandle> start_process_without_window(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) {
    auto pi = create_process(program, args, CREATE_NO_WINDOW);
    if (!pi) return fail(pi.error());
    // Only the process handle is passed on, so the thread's is closed here.
    CloseHandle(pi->hThread);
    return ProcessHandle(reinterpret_cast<std::uintptr_t>(pi->hProcess), pi->dwProcessId);
}

bool process_still_running(const ProcessHandle& process) {
    if (!process) return false;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(process.native()), 0) != WAIT_OBJECT_0;
}

bool terminate_started_process(const ProcessHandle& process) {
    if (!process) return false;
    const HANDLE h = reinterpret_cast<HANDLE>(process.native());
    if (!TerminateProcess(h, 1)) return false;
    // Termination completes asynchronously; this gives it up to five seconds, and the result is
    // true even if that runs out.
    WaitForSingleObject(h, 5000);
    return true;
}

void suppress_crash_dialogs() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // A fault ends the process at once: no error reporting, no debugger to wait for.
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* e) -> LONG {
        TerminateProcess(GetCurrentProcess(), e && e->ExceptionRecord ? e->ExceptionRecord->ExceptionCode : 1);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

bool wait_for_process_exit(std::uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Also the outcome when the process has already gone and its id no longer exists.
    if (!h) return false;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return true;
}

} // namespace zz::platform
