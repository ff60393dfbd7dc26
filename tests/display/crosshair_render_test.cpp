/*
 * Checks the crosshair renderer, the hit test and the display choice against pixel positions and
 * numbers worked out by hand. Tests build a config by changing a few defaults, render it, and then
 * read the coverage mask, the outline mask or the composed BGRA bytes through small helpers.
 * Coordinates are column and row with the centre at 128.0, the border between pixels 127 and 128,
 * and rows grow downwards. The closing part reduces whole pictures to one number each, so a change
 * in a single byte should show even where no pixel is probed.
 */
#include "display/crosshair_render.hpp"

#include "support/crosshair_configs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>

namespace zz::display {
namespace {

using Pixel = std::pair<int, int>; // column, row

// Columns come before rows and both ends count, so {132, 140, 127, 128} is 9 columns by 2 rows, 18
// pixels.
struct Rect {
    int col0, col1, row0, row1; // inclusive
};

// Builds the expected picture as a union: overlapping rectangles merge in the set, and one whose
// end lies before its start adds nothing.
std::set<Pixel> pixels_of(std::initializer_list<Rect> rects) {
    std::set<Pixel> out;
    for (const auto& r : rects)
        for (int j = r.row0; j <= r.row1; ++j)
            for (int k = r.col0; k <= r.col1; ++k)
                out.insert({k, j});
    return out;
}

// Any value above zero counts, so a faintly covered edge pixel is in the set just like a full one.
// The mask is read row by row and must hold kCrosshairSize squared entries, even for a layer that
// is switched off.
std::set<Pixel> covered(const std::vector<float>& mask) {
    std::set<Pixel> out;
    for (int j = 0; j < kCrosshairSize; ++j)
        for (int k = 0; k < kCrosshairSize; ++k)
            if (mask[j * kCrosshairSize + k] > 0) out.insert({k, j});
    return out;
}

// Reads one pixel with no range check; column and row must both lie in 0 to kCrosshairSize - 1.
float at(const std::vector<float>& mask, int col, int row) {
    return mask[row * kCrosshairSize + col];
}

// Starts from the defaults and runs the change at once, before returning. A test therefore names
// only what differs, and lambdas may capture locals by reference.
CrosshairConfig config(const std::function<void(CrosshairConfig&)>& change) {
    CrosshairConfig c;
    change(c);
    return c;
}

TEST(CrosshairRender, CrispArmsFollowTheLineParity) {
    // Default: thickness 2 on the border between pixels 127 and 128.
    const auto d = render_crosshair_pixels(CrosshairConfig{});
    // The upright cross takes the crisp path without supersampling, so its edges must fall on
    // whole pixels.
    EXPECT_FALSE(d.supersampled);
    // The right arm starts at 128 + 4 = 132 and is 9 pixels long, up to 140. The left one runs
    // from 128 - 4 - 9 = 115 to 123.
    EXPECT_EQ(covered(d.coverage), pixels_of({{132, 140, 127, 128},
                                              {115, 123, 127, 128},
                                              {127, 128, 132, 140},
                                              {127, 128, 115, 123}}));
    // Thickness 1 and 3 are centred on pixel 128; both ends of an arm are inclusive.
    const auto one = render_crosshair_pixels(config([](auto& c) { c.line_thickness = 1; }));
    // Around pixel 128 the arm runs from 128 + 4 = 132 to 128 + 13 = 141, and to the left from 115
    // to 124. That makes ten pixels where the even thickness gives nine.
    EXPECT_EQ(covered(one.coverage), pixels_of({{132, 141, 128, 128},
                                                {115, 124, 128, 128},
                                                {128, 128, 132, 141},
                                                {128, 128, 115, 124}}));
    const auto three = render_crosshair_pixels(config([](auto& c) { c.line_thickness = 3; }));
    EXPECT_EQ(covered(three.coverage), pixels_of({{132, 141, 127, 129},
                                                  {115, 124, 127, 129},
                                                  {127, 129, 132, 141},
                                                  {127, 129, 115, 124}}));
    // T-style: the same without the upper arm.
    const auto t = render_crosshair_pixels(config([](auto& c) { c.t_style = true; }));
    EXPECT_EQ(covered(t.coverage),
              pixels_of({{132, 140, 127, 128}, {115, 123, 127, 128}, {127, 128, 132, 140}}));
}

TEST(CrosshairRender, OutlineGrowsByADiscOfItsThickness) {
    const auto d = render_crosshair_pixels(CrosshairConfig{});
    // Radius 1: the four direct neighbours, no diagonals.
    std::set<Pixel> expected;
    // The offset {0, 0} keeps the arm pixels themselves in the expectation: the outline mask lies
    // under the arms too and is not just a rim. Neighbours shared by several pixels collapse in
    // the set.
    for (const auto& [k, j] : covered(d.coverage))
        for (const auto& [dk, dj] : std::vector<Pixel>{{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            expected.insert({k + dk, j + dj});
    EXPECT_EQ(covered(d.outline), expected);
    // This pixel touches the arm's corner (132, 127) only diagonally, one step in each direction,
    // so a square-shaped growth would wrongly include it.
    EXPECT_EQ(at(d.outline, 131, 126), 0.0f);

    const auto wide = render_crosshair_pixels(config([](auto& c) { c.outline_thickness = 3; }));
    // dx² + dy² ≤ 9.5: (3, 0) and (2, 2) are in, (3, 1) is not.
    EXPECT_EQ(at(wide.outline, 143, 128), 1.0f);
    // Two right and two below the arm's last pixel (140, 128): 4 + 4 = 8, still within 9.5.
    EXPECT_EQ(at(wide.outline, 142, 130), 1.0f);
    EXPECT_EQ(at(wide.outline, 143, 129 + 1), 0.0f);
    const auto none = render_crosshair_pixels(config([](auto& c) { c.outline_enabled = false; }));
    EXPECT_TRUE(covered(none.outline).empty());
}

TEST(CrosshairRender, DotsAreSquaresUpToThreeAndDiscsFromFour) {
    // With line length 0 only the dot is drawn, but the thickness is still passed because its
    // parity decides where the dot is centred.
    auto dot = [](int size, int thickness) {
        return render_crosshair_pixels(config([&](auto& c) {
            c.line_length = 0;
            c.dot_enabled = true;
            c.dot_size = static_cast<std::uint8_t>(size);
            c.line_thickness = static_cast<std::uint8_t>(thickness);
        }));
    };
    const auto odd = dot(3, 1), even = dot(3, 2);
    EXPECT_FALSE(odd.supersampled);
    EXPECT_EQ(covered(odd.coverage), pixels_of({{127, 129, 127, 129}}));
    // An even thickness centres the dot on the border between 127 and 128. A size of 3 then covers
    // two pixels to each side, 126 to 129, and comes out 4 wide.
    EXPECT_EQ(covered(even.coverage), pixels_of({{126, 129, 126, 129}}));

    const auto round = dot(4, 2);
    EXPECT_TRUE(round.supersampled);
    // Radius 2 about 128.0: the four middle pixels are full, the corners of the 4 × 4
    // block only partly covered, the ring outside empty.
    EXPECT_EQ(at(round.coverage, 127, 127), 1.0f);
    EXPECT_EQ(at(round.coverage, 128, 128), 1.0f);
    // This pixel spans 1 to 2 from the centre on both axes. Its inner corner is 1.41 away and
    // inside the radius, its outer one 2.83 away and outside; the disc covers about 0.32 of it.
    EXPECT_GT(at(round.coverage, 126, 126), 0.0f);
    EXPECT_LT(at(round.coverage, 126, 126), 0.5f);
    // Exact equality on purpose: opposite corners must get the same coverage, so the samples have
    // to lie symmetrically about 128.0.
    EXPECT_EQ(at(round.coverage, 126, 126), at(round.coverage, 129, 129));
    EXPECT_EQ(at(round.coverage, 125, 128), 0.0f);

    // Neither lines, dot nor ring: nothing at all.
    const auto empty = render_crosshair_pixels(config([](auto& c) { c.line_length = 0; }));
    // The outline is still enabled here, so this also shows that an outline around nothing draws
    // nothing. The assertion stops at the first non-zero byte instead of reporting each one.
    for (auto b : empty.bgra)
        ASSERT_EQ(b, 0);
}

TEST(CrosshairRender, RotationAndTheNamedShapes) {
    // An x_cross at 0 degrees is drawn at 45: its right arm runs down and to the right.
    const auto x0 = render_crosshair_pixels(config([](auto& c) { c.style = "x_cross"; }));
    EXPECT_TRUE(x0.supersampled);
    // Halfway along an arm, which runs from 4 to 13 from the centre, well away from both ends.
    const double r = 8.5;
    // Finds the pixel at distance r in a given direction. Since rows grow downwards, positive
    // angles turn clockwise on screen: 45 degrees gives 128 + 6.01 on both axes, pixel (134, 134).
    auto along = [&](const CrosshairPixels& p, double degrees) {
        const double a = degrees * 0.017453292;
        return at(p.coverage, static_cast<int>(std::floor(128 + r * std::cos(a))),
                  static_cast<int>(std::floor(128 + r * std::sin(a))));
    };
    EXPECT_EQ(along(x0, 45), 1.0f);
    EXPECT_EQ(along(x0, 0), 0.0f);
    const auto x30 = render_crosshair_pixels(config([](auto& c) {
        c.style = "x_cross";
        c.rotation_deg = 30;
    }));
    // A set angle replaces the 45 degrees of the named shape and is not added to it: 45 + 30 would
    // put the arms at 75, 165, 255 and 345 and leave 30 empty.
    EXPECT_EQ(along(x30, 30), 1.0f);
    EXPECT_EQ(along(x30, 45), 0.0f);
    // Classic at 90 degrees with thickness 1: two rows half covered.
    const auto c90 = render_crosshair_pixels(config([](auto& c) {
        c.rotation_deg = 90;
        c.line_thickness = 1;
    }));
    // The stroke spans 127.5 to 128.5, half of each row, where the crisp path would fill row 128
    // alone. The loop stays inside the arm's ends, so only the sideways coverage is measured.
    for (int k = 133; k <= 140; ++k) {
        EXPECT_FLOAT_EQ(at(c90.coverage, k, 127), 0.5f) << k;
        EXPECT_FLOAT_EQ(at(c90.coverage, k, 128), 0.5f) << k;
        EXPECT_EQ(at(c90.coverage, k, 126), 0.0f);
        EXPECT_EQ(at(c90.coverage, k, 129), 0.0f);
    }
    // The chevron's apex lies 0.35 × gap above the centre: with gap 10 at -3.5, its
    // stroke (width 2) reaches up to -4.5 and no further.
    const auto chevron = render_crosshair_pixels(config([](auto& c) {
        c.style = "chevron";
        c.center_gap = 10;
    }));
    EXPECT_TRUE(chevron.supersampled);
    // The stroke's top at 128 - 4.5 = 123.5 cuts through row 123. Row 124 is therefore full here,
    // row 123 partly covered and row 122 empty.
    EXPECT_EQ(at(chevron.coverage, 127, 124), 1.0f);
    EXPECT_GT(at(chevron.coverage, 127, 123), 0.0f);
    EXPECT_EQ(at(chevron.coverage, 127, 122), 0.0f);
    EXPECT_EQ(at(chevron.coverage, 128, 128), 0.0f);
    // Arms at 45 degrees down to 0.92 × 9 to each side.
    EXPECT_EQ(at(chevron.coverage, 128 + 4, 124 + 4), 1.0f);
    // The mirror image of column k is 255 - k, so 132 on the right pairs with 123 on the left,
    // hence 5 on this side against 4 on the other.
    EXPECT_EQ(at(chevron.coverage, 128 - 5, 124 + 4), 1.0f);
}

TEST(CrosshairRender, RingReachesItsOuterEdge) {
    const auto ring = render_crosshair_pixels(config([](auto& c) {
        c.line_length = 0;
        c.circle_enabled = true;
        c.circle_radius = 48;
        c.circle_thickness = 5;
        c.outline_enabled = false;
    }));
    // Centre line 48, half width 2.5: 45.5 to 50.5 from the centre.
    EXPECT_EQ(at(ring.coverage, 128 + 48, 128), 1.0f);
    // Column 178 spans 50 to 51 from the centre and the edge at 50.5 passes through it, so it must
    // be neither empty nor full.
    EXPECT_GT(at(ring.coverage, 128 + 50, 128), 0.0f);
    EXPECT_LT(at(ring.coverage, 128 + 50, 128), 1.0f);
    EXPECT_EQ(at(ring.coverage, 128 + 51, 128), 0.0f);
    EXPECT_EQ(at(ring.coverage, 128 - 52, 127), 0.0f);
    EXPECT_EQ(at(ring.coverage, 128 + 44, 128), 0.0f);
    // Row 127 mirrors row 128. Column 81 spans 46 to 47 on the left, wholly inside the band from
    // 45.5 to 50.5.
    EXPECT_EQ(at(ring.coverage, 128 - 47, 127), 1.0f);
}

TEST(CrosshairRender, ComposeIsPremultipliedOverTheOutline) {
    struct Case {
        std::string name;
        CrosshairConfig c;
    };
    // The order matters: the second entry is taken by index further down for the exact numbers at
    // opacity 15.
    std::vector<Case> cases{{"default", {}},
                            {"opacity 15", config([](auto& c) {
                                 c.opacity = 15;
                                 c.outline_enabled = false;
                             })},
                            {"heavy white", [] {
                                 // White is the strictest colour for this check: each
                                 // premultiplied channel should equal alpha, so a rounding error
                                 // upwards has no room to hide.
                                 auto c = testing::heaviest_crosshair();
                                 c.color_hex = "#FFFFFF";
                                 return c;
                             }()},
                            {"chevron white", config([](auto& c) {
                                 c.style = "chevron";
                                 c.color_hex = "ffffff";
                                 c.opacity = 100;
                             })}};
    for (const auto& [name, c] : cases) {
        const auto p = render_crosshair_pixels(c);
        // Steps over four bytes at a time, blue, green, red, alpha. With premultiplied colour no
        // channel may exceed its alpha; the reported number is row times kCrosshairSize plus
        // column.
        for (std::size_t i = 0; i < p.bgra.size(); i += 4)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_LE(p.bgra[i + ch], p.bgra[i + 3]) << name << " at " << i / 4;
    }
    // Opacity 15, full coverage, no outline: alpha 38 and 15 % of the colour.
    const auto faint = render_crosshair_pixels(cases[1].c);
    // Pixel (135, 128) lies inside the right arm, and each pixel takes four bytes.
    const auto* px = &faint.bgra[(128 * kCrosshairSize + 135) * 4];
    // 0.15 × 255 = 38.25, rounded to 38.
    EXPECT_EQ(px[3], 38);
    EXPECT_EQ(px[2], 2);  // round(0.15 × 0x10)
    EXPECT_EQ(px[1], 36); // round(0.15 × 0xF2)
    EXPECT_EQ(px[0], 20); // round(0.15 × 0x83)
    // Default: the arm at 96 % over the outline, the outline alone black at 88 %.
    const auto d = render_crosshair_pixels(CrosshairConfig{});
    const auto* arm = &d.bgra[(128 * kCrosshairSize + 135) * 4];
    // The sum is 0.9952, and times 255 that is 253.8, rounded to 254. The black outline below adds
    // to alpha but nothing to the colour.
    EXPECT_EQ(arm[3], 254); // 0.96 + 0.04 × 0.88
    EXPECT_EQ(arm[1], 232); // round(0.96 × 0xF2)
    // Row 129 is directly below the arm's rows 127 and 128, so only the outline covers it.
    const auto* rim = &d.bgra[(129 * kCrosshairSize + 135) * 4];
    EXPECT_EQ(rim[3], 224); // round(0.88 × 255)
    EXPECT_EQ(rim[0] + rim[1] + rim[2], 0);
    // An unparsable colour draws in the default green.
    const auto bad = render_crosshair_pixels(config([](auto& c) { c.color_hex = "grün"; }));
    EXPECT_EQ(bad.bgra, d.bgra);
}

TEST(CrosshairRender, HitTestIsTheCrossInItsOwnFrame) {
    const CrosshairConfig c;
    EXPECT_TRUE(crosshair_hit_test(4, 0, c, 1, 0));
    // Both limits are inclusive: gap 4 plus length 9 gives 13 along the arm, and thickness 2 gives
    // 1 to the side.
    EXPECT_TRUE(crosshair_hit_test(13, 1, c, 1, 0));
    EXPECT_FALSE(crosshair_hit_test(13.01, 0, c, 1, 0));
    EXPECT_FALSE(crosshair_hit_test(3.99, 0, c, 1, 0));
    // The gap is not part of the cross, so its very centre misses while no dot is enabled.
    EXPECT_FALSE(crosshair_hit_test(0, 0, c, 1, 0));
}

// Display labels count by position in the list, not by device name, so DISPLAY2 becomes Display 1
// here. Window positions are worked out by hand: 1280 + 60 - 128 = 1212, and an offset of -500
// counts as -60, giving 1092.
TEST(CrosshairDisplays, LabelsFallbackAndChoice) {
    const std::vector<platform::DesktopDisplay> found{{"\\\\.\\DISPLAY2", -1920, -200, 1920, 1080, false},
                                                      {"\\\\.\\DISPLAY1", 0, 0, 2560, 1440, true}};
    const auto list = crosshair_displays_from(found);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].friendly_label, "Display 1 (1920×1080)");
    EXPECT_EQ(list[1].friendly_label, "Display 2 · Primär (2560×1440)");
    // Comparing the dumped text also fixes the order of the keys. The raw strings need the
    // delimiter j because the labels contain a closing parenthesis followed by a quote.
    EXPECT_EQ(
        Json(list[0]).dump(),
        R"j({"device_name":"\\\\.\\DISPLAY2","friendly_label":"Display 1 (1920×1080)","is_primary":false,)j"
        R"j("x":-1920,"y":-200,"width":1920,"height":1080,"friendly_label_en":"Display 1 (1920×1080)"})j");
    EXPECT_EQ(Json(list[1])["friendly_label_en"], "Display 2 · primary (2560×1440)");

    const auto fallback = crosshair_displays_from({});
    ASSERT_EQ(fallback.size(), 1u);
    // With no display found there is still one primary entry to choose. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(fallback[0], (CrosshairDisplay{"\\\\.\\DISPLAY1", "Display 1 · Primär (1920×1080)", 0, 0, 1920, 1080, true}));

    // Addresses are compared because the choice is a reference into the given list, which must
    // outlive it.
    EXPECT_EQ(&choose_crosshair_display(list, "PRIMARY"), &list[1]);
    EXPECT_EQ(&choose_crosshair_display(list, "\\\\.\\DISPLAY2"), &list[0]);
    // The name is not trimmed: the leading space makes it unknown, and the primary display is
    // taken instead.
    EXPECT_EQ(&choose_crosshair_display(list, " \\\\.\\DISPLAY2"), &list[1]);
    const auto none_primary = crosshair_displays_from({found[0]});
    // Without a primary display the first entry is the answer.
    EXPECT_EQ(&choose_crosshair_display(none_primary, "PRIMARY"), &none_primary[0]);

    // Display centre + offset − 128, also at negative desktop coordinates.
    EXPECT_EQ(crosshair_window_position(list[1], config([](auto& c) { c.offset_x = 60; })), (WindowPoint{1212, 592}));
    EXPECT_EQ(crosshair_window_position(list[0], config([](auto& c) { c.offset_y = -60; })),
              (WindowPoint{-1920 + 960 - 128, -200 + 540 - 60 - 128}));
    // Offsets beyond the limits are clamped first.
    EXPECT_EQ(crosshair_window_position(list[1], config([](auto& c) { c.offset_x = -500; })), (WindowPoint{1092, 592}));
}

} // namespace
} // namespace zz::display

namespace zz::display {
namespace {

// The studio's preview draws with its own copy of these rules (ui/src/crosshair/draw.ts);
// both hold their pictures against the same digests (FNV-1a, 32 bits, of the BGRA bytes).
std::uint32_t digest(const std::vector<std::uint8_t>& bytes) {
    // FNV-1a mixes in the byte before it multiplies, and the product must wrap at 32 bits.
    // Swapping the two steps or widening the type changes each digest below.
    std::uint32_t h = 2166136261u;
    for (auto b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// A digest tells that a picture differs, not where; the pixel tests above help to find the place.
// A deliberate change to the drawing must be made in the preview's copy too, or the two no longer
// share these numbers.
TEST(CrosshairRender, PicturesMatchThePreviewsDigests) {
    struct Case {
        std::string name;
        CrosshairConfig c;
        std::uint32_t expected;
    };
    const std::vector<Case> cases{
        {"default", {}, 2319450549u},
        {"heavy", testing::heaviest_crosshair(), 3433703533u},
        {"chevron", config([](auto& c) {
             c.style = "chevron";
             c.center_gap = 10;
             c.color_hex = "#ff4400";
         }),
         1054315729u},
        {"x_cross", config([](auto& c) { c.style = "x_cross"; }), 4190527301u},
        {"round dot and ring", config([](auto& c) {
             c.line_length = 0;
             c.dot_enabled = true;
             c.dot_size = 4;
             c.circle_enabled = true;
             c.circle_radius = 20;
             c.circle_thickness = 1;
             c.outline_thickness = 3;
             c.opacity = 50;
         }),
         1541019301u},
        {"classic at 90", config([](auto& c) {
             c.rotation_deg = 90;
             c.line_thickness = 1;
         }),
         3856319557u},
        {"white T", config([](auto& c) {
             c.t_style = true;
             c.line_thickness = 3;
             c.color_hex = "#FFFFFF";
             c.outline_opacity = 20;
         }),
         723278461u},
    };
    // Expectations do not stop the loop, so one run names each case that has changed.
    for (const auto& [name, c, expected] : cases)
        EXPECT_EQ(digest(render_crosshair_pixels(c).bgra), expected) << name;
}

} // namespace
} // namespace zz::display
