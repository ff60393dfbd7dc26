#pragma once
// The mouse settings Windows keeps for the user (SystemParametersInfoW).
#include <cstdint>
#include <expected>

namespace zz::platform {

// The two acceleration thresholds and the acceleration level (0: off).
struct MouseParams {
    std::int32_t threshold1 = 0;
    std::int32_t threshold2 = 0;
    std::int32_t acceleration = 0;
    bool operator==(const MouseParams&) const = default;
};

// SPI_GETMOUSE and SPI_GETMOUSESPEED; the Windows error code when the call fails.
std::expected<MouseParams, std::uint32_t> get_mouse_params_raw();
std::expected<std::int32_t, std::uint32_t> get_mouse_speed_raw();
// SPI_SETMOUSE and SPI_SETMOUSESPEED, stored in the user profile and broadcast; 0 or
// the Windows error code.
std::uint32_t set_mouse_params_raw(const MouseParams& params);
std::uint32_t set_mouse_speed_raw(std::int32_t speed);

} // namespace zz::platform
