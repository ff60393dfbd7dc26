/*
 * Resizes RGBA images and measures how alike two of them are. Resizing is separable: make_taps
 * works out which source samples feed an output sample, RowResizer filters input rows horizontally
 * on demand, keeps them in a small ring and blends them vertically into one output row. The
 * comparison slides 8x8 windows over both images and averages their SSIM; compare_rows does so on
 * bands fetched from a callback, so the second image needn't be in memory as a whole.
 */
#include "textures/image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zz::textures {

namespace {

double sinc(double x) {
    // The limit at zero is 1; dividing there would give 0/0.
    if (std::abs(x) < 1e-8) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Triangle, or Lanczos with three lobes for any other filter. At x = 0.5 the latter gives about
// 0.637 * 0.955 = 0.608. The cut-offs 1 and 3 must agree with radius, which sets how far make_taps
// looks.
double kernel(ResizeFilter f, double x) {
    x = std::abs(x);
    if (f == ResizeFilter::triangle) return x < 1.0 ? 1.0 - x : 0.0;
    return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double radius(ResizeFilter f) {
    return f == ResizeFilter::triangle ? 1.0 : 3.0;
}

// The taps of one output sample: first source index and normalised weights.
struct Taps {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

std::vector<Taps> make_taps(std::uint32_t in, std::uint32_t out, ResizeFilter f) {
    std::vector<Taps> taps(out);
    const double scale = double(in) / double(out);
    // Downscaling widens the kernel so every source pixel contributes (no aliasing).
    const double stretch = std::max(1.0, scale);
    const double support = radius(f) * stretch;
    for (std::uint32_t o = 0; o < out; ++o) {
        // Pixel centres lie at half positions, hence the two 0.5 shifts. For 4 to 2 pixels with
        // the triangle, scale, stretch and support are 2 and output 0 has its centre at 0.5.
        // Sources -1 to 2 get 0.25, 0.75, 0.75 and 0.25; -1 folds onto 0, and after division by
        // the sum 2 the weights are 0.5, 0.375 and 0.125.
        const double centre = (o + 0.5) * scale - 0.5;
        // lo and hi are the outermost integers strictly inside the support; at its very edge the
        // kernel is zero.
        const auto lo = std::int64_t(std::floor(centre - support)) + 1;
        const auto hi = std::int64_t(std::ceil(centre + support)) - 1;
        std::vector<double> w;
        std::vector<std::int64_t> idx;
        for (auto i = lo; i <= hi; ++i) {
            const double v = kernel(f, (double(i) - centre) / stretch);
            if (v == 0.0) continue;
            idx.push_back(std::clamp<std::int64_t>(i, 0, std::int64_t(in) - 1));
            w.push_back(v);
        }
        // Falls back to the nearest source pixel, so the minimum, the maximum and the division by
        // the sum below have something to work on.
        if (idx.empty()) {
            idx.push_back(std::clamp<std::int64_t>(std::llround(centre), 0, std::int64_t(in) - 1));
            w.push_back(1.0);
        }
        // Clamped edge taps fold onto the border pixel: gather them into one contiguous run.
        const auto first = *std::min_element(idx.begin(), idx.end());
        const auto last = *std::max_element(idx.begin(), idx.end());
        std::vector<double> run(std::size_t(last - first + 1), 0.0);
        double sum = 0.0;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            run[std::size_t(idx[k] - first)] += w[k];
            sum += w[k];
        }
        taps[o].first = std::uint32_t(first);
        taps[o].weights.resize(run.size());
        for (std::size_t k = 0; k < run.size(); ++k)
            taps[o].weights[k] = float(run[k] / sum);
    }
    return taps;
}

// One window's SSIM of the mixed channel value, or a negative value when its
// denominator leaves it out; x and y point at the window's top-left pixel.
double window_ssim(const std::uint8_t* x, const std::uint8_t* y, std::size_t stride, const ChannelMix& m) {
    // The usual SSIM constants for 8-bit values, (0.01 * 255)² and (0.03 * 255)². They keep the
    // quotient steady in dark or flat windows.
    constexpr double c1 = 6.5025, c2 = 58.5225;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::uint32_t j = 0; j < 8; ++j) {
        const std::uint8_t* xr = x + j * stride;
        const std::uint8_t* yr = y + j * stride;
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::size_t p = i * 4;
            const double lx = m.r * xr[p] + m.g * xr[p + 1] + m.b * xr[p + 2] + m.a * xr[p + 3];
            const double ly = m.r * yr[p] + m.g * yr[p + 1] + m.b * yr[p + 2] + m.a * yr[p + 3];
            sx += lx;
            sy += ly;
            sxx += lx * lx;
            syy += ly * ly;
            sxy += lx * ly;
        }
    }
    constexpr double inv = 1.0 / 64.0;
    const double mx = sx * inv, my = sy * inv;
    // Variance and covariance as the mean of products minus the product of means. Rounding can
    // push a flat window's variance slightly below zero, hence the max in the denominator.
    const double vx = sxx * inv - mx * mx, vy = syy * inv - my * my, cxy = sxy * inv - mx * my;
    const double den = (mx * mx + my * my + c1) * (std::max(vx, 0.0) + std::max(vy, 0.0) + c2);
    // Written as a negation so that NaN is left out as well.
    if (!(den > 0.0)) return -1.0;
    // Equal windows give 1; a flat mixed value of 0 against 255 gives about 0.0001. Negative
    // similarity is clamped to 0, which keeps negative results free to mean "left out".
    return std::clamp((2 * mx * my + c1) * (2 * cxy + c2) / den, 0.0, 1.0);
}

// With 8 the windows adjoin; 16 samples every other one in both directions, about a quarter of the
// work for large images.
std::uint32_t window_step(std::uint32_t width, std::uint32_t height) {
    return (width >= 2048 || height >= 2048) ? 16 : 8;
}

} // namespace

