#pragma once
// Drawing the crosshair: which points it covers, its 256 × 256 premultiplied picture
// with the outline, and where the window goes on the chosen display.
#include "core/json.hpp"
#include "display/crosshair_config.hpp"
#include "platform/crosshair_overlay.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zz::display {

struct CrosshairDisplay {
    std::string device_name;
    std::string friendly_label; // "Display 2 (2560×1440)", "Display 1 · Primär (1920×1080)"
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool is_primary = false;

    bool operator==(const CrosshairDisplay&) const = default;
};
void to_json(Json& j, const CrosshairDisplay& d);

// Numbered and labelled in enumeration order; never empty (a 1920 × 1080 primary
// "\\.\DISPLAY1" stands in when nothing can be read).
std::vector<CrosshairDisplay> crosshair_displays_from(const std::vector<platform::DesktopDisplay>& found);
std::vector<CrosshairDisplay> list_crosshair_displays();

// The display named by target_monitor, else the primary one, else the first.
const CrosshairDisplay& choose_crosshair_display(const std::vector<CrosshairDisplay>& displays,
                                                 const std::string& target_monitor);

// Whether the point, relative to the crosshair centre with y downwards, lies inside
// the crosshair turned clockwise by the angle of cos_a and sin_a.
bool crosshair_hit_test(double x, double y, const CrosshairConfig& config, double cos_a, double sin_a);

inline constexpr int kCrosshairSize = 256;

struct CrosshairPixels {
    std::vector<float> coverage; // 256 × 256, row-major, 0..1
    std::vector<float> outline;  // 256 × 256, 0..1; all 0 without outline
    std::vector<std::uint8_t> bgra; // premultiplied, rows top-down
    bool supersampled = false;
};

// The crosshair's picture for a configuration (sanitised here again).
CrosshairPixels render_crosshair_pixels(const CrosshairConfig& config);

// Top-left corner of the 256 × 256 window: display centre + offset − 128.
struct WindowPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const WindowPoint&) const = default;
};
WindowPoint crosshair_window_position(const CrosshairDisplay& display, const CrosshairConfig& config);

} // namespace zz::display
