/*
 * Controls other processes through an owned handle: suspending, ending, priorities, power
 * throttling, affinity and working set. It also adjusts the timer resolution, the privileges of
 * this process and the system memory lists. A caller opens a process with the rights it needs and
 * passes the handle to the other functions. Results are plain numbers with 0 for success, but they
 * come from two sets: functions starting with nt_ return an NTSTATUS, the others a Win32 error
 * code.
 */
#include "platform/process_control.hpp"

#include "platform/win32/util.hpp"

#include <psapi.h>

extern "C" {
// Declared here by hand and exported by ntdll. The LONG they return is an NTSTATUS, not a Win32
// code, and GetLastError says nothing about them.
LONG NTAPI NtSuspendProcess(HANDLE process);
LONG NTAPI NtResumeProcess(HANDLE process);
LONG NTAPI NtSetInformationProcess(HANDLE process, ULONG information_class, PVOID information, ULONG length);
LONG NTAPI NtSetTimerResolution(ULONG desired, BOOLEAN set, PULONG current);
LONG NTAPI NtSetSystemInformation(ULONG information_class, PVOID information, ULONG length);
}

namespace zz::platform {
using namespace win32;
namespace {

// Class numbers that tell the Nt calls how to read the buffer. The first two go through
// set_process_value, the third to NtSetSystemInformation.
constexpr ULONG kProcessIoPriority = 33;
constexpr ULONG kProcessPagePriority = 39;
constexpr ULONG kSystemMemoryListInformation = 80;

HANDLE handle_of(const ProcessAccess& p) {
    return reinterpret_cast<HANDLE>(p.native());
}

// The call passed as the argument has finished before GetLastError is read, and nothing runs in
// between that could replace the code.
std::uint32_t last_error_or_zero(BOOL ok) {
    return ok ? 0u : static_cast<std::uint32_t>(GetLastError());
}

// The Nt call wants the address and exact size of the value, hence the local ULONG copy.
std::uint32_t set_process_value(const ProcessAccess& p, ULONG information_class, std::uint32_t value) {
    ULONG v = value;
    return static_cast<std::uint32_t>(
        NtSetInformationProcess(handle_of(p), information_class, &v, sizeof(v)));
}

} // namespace

// Clearing the field after closing makes a second reset harmless. Closing the same number twice
// could hit an unrelated handle that has since been given it.
template <> void OwnedHandle<ProcessAccessTag>::reset() {
    if (native_) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = 0;
}

// The access mask settles what the handle can do later. Ending a process, for example, needs
// PROCESS_TERMINATE here, or terminate_process fails with access denied.
std::expected<ProcessAccess, std::uint32_t> open_process(std::uint32_t pid, std::uint32_t access) {
    HANDLE h = OpenProcess(access, FALSE, pid);
    if (!h) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    return ProcessAccess(reinterpret_cast<std::uintptr_t>(h));
}

// Suspensions are counted per thread, so each one needs its own resume before the process runs
// again.
std::uint32_t nt_suspend_process(const ProcessAccess& p) {
    return static_cast<std::uint32_t>(NtSuspendProcess(handle_of(p)));
}

std::uint32_t nt_resume_process(const ProcessAccess& p) {
    return static_cast<std::uint32_t>(NtResumeProcess(handle_of(p)));
}

std::uint32_t terminate_process(const ProcessAccess& p, std::uint32_t exit_code) {
    return last_error_or_zero(TerminateProcess(handle_of(p), exit_code));
}

// Here 0 means failure, unlike the setters around it, where 0 means success. No priority class has
// the value 0.
std::uint32_t get_priority_class(const ProcessAccess& p) {
    return GetPriorityClass(handle_of(p));
}

std::uint32_t set_priority_class(const ProcessAccess& p, std::uint32_t priority_class) {
    return last_error_or_zero(SetPriorityClass(handle_of(p), priority_class));
}

std::uint32_t set_power_throttling(const ProcessAccess& p, bool throttled) {
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    // The control mask names the setting being decided and the state mask switches it on or off.
    // With throttled false the process is explicitly kept at full speed, which is not the same as
    // handing the choice back to the system.
    state.StateMask = throttled ? PROCESS_POWER_THROTTLING_EXECUTION_SPEED : 0;
    return last_error_or_zero(
        SetProcessInformation(handle_of(p), ProcessPowerThrottling, &state, sizeof(state)));
}

std::uint32_t nt_set_io_priority(const ProcessAccess& p, std::uint32_t priority) {
    return set_process_value(p, kProcessIoPriority, priority);
}

std::uint32_t nt_set_page_priority(const ProcessAccess& p, std::uint32_t priority) {
    return set_process_value(p, kProcessPagePriority, priority);
}

std::expected<AffinityMasks, std::uint32_t> get_process_affinity_mask(const ProcessAccess& p) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(handle_of(p), &process, &system))
        return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    // The first mask holds the processors the process may use, the second those the system has. A
    // new mask must lie within the second: with four processors that is 0xF, so 0x3 is accepted
    // and 0x10 is not.
    return AffinityMasks{static_cast<std::uint64_t>(process), static_cast<std::uint64_t>(system)};
}

