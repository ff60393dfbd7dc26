/*
 * Answers window, monitor, refresh rate and gamma queries from the simulated machine's records.
 * Monitors are found either by how much of a window they cover or by device name, and a gamma ramp
 * written to one is what later reads return. Failures come from fault switches or from flags on
 * the monitor, and reach the caller as an empty optional or false.
 */
#include "platform/display.hpp"

#include "platform/sim/machine.hpp"

#include <algorithm>
#include <cctype>

namespace zz::platform {
namespace {

ScreenRect to_rect(const std::array<std::int32_t, 4>& r) {
    return {r[0], r[1], r[2], r[3]};
}

// Rectangles that are apart or only touch give 0. Both sides have to be tested, since two negative
// extents would multiply to a positive area. The product is 64-bit, so large rectangles do not
// overflow it.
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
    // Both switches are read before the window is looked up, so they are asked even when there is
    // no foreground window.
    const bool rect_fails = sim::take_fault("GetWindowRect") != 0;
    const bool monitor_fails = sim::take_fault("GetMonitorInfoW") != 0;
    std::optional<ForegroundWindowInfo> out;
    sim::inspect([&](const sim::Machine& m) {
        if (m.foreground_window == 0) return;
        ForegroundWindowInfo info;
        const auto it = std::find_if(m.windows.begin(), m.windows.end(),
                                     [&](const sim::Window& w) { return w.hwnd == m.foreground_window; });
        // A foreground handle missing from the window list still gives a result, with pid and
        // rectangles at their defaults.
        if (it != m.windows.end()) {
            info.pid = it->pid;
            const auto rect = to_rect(it->rect);
            if (!rect_fails) info.window_rect = rect;
            // The monitor is chosen from the real rectangle even when GetWindowRect is set to
            // fail, so one failure does not cause the other.
            if (const auto* mon = monitor_for(m, rect); mon && !monitor_fails)
                info.monitor_rect = to_rect(mon->rect);
        }
        out = info;
    });
    return out;
}

// The rate stays a numerator and denominator pair; no division happens here.
std::optional<RefreshRatio> dwm_composition_refresh_rate() {
    if (sim::take_fault("DwmGetCompositionTimingInfo")) return std::nullopt;
    RefreshRatio out;
    sim::inspect([&](const sim::Machine& m) {
        out = {m.hardware.dwm_refresh_numerator, m.hardware.dwm_refresh_denominator};
    });
    return out;
}

namespace {

bool same_device(std::string_view a, std::string_view b) {
    // The ranges form of equal also compares lengths, so a prefix does not match. The casts matter
    // because tolower is undefined for negative char values.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The monitor a device context for this name would reach (CreateDCW fails without one).
template <class M> auto* monitor_named(M& m, std::string_view name) {
    for (auto& mon : m.hardware.monitors)
        if (mon.attached && same_device(mon.device_name, name)) return &mon;
    // Both returns must deduce the same pointer type, which a bare nullptr would not give. The
    // front call sits inside decltype and is never run, so an empty list is fine.
    return static_cast<decltype(&m.hardware.monitors.front())>(nullptr);
}

GammaRampValues ramp_of(const sim::Monitor& mon) {
    GammaRampValues out{};
    // Any other stored size, including none, falls through to a linear default ramp: step 1 gives
    // 256 and step 255 gives 65280. The three channels lie one after another, so step 2 of the
    // second is at index 258.
    if (mon.gamma_ramp.size() == out.size()) {
        std::ranges::copy(mon.gamma_ramp, out.begin());
        return out;
    }
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i)
            out[c * 256 + i] = static_cast<std::uint16_t>(i * 256);
    return out;
}

} // namespace

// Detached monitors are listed too, without the attached flag. An index past the end gives an
// empty result, which lets a caller count up from 0 until it stops.
std::optional<DisplayDevice> enum_display_device(std::uint32_t index) {
    std::optional<DisplayDevice> out;
    sim::inspect([&](const sim::Machine& m) {
        if (index >= m.hardware.monitors.size()) return;
        const auto& mon = m.hardware.monitors[index];
        std::uint32_t flags = 0;
        if (mon.attached) flags |= kDisplayDeviceAttachedToDesktop;
        if (mon.primary) flags |= kDisplayDevicePrimaryDevice;
        out = DisplayDevice{mon.device_name, flags};
    });
    return out;
}

// The size comes from the rectangle's edges, so a monitor spanning 1920 to 4480 is 2560 wide.
// Unlike the gamma calls, this does not require the monitor to be attached.
std::optional<DisplayModeSize> current_display_mode(std::string_view device_name) {
    std::optional<DisplayModeSize> out;
    sim::inspect([&](const sim::Machine& m) {
        for (const auto& mon : m.hardware.monitors)
            if (same_device(mon.device_name, device_name) && mon.mode_readable)
                out = DisplayModeSize{static_cast<std::uint32_t>(mon.rect[2] - mon.rect[0]),
                                      static_cast<std::uint32_t>(mon.rect[3] - mon.rect[1])};
    });
    return out;
}

std::optional<GammaRampValues> device_gamma_ramp(std::string_view device_name) {
    std::optional<GammaRampValues> out;
    sim::inspect([&](const sim::Machine& m) {
        const auto* mon = monitor_named(m, device_name);
        if (mon && !mon->gamma_read_fails) out = ramp_of(*mon);
    });
    return out;
}

bool write_device_gamma_ramp(std::string_view device_name, const GammaRampValues& ramp) {
    bool ok = false;
    sim::update([&](sim::Machine& m) {
        auto* mon = monitor_named(m, device_name);
        if (!mon || mon->gamma_write_fails) return;
        // The current ramp is replaced while gamma_writes grows by a copy, keeping the successful
        // writes in order. A refused write changes neither.
        mon->gamma_ramp.assign(ramp.begin(), ramp.end());
        mon->gamma_writes.push_back(mon->gamma_ramp);
        ok = true;
    });
    return ok;
}

} // namespace zz::platform
