// Frame generation's Direct3D side under a real device (under wine: Mesa's CPU
// rasteriser): the device, the programs, the texture set and the pass chain on a
// synthetic scene whose true motion is known.
#include <windows.h>

#include <d3d11.h>

#include "framegen/pacing.hpp"
#include "platform/framegen.hpp"
#include "platform/win32/framegen_d3d.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace zz;
using namespace zz::platform;
using fg::Com;

namespace {

// Value noise over several scales, sampled at (x - shift, y): the scene moves right.
class Scene {
  public:
    // std::mt19937 gives the same numbers for the same seed everywhere, so each test sees the same
    // picture on every run. Lattice values lie in 0..1 with both ends possible, since 999 / 999 is
    // 1.
    explicit Scene(unsigned seed) {
        std::mt19937 rng(seed);
        for (auto& v : lattice_)
            v = float(rng() % 1000) / 999.0f;
    }
    float value(float x, float y, int layer) const {
        float sum = 0, amp = 0.5f, total = 0;
        // The weights are 0.5, 0.3 and 0.18, together 0.98. Dividing by that total brings the sum
        // back to 0..1. The offsets by layer move each colour channel to another part of the
        // lattice, so the channels differ.
        for (float cell : {64.0f, 23.0f, 9.0f}) {
            sum += amp * noise(x / cell + 17.0f * float(layer), y / cell + 5.0f * float(layer));
            total += amp;
            amp *= 0.6f;
        }
        return sum / total;
    }
    // Four bytes a pixel with no padding between rows. With a shift of 24, the pixel at x = 24
    // shows what x = 0 shows without a shift, and this makes the true motion known exactly.
    std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h, float shift) const {
        std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                auto* p = out.data() + (std::size_t(y) * w + x) * 4;
                const float fx = float(x) - shift, fy = float(y);
                for (int c = 0; c < 3; ++c)
                    p[c] = std::uint8_t(std::lround(255.0f * value(fx, fy, c)));
                p[3] = 255;
            }
        return out;
    }

  private:
    // The lattice repeats every 256 cells. The mask also works for negative indices: −1 & 255 is
    // 255, where % would give −1.
    float at(int x, int y) const { return lattice_[std::size_t((x & 255) + 256 * (y & 255))]; }
    float noise(float x, float y) const {
        // floor and not a cast, because a shifted scene has negative x. For −0.5 it gives −1 and a
        // fraction of 0.5; a cast would give 0 and a fraction of −0.5.
        const float fx = std::floor(x), fy = std::floor(y);
        const int ix = int(fx), iy = int(fy);
        float tx = x - fx, ty = y - fy;
        // Turns the fraction into a curve that is flat at both ends, so the noise has no creases
        // along the lattice lines. 0.25 becomes 0.0625 · 2.5 = 0.15625.
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
        const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
        return a + (b - a) * ty;
    }
    std::vector<float> lattice_ = std::vector<float>(256 * 256);
};

// The CPU cannot map a render texture, so it is copied into a staging one that it can read. Rows
// may be padded: row_pitch returns their real length, and callers must step by it and not by the
// width.
std::vector<std::uint8_t> read_back(FgGpu::Impl& d, ID3D11Texture2D* texture, UINT& row_pitch) {
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // A staging texture may not be bound to the pipeline, so its creation would fail with the
    // flags of the source. Size and format stay as they are, because CopyResource needs them to
    // match.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Com<ID3D11Texture2D> staging;
    EXPECT_TRUE(SUCCEEDED(d.device->CreateTexture2D(&desc, nullptr, staging.put())));
    d.context->CopyResource(staging.get(), texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    // Map without a flag waits until the GPU has finished the copy, so the bytes read below are
    // complete.
    EXPECT_TRUE(SUCCEEDED(d.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m)));
    const std::size_t bytes = std::size_t(m.RowPitch) * desc.Height;
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(m.pData),
                                  static_cast<const std::uint8_t*>(m.pData) + bytes);
    row_pitch = m.RowPitch;
    d.context->Unmap(staging.get(), 0);
    return out;
}