std::uint32_t set_process_affinity_mask(const ProcessAccess& p, std::uint64_t mask) {
    return last_error_or_zero(SetProcessAffinityMask(handle_of(p), static_cast<DWORD_PTR>(mask)));
}

std::expected<std::uint64_t, std::uint32_t> process_working_set(const ProcessAccess& p) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(handle_of(p), &counters, sizeof(counters)))
        return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

// Takes the pages out of the working set without ending or losing anything. The process faults
// them back in as it touches them, so the drop can be short-lived.
std::uint32_t empty_working_set(const ProcessAccess& p) {
    return last_error_or_zero(EmptyWorkingSet(handle_of(p)));
}

namespace {

// Windows 11 ignores the timer request of a process whose windows are hidden or
// minimised unless the process opts out of that throttling. The call and its
// class (ProcessPowerThrottling = 4) are newer than the compiler's headers, and
// older systems refuse the flag: then there is nothing to opt out of.
void keep_timer_request_when_hidden() {
    // The field order and the size of 12 bytes must match what the system expects, since
    // sizeof(state) is passed along with it.
    struct PowerThrottlingState {
        ULONG Version;
        ULONG ControlMask;
        ULONG StateMask;
    };
    constexpr ULONG kCurrentVersion = 1;
    constexpr ULONG kIgnoreTimerResolution = 0x4;
    constexpr int kProcessPowerThrottling = 4;
    using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    static const auto set_information = reinterpret_cast<SetInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
    if (!set_information) return;
    // The flag in the control mask and not in the state mask: the system takes
    // control of the behaviour from us and never ignores our timer request.
    PowerThrottlingState state{kCurrentVersion, kIgnoreTimerResolution, 0};
    (void)set_information(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof(state));
}

} // namespace

// The resolution counts in units of 100 nanoseconds, so 10000 is 1 ms. With set false the process
// withdraws its own earlier request. The second result is the resolution now in force, which can
// differ from the wish because other processes have requests too.
TimerSetRaw nt_set_timer_resolution(std::uint32_t desired, bool set) {
    // Done before the request, so that it is not ignored while the windows are hidden. Withdrawing
    // a request does not need it.
    if (set) keep_timer_request_when_hidden();
    ULONG current = 0;
    const LONG status = NtSetTimerResolution(desired, set ? TRUE : FALSE, &current);
    return {static_cast<std::uint32_t>(status), static_cast<std::uint32_t>(current)};
}

// An error comes back only when the token cannot be opened. An unknown privilege name, a failed
// change or a privilege the account does not hold all give false, and true means that it is now
// enabled.
std::expected<bool, std::uint32_t> enable_own_privilege(std::string_view name) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out()))
        return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, wide(name).c_str(), &luid)) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks the privilege.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr))
        return false;
    // A successful call also sets the last error, so this must stay directly behind it.
    return GetLastError() == ERROR_SUCCESS;
}

std::uint32_t nt_set_memory_list_command(std::uint32_t command) {
    ULONG c = command;
    return static_cast<std::uint32_t>(NtSetSystemInformation(kSystemMemoryListInformation, &c, sizeof(c)));
}

} // namespace zz::platform
