/*
 * Reads the state of windows and displays, and reads or writes a display's gamma ramp. Each
 * function asks the system afresh and keeps nothing between calls. A failed query gives an empty
 * optional, and a failed ramp write gives false. The device names given by enum_display_device are
 * in the form that the mode and gamma functions take.
 */
#include "platform/display.hpp"

#include "platform/win32/util.hpp"

#include <dwmapi.h>

#include <cwchar>

namespace zz::platform {

std::optional<ForegroundWindowInfo> foreground_window_info() {
    HWND window = GetForegroundWindow();
    // There may be no foreground window, for example while activation passes from one window to
    // another.
    if (!window) return std::nullopt;
    ForegroundWindowInfo info;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    info.pid = pid;
    RECT r{};
    // A failed rectangle query leaves that field at its default while the rest is still returned.
    if (GetWindowRect(window, &r)) info.window_rect = ScreenRect{r.left, r.top, r.right, r.bottom};
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    // A window that lies on no monitor is matched to the primary one.
    if (HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
        monitor && GetMonitorInfoW(monitor, &mi))
        info.monitor_rect =
            ScreenRect{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
    return info;
}

std::optional<RefreshRatio> dwm_composition_refresh_rate() {
    // The size goes into cbSize, which DWM checks, so a different structure packing is caught at
    // build time.
    static_assert(sizeof(DWM_TIMING_INFO) == 292);
    DWM_TIMING_INFO timing{};
    timing.cbSize = sizeof(timing);
    if (FAILED(DwmGetCompositionTimingInfo(nullptr, &timing))) return std::nullopt;
    // The rate stays a fraction, so 60000/1001 is not rounded to 59.94. The denominator is passed
    // on unchecked.
    return RefreshRatio{timing.rateRefresh.uiNumerator, timing.rateRefresh.uiDenominator};
}

// Callers count up from 0 until nothing is returned. Adapters outside the desktop are included
// too, and the state flags tell them apart.
std::optional<DisplayDevice> enum_display_device(std::uint32_t index) {
    DISPLAY_DEVICEW dd{};
    dd.cb = sizeof(dd);
    if (!EnumDisplayDevicesW(nullptr, index, &dd, 0)) return std::nullopt;
    // The search for the terminator is bounded by the array, so a name that fills it is not read
    // past its end.
    const auto length = wcsnlen(dd.DeviceName, std::size(dd.DeviceName));
    return DisplayDevice{win32::narrow(std::wstring_view(dd.DeviceName, length)), dd.StateFlags};
}

std::optional<DisplayModeSize> current_display_mode(std::string_view device_name) {
    const auto name = win32::wide(device_name);
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) return std::nullopt;
    return DisplayModeSize{mode.dmPelsWidth, mode.dmPelsHeight};
}

namespace {

// A device context for the display device, deleted at scope end.
class DisplayDc {
  public:
    explicit DisplayDc(std::string_view device_name) {
        const auto name = win32::wide(device_name);
        dc_ = CreateDCW(nullptr, name.c_str(), nullptr, nullptr);
    }
    ~DisplayDc() {
        if (dc_) DeleteDC(dc_);
    }
    DisplayDc(const DisplayDc&) = delete;
    DisplayDc& operator=(const DisplayDc&) = delete;
    HDC get() const { return dc_; }

  private:
    HDC dc_ = nullptr;
};

} // namespace

std::optional<GammaRampValues> device_gamma_ramp(std::string_view device_name) {
    DisplayDc dc(device_name);
    if (!dc.get()) return std::nullopt;
    GammaRampValues ramp{};
    // The system fills three channels of 256 16-bit values, 1536 bytes, so GammaRampValues must
    // have that size and layout.
    if (!GetDeviceGammaRamp(dc.get(), ramp.data())) return std::nullopt;
    return ramp;
}

bool write_device_gamma_ramp(std::string_view device_name, const GammaRampValues& ramp) {
    DisplayDc dc(device_name);
    if (!dc.get()) return false;
    auto copy = ramp; // the call takes a non-const buffer
    return SetDeviceGammaRamp(dc.get(), copy.data()) != FALSE;
}

} // namespace zz::platform
