/*
 * Turns a crosshair config into a square BGRA bitmap and works out on which display and at which
 * position it belongs. Rendering sanitises the config, derives the geometry once, and measures how
 * much of each pixel the crosshair covers, by a single test at the centre or by sixteen samples.
 * The covered pixels are then widened into an outline, and both layers are blended into
 * premultiplied colour. Coordinates run to the right and downwards from the crosshair's centre.
 */
#include "display/crosshair_render.hpp"

#include "display/gamma_ramps.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace zz::display {
namespace {

// Pi/180 cut to eight significant digits. At 90 degrees the angle falls about 5e-8 short of a
// right angle, far below a pixel at these lengths.
constexpr double kDegToRad = 0.017453292;
// How far a sub-sample lies from its pixel's centre at most (0.375 · √2), a little
// over: a pixel whose centre is farther than this from every element has no hit, one
// whose centre lies this deep inside an element is hit by all sixteen.
constexpr double kSampleReach = 0.5304;

// The hit test's figures, taken once per drawing.
struct Shape {
    bool dot = false;
    bool dot_square = false;
    double dot_half = 0;
    bool ring = false;
    double ring_radius = 0;
    double ring_half = 0;
    bool lines = false;
    bool chevron = false;
    bool no_upper_arm = false;
    // Half the line thickness, the inner end and the outer end of an arm. The default config
    // (thickness 2, gap 4, length 9) gives 1, 4 and 13.
    double h = 0, g = 0, e = 0;
    // With gap 4 and length 9 the apex lies at v = -1.4, above the centre, and the arms run 8.28
    // sideways and down to v = 6.88.
    double apex = 0, reach = 0; // chevron: apex v and the arms' run L'

    explicit Shape(const CrosshairConfig& c)
        : dot(c.dot_enabled), dot_square(c.dot_size <= 3), dot_half(c.dot_size * 0.5), ring(c.circle_enabled),
          ring_radius(c.circle_radius), ring_half(c.circle_thickness * 0.5), lines(c.line_length != 0),
          chevron(c.style == "chevron"), no_upper_arm(c.t_style), h(c.line_thickness * 0.5), g(c.center_gap),
          e(static_cast<double>(c.center_gap) + c.line_length), apex(-0.35 * c.center_gap),
          reach(0.92 * c.line_length) {}

    // Distance from the centre beyond which nothing is drawn.
    double extent() const {
        double out = 0;
        if (dot) out = std::max(out, dot_square ? dot_half * std::sqrt(2.0) : dot_half);
        if (ring) out = std::max(out, ring_radius + ring_half);
        if (lines) {
            if (chevron)
                out = std::max({out, std::abs(apex) + h, std::hypot(reach, apex + reach) + h});
            else
                out = std::max(out, std::hypot(e, h));
        }
        return out;
    }
};

double segment_distance(double u, double v, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // The foot of the perpendicular as a fraction of the segment. Clamping it makes points beyond
    // an end measure to that end, which rounds the chevron's tips; a segment of no length counts
    // as a point instead of dividing by zero.
    double t = len2 > 0 ? ((u - ax) * dx + (v - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(u - (ax + t * dx), v - (ay + t * dy));
}

// The hit test with every element grown (margin > 0) or shrunk (margin < 0) by the
// margin; margin 0 is the crosshair itself.
bool hit(const Shape& s, double x, double y, double cos_a, double sin_a, double margin) {
    if (s.dot) {
        const double m = s.dot_half + margin;
        if (s.dot_square) {
            if (std::abs(x) <= m && std::abs(y) <= m) return true;
        } else if (m >= 0 && x * x + y * y <= m * m) {
            return true;
        }
    }
    if (s.ring && std::abs(std::sqrt(x * x + y * y) - s.ring_radius) <= s.ring_half + margin) return true;
    if (!s.lines) return false;
    // Turns the point back into the unrotated crosshair's axes, where u runs right and v down. At
    // 90 degrees the point (1, 0) becomes v = -1, so the upper arm appears on the right:
    // clockwise. Dot and ring were tested before this, so rotation does not turn a square dot.
    const double u = x * cos_a + y * sin_a;
    const double v = y * cos_a - x * sin_a;
    const double h = s.h + margin;
    if (s.chevron) {
        const double end_v = s.apex + s.reach;
        return segment_distance(u, v, 0, s.apex, -s.reach, end_v) <= h ||
               segment_distance(u, v, 0, s.apex, s.reach, end_v) <= h;
    }
    const double lo = s.g - margin, hi = s.e + margin;
    // The arms in order: right, left, lower, upper. The margin moves both ends as well as the
    // sides.
    if (lo <= u && u <= hi && std::abs(v) <= h) return true;
    if (-hi <= u && u <= -lo && std::abs(v) <= h) return true;
    if (lo <= v && v <= hi && std::abs(u) <= h) return true;
    if (!s.no_upper_arm && -hi <= v && v <= -lo && std::abs(u) <= h) return true;
    return false;
}

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(value), 0, 255));
}

} // namespace

