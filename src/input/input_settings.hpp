#pragma once
// The mouse and USB selective-suspend settings as Windows keeps them for the user:
// the one set of readers and setters that the input tuning, the Windows settings
// backup and its restore all use.
#include "core/result.hpp"
#include "platform/mouse.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zz::input {

inline constexpr const char* kUsbSettingsSubgroup = "2a737441-1930-4402-8d77-b2bebba308a3";
inline constexpr const char* kUsbSelectiveSuspendSetting = "48e6b7a6-50f5-4782-a5d4-53bb8f07e226";

// SPI_GETMOUSE; nothing when Windows cannot be asked (then nothing is known).
std::optional<platform::MouseParams> get_mouse_params();
// SPI_GETMOUSESPEED limited to 1..20; nothing when the query fails.
std::optional<std::uint32_t> get_mouse_speed();
// SPI_SETMOUSE with (0, 0, 0) to disable, the Windows defaults (6, 10, 1) to enable.
Result<void> set_mouse_acceleration(bool disable);
// SPI_SETMOUSE with exactly these values (what a backup held).
Result<void> set_mouse_params(const platform::MouseParams& params);
// SPI_SETMOUSESPEED with the speed limited to 1..20.
Result<void> set_mouse_speed(std::int32_t speed);

// The active plan's USB selective suspend index on mains and on battery: true when
// it is 0 (suspend off), nothing when it cannot be read.
struct UsbSuspendState {
    std::optional<bool> ac_disabled;
    std::optional<bool> dc_disabled;
    bool operator==(const UsbSuspendState&) const = default;
};
UsbSuspendState query_usb_selective_suspend();
// The indexes powercfg printed, in order (the last but one is mains, the last battery).
UsbSuspendState parse_usb_suspend_query(const std::string& powercfg_output);
// Index 0 on mains and battery, then the plan activated; succeeds only when both
// writes exited with 0.
Result<void> disable_usb_selective_suspend();

} // namespace zz::input
