#pragma once
// The heaviest crosshair the limits allow: ring 48/5, dot 10, arms 40 × 10, outline 3,
// turned by 30 degrees, so every element is drawn supersampled.
#include "display/crosshair_config.hpp"

namespace zz::testing {

inline display::CrosshairConfig heaviest_crosshair() {
    display::CrosshairConfig c;
    c.circle_enabled = true;
    c.circle_radius = 48;
    c.circle_thickness = 5;
    c.dot_enabled = true;
    c.dot_size = 10;
    c.line_length = 40;
    c.line_thickness = 10;
    c.outline_thickness = 3;
    c.rotation_deg = 30;
    return c;
}

} // namespace zz::testing
