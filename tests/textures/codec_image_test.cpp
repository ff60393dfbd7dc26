// The resampler and the luma SSIM.
#include "textures/image.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zz::textures;

namespace {

Image noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (auto& v : img.rgba)
        v = std::uint8_t(rng());
    return img;
}

Image flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image img{w, h, {}};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
        img.rgba.insert(img.rgba.end(), {r, g, b, 255});
    return img;
}

TEST(SsimLuma, TinyShortAndIdenticalInputsGiveOne) {
    const Image a = noise(7, 1000, 1), b = noise(7, 1000, 2);
    EXPECT_EQ(ssim_luma(a.rgba, b.rgba, 7, 1000), 1.0);
    const Image c = noise(64, 64, 3), d = noise(64, 64, 4);
    EXPECT_EQ(ssim_luma(std::span(c.rgba).first(100), d.rgba, 64, 64), 1.0);
    EXPECT_EQ(ssim_luma(c.rgba, std::span(d.rgba).first(64 * 64 * 4 - 1), 64, 64), 1.0);
    EXPECT_DOUBLE_EQ(ssim_luma(c.rgba, c.rgba, 64, 64), 1.0);
}

TEST(SsimLuma, WorkedWindows) {
    // Flat 8×8 windows: only the means count. Luma 100 against luma 110 (green alone moves
    // the luma by 0.7152 per step: 10 / 0.7152 steps are not whole, so use grey).
    const Image x = flat(8, 8, 100, 100, 100), y = flat(8, 8, 110, 110, 110);
    const double mx = 100.0, my = 110.0; // grey: 0.2126 + 0.7152 + 0.0722 = 1
    const double want = (2 * mx * my + 6.5025) * 58.5225 / ((mx * mx + my * my + 6.5025) * 58.5225);
    EXPECT_NEAR(ssim_luma(x.rgba, y.rgba, 8, 8), want, 1e-9);
    // Alpha is ignored.
    Image z = x;
    for (std::size_t i = 3; i < z.rgba.size(); i += 4)
        z.rgba[i] = 0;
    EXPECT_DOUBLE_EQ(ssim_luma(x.rgba, z.rgba, 8, 8), 1.0);
    // A picture against its negative: every window's value is negative and counts as 0.
    Image n = noise(32, 32, 5), neg = n;
    for (auto& v : neg.rgba)
        v = std::uint8_t(255 - v);
    EXPECT_EQ(ssim_luma(n.rgba, neg.rgba, 32, 32), 0.0);
}

TEST(SsimLuma, LargePicturesUseEveryOtherWindow) {
    // At 2048 columns the windows start every 16 pixels: columns 8–15 are never looked at.
    for (std::uint32_t w : {2047u, 2048u}) {
        const Image a = noise(w, 16, 6);
        Image b = a;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 8; x < 16; ++x)
                b.rgba[(std::size_t(y) * w + x) * 4 + 1] ^= 0xFF;
        const double s = ssim_luma(a.rgba, b.rgba, w, 16);
        if (w == 2048)
            EXPECT_DOUBLE_EQ(s, 1.0);
        else
            EXPECT_LT(s, 1.0);
    }
}

