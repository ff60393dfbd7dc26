/*
 * Reads and writes the user's pointer thresholds, acceleration and speed through
 * SystemParametersInfoW. Getters return the value or the Win32 error; setters return 0 on success
 * and pass values on without a range check.
 */
#include "platform/mouse.hpp"

#include <windows.h>

namespace zz::platform {

std::expected<MouseParams, std::uint32_t> get_mouse_params_raw() {
    // Windows fixes the order: first threshold, second threshold, acceleration. The setter fills
    // its array the same way.
    int values[3] = {0, 0, 0};
    if (!SystemParametersInfoW(SPI_GETMOUSE, 0, values, 0)) return std::unexpected(GetLastError());
    return MouseParams{values[0], values[1], values[2]};
}

std::expected<std::int32_t, std::uint32_t> get_mouse_speed_raw() {
    int speed = 0;
    if (!SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0)) return std::unexpected(GetLastError());
    return speed;
}

std::uint32_t set_mouse_params_raw(const MouseParams& p) {
    int values[3] = {p.threshold1, p.threshold2, p.acceleration};
    // The flags store the change in the user profile and announce it to running windows.
    if (!SystemParametersInfoW(SPI_SETMOUSE, 0, values, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
        return GetLastError();
    return 0;
}

std::uint32_t set_mouse_speed_raw(std::int32_t speed) {
    // The speed travels in the pointer argument itself.
    if (!SystemParametersInfoW(SPI_SETMOUSESPEED, 0,
                               reinterpret_cast<void*>(static_cast<std::intptr_t>(speed)),
                               SPIF_UPDATEINIFILE | SPIF_SENDCHANGE))
        return GetLastError();
    return 0;
}

} // namespace zz::platform
