#pragma once
// The desktop's windows and monitors as the telemetry sees them.
#include <cstdint>
#include <optional>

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