// A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. 0x4E00 has exponent 19 and mantissa
// 512: (512 + 1024) · 2^(19 − 25) = 24. With exponent 0 the leading 1 is absent, so the mantissa
// counts in steps of 2^−24.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 31, mant = h & 1023;
    float v;
    if (exp == 0)
        v = std::ldexp(float(mant), -24);
    else if (exp == 31)
        v = mant ? NAN : INFINITY;
    else
        v = std::ldexp(float(mant + 1024), int(exp) - 25);
    return sign ? -v : v;
}

class FramegenGpu : public ::testing::Test {
  protected:
    // A machine without an adapter or an output skips the test, which also keeps its body from
    // running. Once an output was found, a device that cannot be made is a failure.
    void SetUp() override {
        gpu_.prepare_thread();
        auto factory = gpu_.create_factory();
        if (!factory) GTEST_SKIP() << "no display adapter here (needs an X server under wine): " << factory.error();
        const auto outputs = gpu_.list_outputs();
        if (outputs.empty()) GTEST_SKIP() << "no output attached";
        gpu_.choose_output(framegen::choose_output(outputs, 0));
        auto device = gpu_.create_device();
        ASSERT_TRUE(device) << device.error();
    }
    FgGpu::Impl& d() { return gpu_.impl(); }

    // Runs the chain on two frames of the scene (previous unshifted, current shifted)
    // and the output pass at blend t; gives the cleaned vectors and the output.
    struct Outcome {
        std::vector<float> flow; // x, y per texel of the cleaned field
        UINT flow_w = 0, flow_h = 0;
        std::vector<std::uint8_t> output; // BGRA, tightly packed
    };
    // Needs programs() to have been called. It uses EXPECT and not ASSERT because ASSERT returns
    // without a value, which a function with a result does not allow.
    Outcome run_chain(const Scene& scene, std::uint32_t w, std::uint32_t h, float shift, float t) {
        Outcome o;
        EXPECT_TRUE(gpu_.create_pipeline());
        EXPECT_TRUE(gpu_.create_texture_set(w, h));
        // The order matters: the frame copied last is found at set.slot and counts as current, the
        // one before it at set.slot ^ 1.
        for (float s : {0.0f, shift}) {
            const auto pixels = scene.frame(w, h, s);
            auto frame = gpu_.upload_frame(w, h, pixels);
            EXPECT_TRUE(frame);
            gpu_.copy_frame(*frame);
        }
        framegen::GpuFrameGenConfig c;
        // Everything that would change colours is off, so the output can be compared with the
        // scene itself.
        c.sharpness = c.vibrance = c.shadow_lift = 0;
        c.show_fps_hud = false;
        gpu_.compute_optical_flow(framegen::flow_pass_constants(c, 60, 120, w, h, w, h));
        auto target = fg::create_render_texture(d().device.get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM, true);
        EXPECT_TRUE(target);
        const auto k = framegen::output_pass_constants(c, t, {}, 60, 120, w, h, w, h);
        auto& set = *d().set;
        // The constants decide the program as well as feeding it: k[13] above 0.5 chooses the one
        // that builds an in-between frame, otherwise the current frame is drawn.
        d().draw_pass(target->rtv.get(), w, h, k[13] > 0.5f ? fg::SynthesizePlain : fg::SharpUpscalePlain,
                      set.full[set.slot].srv.get(), set.full[set.slot ^ 1].srv.get(), set.clean.srv.get(), k);
        UINT pitch = 0;
        const auto flow = read_back(d(), set.clean.texture.get(), pitch);
        o.flow_w = set.clean.width;
        o.flow_h = set.clean.height;
        for (UINT y = 0; y < o.flow_h; ++y)
            for (UINT x = 0; x < o.flow_w; ++x) {
                // A texel is four halves, 8 bytes, of which the first two are the vector's x and
                // y. The copy avoids reading bytes through a pointer of another type.
                std::uint16_t texel[4];
                std::memcpy(texel, flow.data() + std::size_t(y) * pitch + x * 8, 8);
                o.flow.push_back(half_to_float(texel[0]));
                o.flow.push_back(half_to_float(texel[1]));
            }
        const auto out = read_back(d(), target->texture.get(), pitch);
        // Copies w · 4 bytes of each row and leaves the padding out, so the result lines up with
        // what Scene::frame gives.
        for (UINT y = 0; y < h; ++y)
            o.output.insert(o.output.end(), out.begin() + std::ptrdiff_t(std::size_t(y) * pitch),
                            out.begin() + std::ptrdiff_t(std::size_t(y) * pitch + w * 4));
        return o;
    }
    // Not part of SetUp; the tests that draw call it first, before the pipeline is created.
    void programs() {
        auto made = gpu_.create_programs();
        ASSERT_TRUE(made) << made.error();
    }

