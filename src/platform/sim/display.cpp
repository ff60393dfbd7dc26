#include "platform/display.hpp"

#include "platform/sim/machine.hpp"

#include <algorithm>

namespace zz::platform {
namespace {

ScreenRect to_rect(const std::array<std::int32_t, 4>& r) {
    return {r[0], r[1], r[2], r[3]};
}

std::int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const std::int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// MonitorFromWindow with MONITOR_DEFAULTTOPRIMARY: the monitor the window overlaps
// most, else the primary one.
const sim::Monitor* monitor_for(const sim::Machine& m, const ScreenRect& window) {
    const sim::Monitor* best = nullptr;
    std::int64_t best_area = 0;
    for (const auto& mon : m.hardware.monitors) {
        const auto area = overlap(window, to_rect(mon.rect));
        if (area > best_area) best = &mon, best_area = area;
    }
    if (best) return best;
    for (const auto& mon : m.hardware.monitors)
        if (mon.primary) return &mon;
    return m.hardware.monitors.empty() ? nullptr : &m.hardware.monitors.front();
}

} // namespace

std::optional<ForegroundWindowInfo> foreground_window_info() {
    const bool rect_fails = sim::take_fault("GetWindowRect") != 0;
    const bool monitor_fails = sim::take_fault("GetMonitorInfoW") != 0;
    std::optional<ForegroundWindowInfo> out;
    sim::inspect([&](const sim::Machine& m) {
        if (m.foreground_window == 0) return;
        ForegroundWindowInfo info;
        const auto it = std::find_if(m.windows.begin(), m.windows.end(),
                                     [&](const sim::Window& w) { return w.hwnd == m.foreground_window; });
        if (it != m.windows.end()) {
            info.pid = it->pid;
            const auto rect = to_rect(it->rect);
            if (!rect_fails) info.window_rect = rect;
            if (const auto* mon = monitor_for(m, rect); mon && !monitor_fails)
                info.monitor_rect = to_rect(mon->rect);
        }
        out = info;
    });
    return out;
}

std::optional<RefreshRatio> dwm_composition_refresh_rate() {
    if (sim::take_fault("DwmGetCompositionTimingInfo")) return std::nullopt;
    RefreshRatio out;
    sim::inspect([&](const sim::Machine& m) {
        out = {m.hardware.dwm_refresh_numerator, m.hardware.dwm_refresh_denominator};
    });
    return out;
}

} // namespace zz::platform
