/*
 * Reads and stores the pointer thresholds, acceleration and speed in the simulated machine's
 * shared state. Getters copy the values out under the state lock, setters go through a full
 * update, and a fault code comes back in place of a result.
 */
#include "platform/mouse.hpp"

#include "platform/sim/machine.hpp"

namespace zz::platform {

std::expected<MouseParams, std::uint32_t> get_mouse_params_raw() {
    MouseParams p;
    const auto fault = sim::inspect_unless_fault("SPI_GETMOUSE", [&](const sim::Machine& m) {
        p = {m.input.mouse.threshold1, m.input.mouse.threshold2, m.input.mouse.acceleration};
    });
    if (fault) return std::unexpected(fault);
    return p;
}

std::expected<std::int32_t, std::uint32_t> get_mouse_speed_raw() {
    std::int32_t speed = 0;
    const auto fault = sim::inspect_unless_fault("SPI_GETMOUSESPEED",
                                                 [&](const sim::Machine& m) { speed = m.input.mouse.speed; });
    if (fault) return std::unexpected(fault);
    return speed;
}

std::uint32_t set_mouse_params_raw(const MouseParams& p) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        // Returning here leaves the settings untouched, yet update still saves the machine, so the
        // used-up fault count persists. With after = 1 and remaining = 1, the first call stores,
        // the second fails, the third stores.
        if ((rc = sim::take_fault(m, "SPI_SETMOUSE"))) return;
        m.input.mouse.threshold1 = p.threshold1;
        m.input.mouse.threshold2 = p.threshold2;
        m.input.mouse.acceleration = p.acceleration;
    });
    return rc;
}

std::uint32_t set_mouse_speed_raw(std::int32_t speed) {
    std::uint32_t rc = 0;
    sim::update([&](sim::Machine& m) {
        if ((rc = sim::take_fault(m, "SPI_SETMOUSESPEED"))) return;
        m.input.mouse.speed = speed;
    });
    return rc;
}

} // namespace zz::platform