    FgGpu gpu_;
};

struct Error {
    double mean = 0;         // per channel, 0..255
    double within_six = 0;   // share of channel values within 6/255
};
// Over the interior (a margin of 48 px, beyond the scene's edge effects).
Error compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w,
              std::uint32_t h) {
    double sum = 0;
    std::size_t n = 0, close = 0;
    // Written as y + 48 < h because h − 48 would wrap round for a small unsigned h. At a height of
    // 1080 the rows 48 to 1031 count. Both sides must be over 96, or nothing is counted and the
    // results are 0 / 0. Alpha is left out.
    for (std::uint32_t y = 48; y + 48 < h; ++y)
        for (std::uint32_t x = 48; x + 48 < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t i = (std::size_t(y) * w + x) * 4 + c;
                const int diff = std::abs(int(a[i]) - int(b[i]));
                sum += diff;
                close += diff <= 6;
                ++n;
            }
    return {sum / double(n), double(close) / double(n)};
}

} // namespace

TEST(FramegenDevice, HardwareAndWarpReportLevel11_1) {
    for (auto type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
        Com<ID3D11Device> device;
        D3D_FEATURE_LEVEL level{};
        // The runtime tries the levels in this order and reports the first one it can give, so
        // 11_0 in level would mean that 11_1 was not available.
        const D3D_FEATURE_LEVEL asked[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
        const HRESULT hr =
            D3D11CreateDevice(nullptr, type, nullptr, 0, asked, 2, D3D11_SDK_VERSION, device.put(), &level, nullptr);
        if (FAILED(hr)) GTEST_SKIP() << "no Direct3D 11 device here: " << std::hex << hr;
        EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1) << type;
    }
}

TEST_F(FramegenGpu, TheDeviceOfTheOutputAndEveryProgram) {
    EXPECT_EQ(d().device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0) << "only 11_0 was asked for";
    // Each entry point on its own: one broken program would fail them all.
    auto vs = fg::compile_framegen_shader("VS_Main", "vs_5_0");
    ASSERT_TRUE(vs) << vs.error();
    for (const char* name : fg::kProgramNames) {
        auto ps = fg::compile_framegen_shader(name, "ps_5_0");
        ASSERT_TRUE(ps) << name << ": " << ps.error();
        EXPECT_GT(ps->size(), 100u);
    }
    programs();
    // An entry point that does not exist must come back as an error with a text.
    auto none = fg::compile_framegen_shader("PS_Missing", "ps_5_0");
    ASSERT_FALSE(none);
    EXPECT_FALSE(none.error().empty());
}

// At 1920×1080 the levels are a quarter, an eighth and a sixteenth, rounded down: 135 / 2 gives
// 67. The 100×50 case shows the lower limits: the full height becomes 64, and the first level is
// 32 wide where a quarter would be 25.
TEST_F(FramegenGpu, TextureSetSizes) {
    struct Case {
        UINT w, h, full_w, full_h;
        std::array<std::pair<UINT, UINT>, 3> levels;
    } cases[] = {{1920, 1080, 1920, 1080, {{{480, 270}, {240, 135}, {120, 67}}}},
                 {100, 50, 100, 64, {{{32, 32}, {16, 16}, {8, 8}}}}};
    for (const auto& c : cases) {
        auto set = fg::create_flow_textures(d().device.get(), c.w, c.h);
        ASSERT_TRUE(set) << set.error();
        auto size = [](const fg::RenderTexture& t) {
            D3D11_TEXTURE2D_DESC desc{};
            t.texture->GetDesc(&desc);
            return std::pair{desc.Width, desc.Height};
        };
        EXPECT_EQ(size(set->full[1]), (std::pair{c.full_w, c.full_h}));
        for (int l = 0; l < 3; ++l)
            EXPECT_EQ(size(set->levels[1][l]), c.levels[l]) << c.w << " level " << l;
        // The coarse field has the size of the last level and the cleaned one that of the middle
        // level. At 1920×1080 that is 240×135, one vector for every 8×8 pixels.
        EXPECT_EQ(size(set->flow16), c.levels[2]);
        EXPECT_EQ(size(set->clean), c.levels[1]);
    }
}