void to_json(Json& j, const CrosshairDisplay& d) {
    j = Json{{"device_name", d.device_name},
             {"friendly_label", d.friendly_label},
             {"is_primary", d.is_primary},
             {"x", d.x},
             {"y", d.y},
             {"width", d.width},
             {"height", d.height},
             {"friendly_label_en", monitor_label_en(d.friendly_label)}};
}

// The result is never empty, which choose_crosshair_display relies on. Numbers follow the order
// found, so the primary display need not be number 1.
std::vector<CrosshairDisplay> crosshair_displays_from(const std::vector<platform::DesktopDisplay>& found) {
    std::vector<CrosshairDisplay> out;
    for (const auto& d : found) {
        const auto n = out.size() + 1;
        const auto label = d.primary ? fmt::format("Display {} · Primär ({}×{})", n, d.width, d.height)
                                     : fmt::format("Display {} ({}×{})", n, d.width, d.height);
        out.push_back({d.device_name, label, d.x, d.y, d.width, d.height, d.primary});
    }
    if (out.empty()) out.push_back({"\\\\.\\DISPLAY1", "Display 1 · Primär (1920×1080)", 0, 0, 1920, 1080, true});
    return out;
}

std::vector<CrosshairDisplay> list_crosshair_displays() {
    return crosshair_displays_from(platform::desktop_displays());
}

// An unknown device name falls back to the primary display, and without one to the first. The list
// must not be empty, and the returned reference is valid only as long as the caller's list.
const CrosshairDisplay& choose_crosshair_display(const std::vector<CrosshairDisplay>& displays,
                                                 const std::string& target) {
    if (target != "PRIMARY")
        for (const auto& d : displays)
            if (d.device_name == target) return d;
    for (const auto& d : displays)
        if (d.is_primary) return d;
    return displays.front();
}

// Takes the angle from the caller; the 45 degrees of an unrotated "x_cross" are applied only by
// the renderer.
bool crosshair_hit_test(double x, double y, const CrosshairConfig& config, double cos_a, double sin_a) {
    return hit(Shape(config), x, y, cos_a, sin_a, 0);
}

