// The frame-generation pass chain at 1080p on the machine's Direct3D 11 device (under
// wine: Mesa's CPU rasteriser), per real frame in 2× mode, stage by stage, against a
// single-thread C++ warp-and-blend of the same two frames. Run under an X server:
//   xvfb-run -a -s '-screen 0 1920x1080x24' wine64 build/windows/framegen_pass_bench.exe
#include "framegen/pacing.hpp"
#include "platform/framegen.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace zz;
using Clock = std::chrono::steady_clock;

namespace {

// The GPU passes and the CPU reference both work at this size, so the ratio printed at the end
// compares equal pixel counts.
constexpr std::uint32_t W = 1920, H = 1080;

// Builds smooth grey noise by interpolating between random lattice points 23 pixels apart. The
// seed is fixed, so calls differ only in shift: the picture moves right by that many pixels. With
// shift 24, pixel 24 gets fx = 0, the value pixel 0 has with shift 0.
std::vector<std::uint8_t> scene(float shift) {
    std::mt19937 rng(5);
    std::vector<float> lattice(256 * 256);
    for (auto& v : lattice)
        v = float(rng() % 1000) / 999.0f;
    // The mask wraps coordinates around the 256 by 256 lattice, negative ones too: -2 becomes 254.
    auto at = [&](int x, int y) { return lattice[std::size_t((x & 255) + 256 * (y & 255))]; };
    std::vector<std::uint8_t> out(std::size_t(W) * H * 4);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const float fx = (float(x) - shift) / 23.0f, fy = float(y) / 23.0f;
            // Rounds down rather than towards zero, because fx is negative left of the shift. For
            // x = 0 and shift 24, fx is about -1.04, so ix is -2 and tx about 0.96; a plain cast
            // would give -1 and a negative weight.
            const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
            const float tx = fx - float(ix), ty = fy - float(iy);
            const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
            const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
            auto* p = out.data() + (std::size_t(y) * W + x) * 4;
            p[0] = p[1] = p[2] = std::uint8_t(255.0f * (a + (b - a) * ty));
            p[3] = 255;
        }
    return out;
}