TEST_F(FramegenGpu, ASmallCaptureIsCopiedIntoTheCornerOfItsSet) {
    ASSERT_TRUE(gpu_.create_texture_set(100, 50));
    std::vector<std::uint8_t> red(100 * 50 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4)
        red[i + 2] = red[i + 3] = 255;
    auto frame = gpu_.upload_frame(100, 50, red);
    ASSERT_TRUE(frame);
    gpu_.copy_frame(*frame);
    auto& set = *d().set;
    UINT pitch = 0;
    const auto pixels = read_back(d(), set.full[set.slot].texture.get(), pitch);
    // The last pixel of the capture, column 99 of row 49. Byte 2 of a BGRA pixel is red. Row 63,
    // checked next, is the last of the 64 rows in the set.
    EXPECT_EQ(pixels[std::size_t(49) * pitch + 99 * 4 + 2], 255);
    EXPECT_EQ(pixels[std::size_t(63) * pitch + 99 * 4 + 2], 0) << "below the capture the set stays empty";
}

TEST_F(FramegenGpu, IdenticalFramesGiveZeroVectorsAndTheFrameItself) {
    programs();
    const Scene scene(7);
    const auto o = run_chain(scene, 1920, 1080, 0, 0.5f);
    for (float v : o.flow)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(o.output, scene.frame(1920, 1080, 0));
}

