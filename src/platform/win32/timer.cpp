/*
 * Reads the system's timer resolution, the wall clock and the time since boot as plain integers.
 */
#include "platform/timer.hpp"

#include "platform/win32/util.hpp"

extern "C" LONG NTAPI NtQueryTimerResolution(PULONG maximum, PULONG minimum, PULONG current);

namespace zz::platform {

TimerResolutionRaw nt_query_timer_resolution(std::uint32_t preset_maximum, std::uint32_t preset_minimum,
                                             std::uint32_t preset_current) {
    // The presets show through wherever the call writes nothing, so the status has to be read
    // along with the values.
    ULONG maximum = preset_maximum, minimum = preset_minimum, current = preset_current;
    const LONG status = NtQueryTimerResolution(&maximum, &minimum, &current);
    return {static_cast<std::uint32_t>(status), maximum, minimum, current};
}

std::uint64_t system_time_filetime() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    // Joins the halves into one count of 100-ns units: high 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::uint64_t milliseconds_since_boot() {
    return GetTickCount64();
}

} // namespace zz::platform
