#pragma once
// Changing other processes and system settings: suspension, priorities, affinity,
// working sets, the timer resolution, the own token's privileges and the standby
// memory list. Every call returns the raw outcome (a Windows error code or an
// NTSTATUS; 0 is success); the callers word the failures.
#include "platform/owned_handle.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace zz::platform {

// Process access rights.
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessSetQuota = 0x0100;
inline constexpr std::uint32_t kProcessSetInformation = 0x0200;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessSuspendResume = 0x0800;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;

// A process opened by open_process; closed when it goes.
struct ProcessAccessTag;
using ProcessAccess = OwnedHandle<ProcessAccessTag>;
template <> void OwnedHandle<ProcessAccessTag>::reset();

// OpenProcess; the Windows error code when it fails.
std::expected<ProcessAccess, std::uint32_t> open_process(std::uint32_t pid, std::uint32_t access);

// NtSuspendProcess / NtResumeProcess: the NTSTATUS.
std::uint32_t nt_suspend_process(const ProcessAccess& process);
std::uint32_t nt_resume_process(const ProcessAccess& process);

// TerminateProcess: 0 or the Windows error code.
std::uint32_t terminate_process(const ProcessAccess& process, std::uint32_t exit_code);

// GetPriorityClass: 0 when it fails.
std::uint32_t get_priority_class(const ProcessAccess& process);
// SetPriorityClass: 0 or the Windows error code.
std::uint32_t set_priority_class(const ProcessAccess& process, std::uint32_t priority_class);
// SetProcessInformation(ProcessPowerThrottling) for the execution speed: 0 or the
// Windows error code.
std::uint32_t set_power_throttling(const ProcessAccess& process, bool throttled);
// NtSetInformationProcess with ProcessIoPriority (33) or ProcessPagePriority (39):
// the NTSTATUS.
std::uint32_t nt_set_io_priority(const ProcessAccess& process, std::uint32_t priority);
std::uint32_t nt_set_page_priority(const ProcessAccess& process, std::uint32_t priority);

struct AffinityMasks {
    std::uint64_t process = 0;
    std::uint64_t system = 0;
};
// GetProcessAffinityMask; the Windows error code when it fails.
std::expected<AffinityMasks, std::uint32_t> get_process_affinity_mask(const ProcessAccess& process);
// SetProcessAffinityMask: 0 or the Windows error code.
std::uint32_t set_process_affinity_mask(const ProcessAccess& process, std::uint64_t mask);

// WorkingSetSize of GetProcessMemoryInfo; the Windows error code when it fails.
std::expected<std::uint64_t, std::uint32_t> process_working_set(const ProcessAccess& process);
// EmptyWorkingSet: 0 or the Windows error code.
std::uint32_t empty_working_set(const ProcessAccess& process);

struct TimerSetRaw {
    std::uint32_t status = 0;  // NTSTATUS
    std::uint32_t current = 0; // 100-ns units, as the call reports it
};
// NtSetTimerResolution: requests (set) or withdraws the own process's request.
TimerSetRaw nt_set_timer_resolution(std::uint32_t desired, bool set);

// Opens the own token with TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY and enables the named
// privilege when the system knows it: the error code of OpenProcessToken, else
// whether the privilege was enabled.
std::expected<bool, std::uint32_t> enable_own_privilege(std::string_view name);

// NtSetSystemInformation(SystemMemoryListInformation) with a 4-byte command: the NTSTATUS.
std::uint32_t nt_set_memory_list_command(std::uint32_t command);

} // namespace zz::platform
