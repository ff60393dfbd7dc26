#include "platform/trace.hpp"

namespace zz::platform {

std::int64_t counter_ticks_to_100ns(std::int64_t ticks, std::int64_t frequency) {
    if (frequency <= 0) return ticks;
    // In two parts, so that a counter that has run for weeks does not overflow.
    constexpr std::int64_t kUnitsPerSecond = 10'000'000;
    const std::int64_t seconds = ticks / frequency;
    const std::int64_t rest = ticks % frequency;
    return seconds * kUnitsPerSecond + rest * kUnitsPerSecond / frequency;
}

} // namespace zz::platform