// The comparison that reads the other picture eight rows at a time gives the whole-
// picture SSIM exactly, the alpha SSIM as the same measure on alpha, and counts every
// texel that changed sides of 128 in alpha, also in rows no window covers.
TEST(CompareRows, MatchesTheWholePictureMeasures) {
    for (auto [w, h] : {std::pair{64u, 61u}, std::pair{2048u, 19u}}) {
        const Image a = noise(w, h, 8);
        Image b = noise(w, h, 9);
        for (std::size_t i = 0; i < b.rgba.size(); ++i)
            b.rgba[i] = std::uint8_t((a.rgba[i] * 3 + b.rgba[i]) / 4);
        std::size_t crossings = 0;
        Image a_alpha = a, b_alpha = b;
        for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
            crossings += (a.rgba[i + 3] >= 128) != (b.rgba[i + 3] >= 128);
            for (int c = 0; c < 3; ++c)
                a_alpha.rgba[i + c] = 0, b_alpha.rgba[i + c] = 0;
            a_alpha.rgba[i + 1] = a.rgba[i + 3], b_alpha.rgba[i + 1] = b.rgba[i + 3];
        }
        auto rows_of = [](const Image& img) {
            return [&img](std::uint32_t y, std::uint32_t rows, std::uint8_t* out) {
                std::copy_n(img.rgba.begin() + std::ptrdiff_t(std::size_t(y) * img.width * 4),
                            std::size_t(rows) * img.width * 4, out);
            };
        };
        const auto c = compare_rows(a, rows_of(b), kLumaMix, true);
        EXPECT_EQ(c.ssim, ssim_luma(a.rgba, b.rgba, w, h));
        EXPECT_EQ(c.alpha_crossings, crossings);
        EXPECT_NEAR(c.alpha_ssim, ssim_luma(a_alpha.rgba, b_alpha.rgba, w, h), 0.02);
        EXPECT_LT(c.alpha_ssim, 1.0);
        const auto luma_only = compare_rows(a, rows_of(b), kLumaMix, false);
        EXPECT_EQ(luma_only.ssim, c.ssim);
        EXPECT_EQ(luma_only.alpha_crossings, 0u);
    }
}

TEST(ResizeImage, SameSizeAndFlatPicturesStayAsTheyAre) {
    const Image a = noise(37, 21, 7);
    for (auto f : {ResizeFilter::lanczos3, ResizeFilter::triangle}) {
        EXPECT_EQ(resize_image(a, 37, 21, f).rgba, a.rgba);
        const Image grey = flat(50, 30, 90, 140, 200);
        for (auto [w, h] : {std::pair{25u, 15u}, {7u, 3u}, {100u, 61u}, {1u, 1u}}) {
            const Image r = resize_image(grey, w, h, f);
            ASSERT_EQ(r.width, w);
            ASSERT_EQ(r.height, h);
            EXPECT_EQ(r.rgba, flat(w, h, 90, 140, 200).rgba);
        }
    }
    EXPECT_TRUE(resize_image(Image{}, 4, 4, ResizeFilter::triangle).rgba == std::vector<std::uint8_t>(64, 0));
}

TEST(ResizeImage, HalvingAveragesAndUpscalingInterpolates) {
    // A one-pixel checkerboard halves to mid grey away from the border (where the
    // clamped edge weighs one phase more): exactly with the tent, within a trace of
    // the pattern with Lanczos, whose lobes do not sum to one at every phase.
    Image checker{64, 64, {}};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 255 : 0;
            checker.rgba.insert(checker.rgba.end(), {v, v, v, 255});
        }
    for (auto f : {ResizeFilter::lanczos3, ResizeFilter::triangle}) {
        const Image half = resize_image(checker, 32, 32, f);
        const int tolerance = f == ResizeFilter::triangle ? 1 : 8;
        for (std::uint32_t y = 2; y < 30; ++y)
            for (std::uint32_t x = 2; x < 30; ++x)
                EXPECT_NEAR(half.rgba[(y * 32 + x) * 4], 128, tolerance);
    }
    // Two pixels 0 and 200 widened to four with the tent: 0, 50, 150, 200.
    Image two{2, 1, {0, 0, 0, 255, 200, 200, 200, 255}};
    const Image four = resize_image(two, 4, 1, ResizeFilter::triangle);
    EXPECT_EQ((std::vector<int>{four.rgba[0], four.rgba[4], four.rgba[8], four.rgba[12]}),
              (std::vector<int>{0, 50, 150, 200}));
    // Lanczos keeps a ramp a ramp: the doubled interior lies on the line through it.
    Image ramp{8, 1, {}};
    for (int x = 0; x < 8; ++x)
        ramp.rgba.insert(ramp.rgba.end(), {std::uint8_t(20 + 30 * x), 0, 0, 255});
    const Image wide = resize_image(ramp, 16, 1, ResizeFilter::lanczos3);
    for (int x = 4; x < 12; ++x)
        EXPECT_NEAR(wide.rgba[std::size_t(x) * 4], 20 + 30 * ((x + 0.5) / 2 - 0.5), 1.0) << x;
}

} // namespace