TEST_F(FramegenGpu, APanIsFollowedAndTheInBetweenFrameLiesHalfWay) {
    programs();
    const Scene scene(11);
    const std::uint32_t w = 1920, h = 1080;
    const auto o = run_chain(scene, w, h, 24, 0.5f);
    std::size_t on_target = 0, n = 0;
    // The margin is 8 texels at the sides and 4 at top and bottom, which is 64 and 32 pixels. Near
    // the edge a shifted frame shows parts that the other one does not have.
    for (UINT y = 4; y + 4 < o.flow_h; ++y)
        for (UINT x = 8; x + 8 < o.flow_w; ++x) {
            const float vx = o.flow[(std::size_t(y) * o.flow_w + x) * 2];
            const float vy = o.flow[(std::size_t(y) * o.flow_w + x) * 2 + 1];
            // Vectors are in pixels of the full frame, so a pan of 24 must read (24, 0). Half a
            // pixel of error is allowed.
            on_target += std::hypot(vx - 24.0f, vy) <= 0.5f;
            ++n;
        }
    EXPECT_GE(double(on_target) / double(n), 0.80);
    // Half of the shift of 24, because the output was drawn at blend 0.5.
    const auto truth = scene.frame(w, h, 12);
    const auto e = compare(o.output, truth, w, h);
    EXPECT_LE(e.mean, 1.5) << e.within_six;
    EXPECT_GE(e.within_six, 0.95) << e.mean;
    // A plain blend of the two frames is far off: the test tells warping from blending.
    const auto a = scene.frame(w, h, 0), b = scene.frame(w, h, 24);
    std::vector<std::uint8_t> blend(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        blend[i] = std::uint8_t((int(a[i]) + int(b[i]) + 1) / 2);
    EXPECT_GT(compare(blend, truth, w, h).mean, 4 * e.mean);
}

TEST_F(FramegenGpu, AThirtyPixelPanIsReachedByTheFineSteps) {
    programs();
    const Scene scene(13);
    const auto o = run_chain(scene, 1920, 1080, 30, 0.5f);
    // The true frame is shifted by 15, half of 30. The limit is twice that of the 24-pixel pan.
    EXPECT_LE(compare(o.output, scene.frame(1920, 1080, 15), 1920, 1080).mean, 3.0);
}

TEST_F(FramegenGpu, TimestampQueriesMeasureThePasses) {
    programs();
    gpu_.create_timer();
    ASSERT_TRUE(gpu_.has_timer());
    const Scene scene(3);
    gpu_.begin_timing();
    run_chain(scene, 640, 360, 8, 0.5f);
    gpu_.end_timing();
    double ms = 0;
    // The GPU delivers timestamps some time after the work was sent, so this asks again until a
    // time arrives. 200 tries with 5 ms between them give up after about a second.
    for (int i = 0; i < 200 && ms == 0; ++i) {
        gpu_.collect_timings();
        ms = gpu_.take_timings().first;
        if (ms == 0) Sleep(5);
    }
    EXPECT_GT(ms, 0.0);
}

TEST_F(FramegenGpu, TheBadgeSitsInItsCornerWithBothRates) {
    programs();
    ASSERT_TRUE(gpu_.create_pipeline());
    const std::uint32_t w = 640, h = 360;
    ASSERT_TRUE(gpu_.create_texture_set(w, h));
    std::vector<std::uint8_t> black(std::size_t(w) * h * 4, 0);
    for (std::size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    gpu_.copy_frame(*gpu_.upload_frame(w, h, black));
    framegen::GpuFrameGenConfig c;
    c.sharpness = c.vibrance = c.shadow_lift = 0;
    c.hud_corner = 1;
    // Not const, because k[12] is cleared further down to draw the same frame without the badge.
    // The rates 58 and 116 are the two numbers looked for in the pixels.
    auto k = framegen::output_pass_constants(c, 0, {}, 58, 116, w, h, w, h);
    auto target = fg::create_render_texture(d().device.get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM, true);
    ASSERT_TRUE(target);
    auto& set = *d().set;
    // The previous frame and the vectors are null: at blend 0 only the current frame is drawn,
    // with the badge on top.
    d().draw_pass(target->rtv.get(), w, h, fg::SharpUpscale, set.full[set.slot].srv.get(), nullptr, nullptr, k);
    UINT pitch = 0;
    const auto out = read_back(d(), target->texture.get(), pitch);
    auto red = [&](int x, int y) { return int(out[std::size_t(y) * pitch + std::size_t(x) * 4 + 2]); };
    // A box of 125 × 51 at 16 px from the top right corner: 640 − 16 − 125 = 499.
    EXPECT_EQ(red(498, 41), 0) << "left of the box";
    EXPECT_NEAR(red(499, 41), 49, 2) << "its edge is lighter";
    EXPECT_NEAR(red(502, 41), 15, 2) << "inside the box";
    // The box covers the columns 499 to 623 and the rows 16 to 66, so 625 and 68 lie just outside
    // it. Row 41 is its middle.
    EXPECT_EQ(red(499 + 126, 41), 0) << "right of the box";
    EXPECT_EQ(red(560, 16 + 52), 0) << "below the box";
    // The row of 89 px starts at 499 + 18, 10 px below the top: "58" in grey, then
    // the arrow, then "116" in white.
    EXPECT_NEAR(red(517 + 5, 27), 173, 2) << "top of the 5";
    EXPECT_NEAR(red(517 + 9, 30), 15, 2) << "the 5 has no upper right";
    // The second number begins 53 px into the row, at 517 + 53 = 570, so this reads column 579.
    EXPECT_NEAR(red(517 + 53 + 9, 30), 245, 2) << "the first 1 of 116";
    EXPECT_NEAR(red(517 + 53 + 5, 30), 15, 2) << "a 1 has nothing in the middle";
    EXPECT_NEAR(red(517 + 23 + 8 + 2, 26 + 8), 140, 2) << "the arrow's shaft";
    // Without the badge the frame stays black there.
    k[12] = 0;
    d().draw_pass(target->rtv.get(), w, h, fg::SharpUpscalePlain, set.full[set.slot].srv.get(), nullptr, nullptr, k);
    // The same pixel read about 15 inside the box before, so 0 shows that the badge is gone and
    // not merely that the frame is black.
    EXPECT_EQ(read_back(d(), target->texture.get(), pitch)[std::size_t(41) * pitch + 502 * 4 + 2], 0);
}