// The CPU reference: the in-between frame at t from a known vector, bilinear.
void warp_and_blend(const std::vector<std::uint8_t>& prev, const std::vector<std::uint8_t>& curr, float vx, float vy,
                    float t, std::vector<std::uint8_t>& out) {
    // Positions outside the frame are clamped, so a vector that points past the border repeats the
    // edge pixel. The second neighbour is limited too: at x = 1919 both x0 and x1 are 1919.
    auto sample = [](const std::vector<std::uint8_t>& img, float x, float y, int c) {
        x = std::clamp(x, 0.0f, float(W - 1));
        y = std::clamp(y, 0.0f, float(H - 1));
        const int x0 = int(x), y0 = int(y);
        const int x1 = std::min(x0 + 1, int(W) - 1), y1 = std::min(y0 + 1, int(H) - 1);
        const float fx = x - float(x0), fy = y - float(y0);
        auto px = [&](int xx, int yy) { return float(img[(std::size_t(yy) * W + std::size_t(xx)) * 4 + std::size_t(c)]); };
        const float top = px(x0, y0) + (px(x1, y0) - px(x0, y0)) * fx;
        const float bottom = px(x0, y1) + (px(x1, y1) - px(x0, y1)) * fx;
        return top + (bottom - top) * fy;
    };
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                // The vector is the motion from prev to curr, so the point shown at x lies t of
                // the way back in prev and the rest of the way ahead in curr. With vx = 24 and t =
                // 0.5, pixel 100 reads 88 in prev and 112 in curr.
                const float a = sample(prev, float(x) - t * vx, float(y) - t * vy, c);
                const float b = sample(curr, float(x) + (1 - t) * vx, float(y) + (1 - t) * vy, c);
                out[(std::size_t(y) * W + x) * 4 + std::size_t(c)] = std::uint8_t(a + (b - a) * t + 0.5f);
            }
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Sorts its own copy, so the caller's samples keep their order. For an even count it takes the
// upper middle value: of 12 samples, the seventh smallest. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    platform::FgGpu gpu;
    gpu.prepare_thread();
    if (auto f = gpu.create_factory(); !f) {
        std::fprintf(stderr, "%s\n", f.error().c_str());
        return 1;
    }
    const auto outputs = gpu.list_outputs();
    if (outputs.empty()) return 1;
    gpu.choose_output(framegen::choose_output(outputs, 0));
    // The comma operator prints the error first and then yields 1 as the exit code.
    if (auto d = gpu.create_device(); !d) return std::fprintf(stderr, "%s\n", d.error().c_str()), 1;
    auto t0 = Clock::now();
    if (auto p = gpu.create_programs(); !p) return std::fprintf(stderr, "%s\n", p.error().c_str()), 1;
    const double compile_ms = ms_since(t0);
    if (auto o = gpu.create_overlay({0, 0, int(W), int(H)}); !o) return std::fprintf(stderr, "%s\n", o.error().c_str()), 1;
    if (auto p = gpu.create_pipeline(); !p) return 1;
    gpu.create_timer();
    if (!gpu.create_texture_set(W, H)) return 1;

    std::vector<std::vector<std::uint8_t>> frames;
    // The shifts are 0, 24, 48 and 72. The timed loop cycles through these frames, so the picture
    // moves 24 pixels right per step, and 72 back when frame 0 follows frame 3.
    for (int i = 0; i < 4; ++i)
        frames.push_back(scene(float(i) * 24));
    std::vector<platform::FgTexture> textures;
    for (const auto& f : frames)
        textures.push_back(*gpu.upload_frame(W, H, f));

    // Without the badge: on the CPU rasteriser every branch of it runs for every
    // pixel; its cost is measured on its own below.
    framegen::GpuFrameGenConfig c;
    c.show_fps_hud = false;
    const auto base = framegen::flow_pass_constants(c, 60, 120, W, H, W, H);
    const auto mid = framegen::output_pass_constants(c, 0.5f, {}, 60, 120, W, H, W, H);
    const auto real = framegen::output_pass_constants(c, 0.0f, {}, 60, 120, W, H, W, H);
    // Frame 0 goes through copy and pyramid before the timed loop, which starts at frame 1. The
    // wait afterwards keeps this work out of the first measurement.
    gpu.copy_frame(textures[0]);
    gpu.build_current_pyramid(base);
    gpu.wait_idle();

    constexpr int kFrames = 12;
    std::vector<double> copy, pyramid, flow, between, output, total, gpu_ms;
    for (int i = 1; i <= kFrames; ++i) {
        const auto start = Clock::now();
        auto t = Clock::now();
        gpu.copy_frame(textures[std::size_t(i % 4)]);
        // GPU work is only queued by the calls, so each stage ends with a wait; without it the
        // time would count towards a later stage.
        gpu.wait_idle();
        copy.push_back(ms_since(t));
        // The GPU queries enclose only the pyramid and flow passes, so their figure belongs beside
        // the "pyramid + flow" line, not beside the total.
        gpu.begin_timing();
        t = Clock::now();
        gpu.build_current_pyramid(base);
        gpu.wait_idle();
        pyramid.push_back(ms_since(t));
        t = Clock::now();
        gpu.compute_optical_flow(base);
        gpu.wait_idle();
        flow.push_back(ms_since(t));
        gpu.end_timing();
        t = Clock::now();
        (void)gpu.render_output_frame(mid, true);
        gpu.wait_idle();
        between.push_back(ms_since(t));
        t = Clock::now();
        (void)gpu.render_output_frame(real, false);
        gpu.wait_idle();
        output.push_back(ms_since(t));
        total.push_back(ms_since(start));
        gpu.collect_timings();
        const auto [sum, count] = gpu.take_timings();
        // Rounds without a finished query add no sample, so gpu_ms may hold fewer than 12 values
        // or none.
        if (count > 0) gpu_ms.push_back(sum);
    }
    framegen::GpuFrameGenConfig with_badge;
    const auto badge = framegen::output_pass_constants(with_badge, 0.5f, {}, 60, 120, W, H, W, H);
    std::vector<double> badge_ms;
    // Only the output pass is repeated here, with no new frame or flow, so the result compares
    // with the "in-between frame" line.
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        (void)gpu.render_output_frame(badge, true);
        gpu.wait_idle();
        badge_ms.push_back(ms_since(t));
    }
    std::vector<std::uint8_t> out(frames[0].size());
    std::vector<double> reference;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        // Frame 1 is frame 0 moved 24 pixels right, so the reference is handed the true vector and
        // its time includes no motion search.
        warp_and_blend(frames[0], frames[1], 24, 0, 0.5f, out);
        reference.push_back(ms_since(t));
    }
    std::printf("compile all programs      %8.1f ms\n", compile_ms);
    std::printf("per real frame (median of %d frames)\n", kFrames);
    std::printf("  copy                    %8.2f ms\n", median(copy));
    std::printf("  pyramid of the new frame%8.2f ms\n", median(pyramid));
    std::printf("  three flow passes       %8.2f ms\n", median(flow));
    std::printf("  in-between frame        %8.2f ms\n", median(between));
    std::printf("  real frame output       %8.2f ms\n", median(output));
    std::printf("  total                   %8.2f ms\n", median(total));
    std::printf("  pyramid + flow          %8.2f ms (goal <= 15)\n", median(pyramid) + median(flow));
    std::printf("  gpu_shader_ms (queries) %8.2f ms\n", gpu_ms.empty() ? 0.0 : median(gpu_ms));
    std::printf("in-between frame, badge on%7.2f ms\n", median(badge_ms));
    std::printf("CPU warp-and-blend        %8.2f ms (median of 3, one thread)\n", median(reference));
    std::printf("ratio total / reference   %8.2f (goal <= 2)\n", median(total) / median(reference));
    return 0;
}
