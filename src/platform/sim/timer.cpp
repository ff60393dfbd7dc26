#include "platform/timer.hpp"

#include "platform/sim/machine.hpp"

namespace zz::platform {

TimerResolutionRaw nt_query_timer_resolution(std::uint32_t preset_maximum, std::uint32_t preset_minimum,
                                             std::uint32_t preset_current) {
    if (auto status = sim::take_fault("NtQueryTimerResolution"))
        return {status, preset_maximum, preset_minimum, preset_current};
    TimerResolutionRaw out;
    sim::inspect([&](const sim::Machine& m) {
        out = {0, m.hardware.timer.maximum, m.hardware.timer.minimum, sim::timer_period_in_force(m)};
    });
    return out;
}

} // namespace zz::platform
