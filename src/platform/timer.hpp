#pragma once
// The system timer resolution (100-nanosecond units).
#include <cstdint>

namespace zz::platform {

struct TimerResolutionRaw {
    std::uint32_t status = 0; // NTSTATUS; 0 is success
    std::uint32_t maximum = 0;
    std::uint32_t minimum = 0;
    std::uint32_t current = 0;
};

// NtQueryTimerResolution with the outputs pre-set to the given values, which stay as
// they are when the call fails.
TimerResolutionRaw nt_query_timer_resolution(std::uint32_t preset_maximum, std::uint32_t preset_minimum,
                                             std::uint32_t preset_current);

// GetSystemTimePreciseAsFileTime: 100-ns units since 1601-01-01 UTC.
std::uint64_t system_time_filetime();
// GetTickCount64: milliseconds since the system started.
std::uint64_t milliseconds_since_boot();

} // namespace zz::platform
