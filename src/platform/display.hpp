#pragma once
// The desktop's windows and monitors: what the telemetry sees of them, and the
// display devices with their hardware gamma ramps.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz::platform {

struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct ForegroundWindowInfo {
    std::uint32_t pid = 0;                  // GetWindowThreadProcessId; 0 when unknown
    std::optional<ScreenRect> window_rect;  // GetWindowRect
    std::optional<ScreenRect> monitor_rect; // GetMonitorInfoW of MonitorFromWindow (default: primary)
};

// GetForegroundWindow and what belongs to it; nothing when there is no foreground window.
std::optional<ForegroundWindowInfo> foreground_window_info();

struct RefreshRatio {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// DwmGetCompositionTimingInfo for the whole desktop: its refresh rate; nothing on failure.
std::optional<RefreshRatio> dwm_composition_refresh_rate();

} // namespace zz::platform

namespace zz::platform {

// A hardware gamma ramp in the layout of GetDeviceGammaRamp: red 0-255, green
// 256-511, blue 512-767.
using GammaRampValues = std::array<std::uint16_t, 768>;

inline constexpr std::uint32_t kDisplayDeviceAttachedToDesktop = 0x1;
inline constexpr std::uint32_t kDisplayDevicePrimaryDevice = 0x4;

struct DisplayDevice {
    std::string device_name; // DeviceName up to its first NUL, as UTF-8
    std::uint32_t state_flags = 0;
};

// EnumDisplayDevicesW without a device name and with flags 0; nothing once the
// index runs past the last device.
std::optional<DisplayDevice> enum_display_device(std::uint32_t index);

struct DisplayModeSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// EnumDisplaySettingsW with ENUM_CURRENT_SETTINGS; nothing when it fails.
std::optional<DisplayModeSize> current_display_mode(std::string_view device_name);

// CreateDCW for the display device, GetDeviceGammaRamp, DeleteDC; nothing when no
// device context can be had or the read fails.
std::optional<GammaRampValues> device_gamma_ramp(std::string_view device_name);
// The same with SetDeviceGammaRamp; false on either failure.
bool write_device_gamma_ramp(std::string_view device_name, const GammaRampValues& ramp);

} // namespace zz::platform