struct RowResizer::State {
    // Held by reference: the source image must outlive the resizer and keep its pixels unchanged,
    // since rows are read on demand.
    const Image& in;
    std::uint32_t width, height;
    std::vector<Taps> htaps, vtaps;
    std::size_t ring_rows = 1;
    std::vector<float> ring;       // horizontally filtered input rows, slot = row % ring_rows
    std::vector<std::int64_t> tag; // the input row each slot holds, −1 for none
    std::vector<float> acc;

    State(const Image& i, std::uint32_t w, std::uint32_t h, ResizeFilter f)
        : in(i), width(w), height(h), htaps(make_taps(i.width, w, f)), vtaps(make_taps(i.height, h, f)) {
        // The longest vertical run sets the ring size, so the consecutive rows needed for one
        // output row fall into different slots and don't evict each other.
        for (const auto& t : vtaps)
            ring_rows = std::max(ring_rows, t.weights.size());
        ring.resize(ring_rows * std::size_t(width) * 4);
        tag.assign(ring_rows, -1);
        acc.resize(std::size_t(width) * 4);
    }

    // Returns the row from its slot, filtering it first if the slot holds another one. With three
    // slots, row 5 goes to slot 2 and displaces row 2. The pointer is good until a row sharing
    // that slot is requested.
    const float* filtered(std::uint32_t y) {
        const std::size_t slot = y % ring_rows;
        float* dst = ring.data() + slot * std::size_t(width) * 4;
        if (tag[slot] == std::int64_t(y)) return dst;
        tag[slot] = y;
        const std::uint8_t* row = in.rgba.data() + std::size_t(y) * in.width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& t = htaps[x];
            float a[4] = {0, 0, 0, 0};
            const std::uint8_t* src = row + std::size_t(t.first) * 4;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    a[c] += t.weights[k] * src[k * 4 + c];
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = a[c];
        }
        return dst;
    }
};

RowResizer::RowResizer(const Image& in, std::uint32_t width, std::uint32_t height, ResizeFilter filter)
    : s_(std::make_unique<State>(in, width, height, filter)) {}

// Defined here because unique_ptr needs the complete State to destroy it.
RowResizer::~RowResizer() = default;

// y must be below the output height, and out must take width * 4 bytes. Rows may come in any
// order, but ascending ones reuse the ring best. Calls on one object must not overlap, since they
// share acc and the ring.
void RowResizer::row(std::uint32_t y, std::uint8_t* out) {
    State& s = *s_;
    const std::size_t stride = std::size_t(s.width) * 4;
    const auto& t = s.vtaps[y];
    std::fill(s.acc.begin(), s.acc.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const float* src = s.filtered(std::uint32_t(t.first + k));
        for (std::size_t i = 0; i < stride; ++i)
            s.acc[i] += w * src[i];
    }
    // The negative lobes of Lanczos can overshoot at sharp edges, so values are rounded and
    // clamped before the cast.
    for (std::size_t i = 0; i < stride; ++i)
        out[i] = std::uint8_t(std::clamp(std::lround(s.acc[i]), 0L, 255L));
}

