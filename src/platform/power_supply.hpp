#pragma once
// Whether the PC runs on mains power or on its battery.
#include <cstdint>
#include <optional>

namespace zz::platform {

inline constexpr std::uint8_t kBatteryFlagNoBattery = 128;
inline constexpr std::uint8_t kBatteryFlagUnknown = 255;

struct PowerStatusRaw {
    std::uint8_t ac_line_status = 1; // 0 offline, 1 online, 255 unknown
    std::uint8_t battery_flag = kBatteryFlagNoBattery;
};

// GetSystemPowerStatus; nothing when it fails.
std::optional<PowerStatusRaw> system_power_status();

} // namespace zz::platform
