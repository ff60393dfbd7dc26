/*
 * Answers timer questions: resolution and uptime come from the simulated machine, the system time
 * from the host's own clock.
 */
#include "platform/timer.hpp"

#include "platform/sim/machine.hpp"

#include <chrono>

namespace zz::platform {

TimerResolutionRaw nt_query_timer_resolution(std::uint32_t preset_maximum, std::uint32_t preset_minimum,
                                             std::uint32_t preset_current) {
    // A fault hands the caller's presets back unchanged beside the status.
    if (auto status = sim::take_fault("NtQueryTimerResolution"))
        return {status, preset_maximum, preset_minimum, preset_current};
    TimerResolutionRaw out;
    sim::inspect([&](const sim::Machine& m) {
        out = {0, m.hardware.timer.maximum, m.hardware.timer.minimum, sim::timer_period_in_force(m)};
    });
    return out;
}

std::uint64_t system_time_filetime() {
    constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Nanoseconds become 100-ns units counted from 1601: one second after 1970 gives
    // 116444736010000000.
    return kUnixEpochAsFileTime + static_cast<std::uint64_t>(since_unix.count() / 100);
}

// The machine runs for an hour unless "uptime_ms" in its extra state says otherwise.
std::uint64_t milliseconds_since_boot() {
    std::uint64_t uptime = 3600000;
    sim::inspect([&](const sim::Machine& m) {
        // Only a value stored as an unsigned integer counts; a missing, negative or fractional one
        // leaves the hour.
        if (auto it = m.extra.find("uptime_ms"); it != m.extra.end() && it->is_number_unsigned())
            uptime = it->get<std::uint64_t>();
    });
    return uptime;
}

} // namespace zz::platform