// Estimates the memory from sizes alone, before anything is allocated. With the triangle from
// 2048x2048 to 1024x1024, rows is 2 * 1 * 2 + 2 = 6: 98304 bytes of ring, 16384 for the
// accumulator and 65536 for each tap table, 245760 in all.
std::uint64_t RowResizer::working_bytes(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width,
                                        std::uint32_t height, ResizeFilter filter) {
    // Taps of the vertical pass: twice the kernel's radius, widened by the downscale.
    const double stretch = std::max(1.0, double(in_height) / double(std::max(1u, height)));
    const auto rows = std::uint64_t(std::ceil(2 * radius(filter) * stretch)) + 2;
    const double hstretch = std::max(1.0, double(in_width) / double(std::max(1u, width)));
    const auto htap_bytes =
        std::uint64_t(width) * (std::uint64_t(std::ceil(2 * radius(filter) * hstretch)) + 2) * 4 +
        width * 40ull;
    const auto vtap_bytes = std::uint64_t(height) * (rows * 4 + 40);
    return rows * width * 16 + width * 16ull + htap_bytes + vtap_bytes;
}

Image resize_image(const Image& in, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    // Empty sizes or a short source buffer give a zeroed image of the requested size. This also
    // keeps make_taps from dividing by zero or clamping to an empty range.
    if (width == 0 || height == 0 || in.width == 0 || in.height == 0 ||
        in.rgba.size() < std::size_t(in.width) * in.height * 4)
        return out;
    RowResizer r(in, width, height, filter);
    for (std::uint32_t y = 0; y < height; ++y)
        r.row(y, out.rgba.data() + std::size_t(y) * width * 4);
    return out;
}

double ssim_luma(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y, std::uint32_t width,
                 std::uint32_t height) {
    const std::size_t need = std::size_t(width) * height * 4;
    // Nothing measurable counts as identical, so a caller that needs a real measurement must check
    // the sizes itself.
    if (width < 8 || height < 8 || x.size() < need || y.size() < need) return 1.0;
    const std::uint32_t step = window_step(width, height);
    const std::size_t stride = std::size_t(width) * 4;
    double total = 0.0;
    std::size_t windows = 0;
    // Windows that would cross the edge are left out: at a width of 20 they start at 0 and 8, and
    // columns 16 to 19 go unmeasured.
    for (std::uint32_t wy = 0; wy + 8 <= height; wy += step) {
        for (std::uint32_t wx = 0; wx + 8 <= width; wx += step) {
            const std::size_t at = std::size_t(wy) * stride + std::size_t(wx) * 4;
            const double s = window_ssim(x.data() + at, y.data() + at, stride, kLumaMix);
            if (s < 0) continue;
            total += s;
            ++windows;
        }
    }
    return windows == 0 ? 1.0 : total / double(windows);
}

Comparison compare_rows(const Image& reference, const RowSource& other, ChannelMix mix, bool with_alpha) {
    Comparison out;
    const std::uint32_t w = reference.width, h = reference.height;
    if (w == 0 || h == 0 || reference.rgba.size() < std::size_t(w) * h * 4) return out;
    const std::size_t stride = std::size_t(w) * 4;
    const bool windows_fit = w >= 8 && h >= 8;
    const std::uint32_t step = window_step(w, h);
    std::vector<std::uint8_t> band(stride * 8);
    double total = 0, alpha_total = 0;
    std::size_t windows = 0, alpha_windows = 0;
    for (std::uint32_t y = 0; y < h; y += 8) {
        const std::uint32_t rows = std::min(8u, h - y);
        // Bands start at multiples of 8, so this picks the same window rows as ssim_luma. A
        // shorter last band holds no window but still counts for alpha crossings.
        const bool in_windows = windows_fit && rows == 8 && y % step == 0;
        // Bands that feed neither measure are not requested, so the source must cope with gaps
        // between the y values it gets.
        if (!in_windows && !with_alpha) continue;
        other(y, rows, band.data());
        const std::uint8_t* ref = reference.rgba.data() + std::size_t(y) * stride;
        // Counts pixels whose alpha changes sides of 128, as for a cut-out test: 127 to 128
        // counts, 200 to 130 doesn't. Index 3 is the first alpha byte.
        if (with_alpha)
            for (std::size_t i = 3; i < rows * stride; i += 4)
                out.alpha_crossings += (ref[i] >= 128) != (band[i] >= 128);
        if (!in_windows) continue;
        for (std::uint32_t wx = 0; wx + 8 <= w; wx += step) {
            const double s =
                window_ssim(ref + std::size_t(wx) * 4, band.data() + std::size_t(wx) * 4, stride, mix);
            if (s >= 0) total += s, ++windows;
            if (!with_alpha) continue;
            const double a =
                window_ssim(ref + std::size_t(wx) * 4, band.data() + std::size_t(wx) * 4, stride, kAlphaMix);
            if (a >= 0) alpha_total += a, ++alpha_windows;
        }
    }
    // Without a measured window both scores are 1.0; alpha_ssim is also 1.0 when with_alpha is
    // off.
    out.ssim = windows == 0 ? 1.0 : total / double(windows);
    out.alpha_ssim = alpha_windows == 0 ? 1.0 : alpha_total / double(alpha_windows);
    return out;
}

} // namespace zz::textures
