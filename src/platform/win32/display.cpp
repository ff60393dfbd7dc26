#include "platform/display.hpp"

#include "platform/win32/util.hpp"

#include <dwmapi.h>

namespace zz::platform {

std::optional<ForegroundWindowInfo> foreground_window_info() {
    HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    ForegroundWindowInfo info;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    info.pid = pid;
    RECT r{};
    if (GetWindowRect(window, &r)) info.window_rect = ScreenRect{r.left, r.top, r.right, r.bottom};
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
        monitor && GetMonitorInfoW(monitor, &mi))
        info.monitor_rect =
            ScreenRect{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
    return info;
}

std::optional<RefreshRatio> dwm_composition_refresh_rate() {
    static_assert(sizeof(DWM_TIMING_INFO) == 292);
    DWM_TIMING_INFO timing{};
    timing.cbSize = sizeof(timing);
    if (FAILED(DwmGetCompositionTimingInfo(nullptr, &timing))) return std::nullopt;
    return RefreshRatio{timing.rateRefresh.uiNumerator, timing.rateRefresh.uiDenominator};
}

} // namespace zz::platform