CrosshairPixels render_crosshair_pixels(const CrosshairConfig& raw) {
    const auto c = sanitize_crosshair_config(raw);
    const Rgb colour = parse_hex_color(c.color_hex).value_or(Rgb{0x10, 0xF2, 0x83});
    // An "x_cross" is the plain cross turned by 45 degrees, but only at rotation 0; with a
    // rotation of 30 it is drawn at 30.
    const double degrees = c.style == "x_cross" && c.rotation_deg == 0 ? 45.0 : c.rotation_deg;
    const double cos_a = std::cos(degrees * kDegToRad), sin_a = std::sin(degrees * kDegToRad);
    // Slanted and curved edges cut through pixels and need partial coverage. Upright arms and a
    // square dot do without it and stay sharp.
    const bool supersample = degrees > 0.01 || c.circle_enabled || c.style == "chevron" ||
                             (c.dot_enabled && c.dot_size > 3);

    constexpr int n = kCrosshairSize;
    CrosshairPixels out;
    out.supersampled = supersample;
    out.coverage.assign(n * n, 0.0f);
    out.outline.assign(n * n, 0.0f);
    out.bgra.assign(static_cast<std::size_t>(n) * n * 4, 0);

    const Shape shape(c);
    const double extent = shape.extent();
    int row_min = n, row_max = -1, col_min = n, col_max = -1;
    // Also grows the box of covered pixels. With nothing marked row_max stays -1, and the outline
    // pass is skipped.
    auto mark = [&](int k, int j, float value) {
        out.coverage[j * n + k] = value;
        row_min = std::min(row_min, j), row_max = std::max(row_max, j);
        col_min = std::min(col_min, k), col_max = std::max(col_max, k);
    };

    if (!supersample) {
        // An odd thickness is centred on a pixel, an even one on the border between two. Thickness
        // 1 then covers column 128 alone, thickness 2 columns 127 and 128.
        const double centre = c.line_thickness % 2 == 1 ? 128.5 : 128.0;
        const double limit = (extent + 1) * (extent + 1);
        for (int j = 0; j < n; ++j) {
            const double y = j + 0.5 - centre;
            for (int k = 0; k < n; ++k) {
                const double x = k + 0.5 - centre;
                if (x * x + y * y > limit) continue;
                if (hit(shape, x, y, 1.0, 0.0, 0)) mark(k, j, 1.0f);
            }
        }
    } else {
        static constexpr double offsets[4] = {-0.375, -0.125, 0.125, 0.375};
        const double limit = (extent + kSampleReach) * (extent + kSampleReach);
        for (int j = 0; j < n; ++j) {
            const double y = j + 0.5 - 128.0;
            for (int k = 0; k < n; ++k) {
                const double x = k + 0.5 - 128.0;
                if (x * x + y * y > limit) continue;
                // These two tests settle most pixels without sampling; only those near an edge go
                // through the sixteen samples.
                if (!hit(shape, x, y, cos_a, sin_a, kSampleReach)) continue;
                if (hit(shape, x, y, cos_a, sin_a, -kSampleReach)) {
                    mark(k, j, 1.0f);
                    continue;
                }
                int hits = 0;
                for (double dy : offsets)
                    for (double dx : offsets)
                        hits += hit(shape, x + dx, y + dy, cos_a, sin_a, 0) ? 1 : 0;
                // One sixteenth per hit, so 6 hits give 0.375. Pixels without a hit are not
                // marked, which keeps the box tight.
                if (hits > 0) mark(k, j, static_cast<float>(hits * 0.0625));
            }
        }
    }

    if (c.outline_enabled && row_max >= 0) {
        const int r = c.outline_thickness;
        // The added half rounds the disc. Thickness 1 allows 1.5, taking the pixel and its four
        // direct neighbours but not the diagonals at 2.
        const double reach2 = r * r + 0.5;
        std::vector<std::pair<int, int>> disc;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (dx * dx + dy * dy <= reach2) disc.emplace_back(dx, dy);
        // Only pixels within the outline's reach of a covered one can be outlined.
        for (int j = std::max(0, row_min - r); j <= std::min(n - 1, row_max + r); ++j)
            for (int k = std::max(0, col_min - r); k <= std::min(n - 1, col_max + r); ++k) {
                const float own = out.coverage[j * n + k];
                if (own >= 1.0f) {
                    out.outline[j * n + k] = 1.0f;
                    continue;
                }
                // The strongest coverage within the disc is taken, so the outline inherits the
                // soft edge of the shape.
                float best = own;
                for (const auto& [dx, dy] : disc) {
                    const int qk = k + dx, qj = j + dy;
                    if (qk < 0 || qj < 0 || qk >= n || qj >= n) continue;
                    best = std::max(best, out.coverage[qj * n + qk]);
                }
                out.outline[j * n + k] = best;
            }
    }

    const double opacity = c.opacity / 100.0;
    const double outline_opacity = c.outline_enabled ? c.outline_opacity / 100.0 : 0.0;
    for (int i = 0; i < n * n; ++i) {
        const double s = out.coverage[i] * opacity;
        const double f = out.outline[i] * outline_opacity;
        // The colour lies over a black outline. Full coverage at the default 96 and 88 percent
        // gives 0.96 + 0.04 · 0.88 = 0.9952, alpha 254; a pixel of outline alone gets alpha 224.
        const double a = s + (1 - s) * f;
        if (a <= 0.001) continue;
        auto* px = &out.bgra[static_cast<std::size_t>(i) * 4];
        // Premultiplied by the colour's own share s, not by a, because the black outline adds no
        // light: green 0xF2 at s = 0.96 becomes 232.
        px[0] = channel(s * colour.b);
        px[1] = channel(s * colour.g);
        px[2] = channel(s * colour.r);
        px[3] = channel(a * 255);
    }
    return out;
}

WindowPoint crosshair_window_position(const CrosshairDisplay& d, const CrosshairConfig& config) {
    const auto c = sanitize_crosshair_config(config);
    // Summed in 64 bits, so the additions cannot overflow before the narrowing. A 1920×1080
    // display at (0, 0) without offsets gives (832, 412); one to the left at x = -1920 gives
    // -1088.
    const std::int64_t x = d.x + static_cast<std::int64_t>(d.width / 2) + c.offset_x - 128;
    const std::int64_t y = d.y + static_cast<std::int64_t>(d.height / 2) + c.offset_y - 128;
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

} // namespace zz::display
