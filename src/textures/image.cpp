#include "textures/image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zz::textures {

namespace {

double sinc(double x) {
    if (std::abs(x) < 1e-8) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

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
        const double centre = (o + 0.5) * scale - 0.5;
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

} // namespace

Image resize_image(const Image& in, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    if (width == 0 || height == 0 || in.width == 0 || in.height == 0 ||
        in.rgba.size() < std::size_t(in.width) * in.height * 4)
        return out;
    const auto htaps = make_taps(in.width, width, filter);
    const auto vtaps = make_taps(in.height, height, filter);
    // Horizontal pass into floats, then the vertical pass rounds to bytes.
    std::vector<float> mid(std::size_t(width) * in.height * 4);
    for (std::uint32_t y = 0; y < in.height; ++y) {
        const std::uint8_t* row = in.rgba.data() + std::size_t(y) * in.width * 4;
        float* dst = mid.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& t = htaps[x];
            float acc[4] = {0, 0, 0, 0};
            const std::uint8_t* src = row + std::size_t(t.first) * 4;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    acc[c] += t.weights[k] * src[k * 4 + c];
            for (int c = 0; c < 4; ++c)
                dst[x * 4 + c] = acc[c];
        }
    }
    const std::size_t stride = std::size_t(width) * 4;
    std::vector<float> acc(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto& t = vtaps[y];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float w = t.weights[k];
            const float* src = mid.data() + (t.first + k) * stride;
            for (std::size_t i = 0; i < stride; ++i)
                acc[i] += w * src[i];
        }
        std::uint8_t* dst = out.rgba.data() + std::size_t(y) * stride;
        for (std::size_t i = 0; i < stride; ++i)
            dst[i] = std::uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
    }
    return out;
}

double ssim_luma(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y, std::uint32_t width,
                 std::uint32_t height) {
    const std::size_t need = std::size_t(width) * height * 4;
    if (width < 8 || height < 8 || x.size() < need || y.size() < need) return 1.0;
    const std::uint32_t step = (width >= 2048 || height >= 2048) ? 16 : 8;
    constexpr double c1 = 6.5025, c2 = 58.5225;
    double total = 0.0;
    std::size_t windows = 0;
    for (std::uint32_t wy = 0; wy + 8 <= height; wy += step) {
        for (std::uint32_t wx = 0; wx + 8 <= width; wx += step) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (std::uint32_t j = 0; j < 8; ++j) {
                const std::size_t row = (std::size_t(wy + j) * width + wx) * 4;
                for (std::uint32_t i = 0; i < 8; ++i) {
                    const std::size_t p = row + i * 4;
                    const double lx = 0.2126 * x[p] + 0.7152 * x[p + 1] + 0.0722 * x[p + 2];
                    const double ly = 0.2126 * y[p] + 0.7152 * y[p + 1] + 0.0722 * y[p + 2];
                    sx += lx;
                    sy += ly;
                    sxx += lx * lx;
                    syy += ly * ly;
                    sxy += lx * ly;
                }
            }
            constexpr double inv = 1.0 / 64.0;
            const double mx = sx * inv, my = sy * inv;
            const double vx = sxx * inv - mx * mx, vy = syy * inv - my * my, cxy = sxy * inv - mx * my;
            const double den = (mx * mx + my * my + c1) * (std::max(vx, 0.0) + std::max(vy, 0.0) + c2);
            if (!(den > 0.0)) continue;
            total += std::clamp((2 * mx * my + c1) * (2 * cxy + c2) / den, 0.0, 1.0);
            ++windows;
        }
    }
    return windows == 0 ? 1.0 : total / double(windows);
}

} // namespace zz::textures
