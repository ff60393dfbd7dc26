// The frame-generation worker on its real thread under wine: set-up, overlay,
// presenter, pacing and status, with a scripted frame source for a helper process's
// window; the capture's absence; a stop during the set-up.
#include <windows.h>

#include "framegen/gpu_framegen.hpp"
#include "framegen/worker.hpp"
#include "platform/framegen.hpp"
#include "platform/scripted_frames.hpp"
#include "platform/win32/framegen_d3d.hpp"
#include "win32/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace zz;
using namespace std::chrono_literals;

namespace {

// Ties a helper process to the window it shows. The handle arrives as decimal text on the child's
// first line: "shown 65792" gives 65792. A missing line or another first word leaves window null,
// so the tests assert it before use.
struct GameWindow {
    zz::testing::Child child{{"--child=framegen-window"}};
    HWND window = nullptr;
    GameWindow() {
        std::istringstream line(child.read_line());
        std::string word;
        unsigned long long handle = 0;
        line >> word >> handle;
        if (word == "shown") window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
    }
};

bool has_display() {
    platform::FgGpu gpu;
    return gpu.create_factory().has_value() && !gpu.list_outputs().empty();
}

// Builds the worker function for the engine with only the frame source replaced. Both lambdas
// capture by value because they are called after this function has returned.
framegen::FrameGenWorker scripted_worker(double fps, std::uint32_t w, std::uint32_t h) {
    framegen::WorkerOptions options;
    options.source = [=](platform::FgGpu& gpu, std::uintptr_t window)
        -> Result<std::unique_ptr<platform::FgFrameSource>> {
        platform::ScriptedFrames script;
        script.fps = fps;
        script.width = w;
        script.height = h;
        return platform::make_scripted_source(gpu, window, std::move(script));
    };
    return [options](framegen::SharedFrameGen& s, const std::atomic<bool>& r) {
        return framegen::run_framegen_worker(s, r, options);
    };
}

// One pixel of the X server's screen as Xvfb keeps it in its frame-buffer file (an
// XWD image: a big-endian header, the colour map, then the pixels in the server's
// order), as 0xRRGGBB. What wine shows of Direct3D presents is only seen there: GDI's
// copy of the screen never holds them.
std::optional<std::uint32_t> xvfb_pixel(int x, int y) {
    const char* path = std::getenv("ZZ_XVFB_SCREEN");
    if (!path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(100);
    if (!in.read(reinterpret_cast<char*>(head.data()), 100)) return std::nullopt;
    // Reads the i-th 32-bit word of the header, at byte 4 * i, highest byte first: 00 00 00 07
    // gives 7. Field 19, the last one used, ends inside the 100 bytes read.
    const auto field = [&](int i) {
        const unsigned char* p = head.data() + i * 4;
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    const std::uint32_t header = field(0), version = field(1), width = field(4), height = field(5);
    const std::uint32_t bits = field(11), line = field(12), colours = field(19);
    // The offset below holds only for four bytes per pixel. An x past the width would read padding
    // or the next row instead of failing, so it is refused here.
    if (version != 7 || bits != 32 || x < 0 || y < 0 || std::uint32_t(x) >= width || std::uint32_t(y) >= height)
        return std::nullopt;
    // Skips the header, 12 bytes for each colour-map entry, y rows of line bytes and x pixels.
    // With a 100-byte header, 256 colours and 2560-byte rows, pixel (250, 210) starts at 100 +
    // 3072 + 537600 + 1000 = 541772.
    in.seekg(std::streamoff(header) + std::streamoff(colours) * 12 + std::streamoff(y) * line + x * 4);
    unsigned char px[4]{};
    if (!in.read(reinterpret_cast<char*>(px), 4)) return std::nullopt;
    return std::uint32_t{px[2]} << 16 | std::uint32_t{px[1]} << 8 | px[0]; // little-endian BGRX
}

// Polls every 20 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts. A slow pred is not cut short and can overrun the limit.
template <class Pred> bool wait_until(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

} // namespace

TEST(FramegenWorker, GeneratesForAScriptedGameWindow) {
    if (!has_display()) GTEST_SKIP() << "no display adapter here (needs an X server under wine)";
    GameWindow game;
    ASSERT_NE(game.window, nullptr);
    ASSERT_EQ(GetForegroundWindow(), game.window);
    framegen::GpuFrameGenEngine engine(scripted_worker(30, 640, 360));
    framegen::GpuFrameGenConfig config;
    config.frame_gen_multiplier = 2;
    // The CPU rasteriser runs every branch of the badge for every pixel, which
    // triples the output passes; the badge has its own test.
    config.show_fps_hud = false;
    engine.start(config);
    framegen::GpuFrameGenStatus s;
    // The first periods start from the average's 60 FPS, and the CPU rasteriser
    // translates each program on its first draw (slow on a loaded machine); wait for
    // settled periods.
    const bool generating = wait_until(
        [&] {
            // A worker that has stopped ends the wait at once; the assertion on s.running then
            // shows its message without waiting out the 45 s. s keeps the last status read.
            s = engine.status();
            return !s.running || (s.fg_state == "generating" && s.captured_game_fps > 20);
        },
        45s);
    ASSERT_TRUE(s.running) << s.status_message;
    ASSERT_TRUE(generating) << s.fg_state << " " << s.status_message;
    std::this_thread::sleep_for(1100ms);
    s = engine.status();
    EXPECT_EQ(s.fg_state, "generating") << s.status_message;
    // Accepts 25.5 to 34.5 FPS for the 30 FPS script. The output rate only has to beat the
    // measured one; it is not held to the full 60 of the 2× multiplier.
    EXPECT_NEAR(s.captured_game_fps, 30, 4.5) << s.status_message;
    EXPECT_GT(s.output_display_fps, s.captured_game_fps) << s.status_message;
    EXPECT_EQ(s.monitor_hz, 144) << "wine reports a refresh rate of 0";
    EXPECT_GT(s.gpu_shader_ms, 0) << s.status_message;
    EXPECT_EQ(s.active_resolution, "640×360 → 640×360") << "a window smaller than the output is shown 1:1";
    EXPECT_TRUE(s.status_message.starts_with("2×: ")) << s.status_message;
    // The overlay lies over the game, and clicks reach the game beneath it.
    HWND overlay = FindWindowW(L"TindrelCoreDCompOverlayClass", nullptr);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(IsWindowVisible(overlay));
    RECT r{};
    GetWindowRect(overlay, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right - r.left, 640);
    // x = 400 lies between the overlay's edges at 100 and 740, so getting the game's handle means
    // the hit test went through the overlay.
    EXPECT_EQ(WindowFromPoint(POINT{400, 250}), game.window);
    const auto stopped = engine.stop();
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(FindWindowW(L"TindrelCoreDCompOverlayClass", nullptr), nullptr) << "the overlay goes with the worker";
}

TEST(FramegenWorker, ThePresenterFallsBackToTheWindowSwapChain) {
    if (!has_display()) GTEST_SKIP() << "no display adapter here";
    platform::FgGpu gpu;
    gpu.prepare_thread();
    ASSERT_TRUE(gpu.create_factory());
    const auto outputs = gpu.list_outputs();
    gpu.choose_output(0);
    ASSERT_TRUE(gpu.create_device());
    auto overlay = gpu.create_overlay({0, 0, 320, 200});
    ASSERT_TRUE(overlay) << overlay.error();
    EXPECT_FALSE(gpu.composition()) << "wine has no composition swap chains";
    EXPECT_TRUE(gpu.tearing_supported());
    HWND window = reinterpret_cast<HWND>(gpu.overlay_window());
    EXPECT_FALSE(IsWindowVisible(window)) << "hidden until the first frame";
    const auto ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TRANSPARENT);
    EXPECT_TRUE(ex & WS_EX_LAYERED);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    BYTE alpha = 0;
    DWORD flags = 0;
    // This call fails for a layered window whose attributes were never set, so success shows that
    // they were; 255 is fully opaque.
    ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) << "the layered window is shown";
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(10, 10)), HTTRANSPARENT);
    // The rectangle gives left, top, right and bottom, so the window becomes 400 by 300. That
    // differs from the 320 by 200 at creation, so a back buffer left alone would be noticed.
    ASSERT_TRUE(gpu.place_overlay({50, 60, 450, 360}));
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, 400);
    D3D11_TEXTURE2D_DESC back{};
    gpu.impl().back_buffer->GetDesc(&back);
    EXPECT_EQ(back.Width, 400u) << "the swap chain follows the window";
    EXPECT_EQ(back.Height, 300u);

    // A frame presented through the window swap chain reaches the screen: the layered
    // window would stay black without its attributes.
    if (!std::getenv("ZZ_XVFB_SCREEN")) GTEST_SKIP() << "the X server's frame buffer is not given (ZZ_XVFB_SCREEN)";
    gpu.show_overlay();
    auto& d3d = gpu.impl();
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    std::optional<std::uint32_t> seen;
    const bool shown = wait_until(
        [&] {
            // Each round draws and presents again before it reads the screen, so a frame that has
            // not arrived yet only costs another round.
            d3d.context->ClearRenderTargetView(d3d.back_rtv.get(), magenta);
            d3d.swap_chain->Present(0, 0);
            gpu.pump_messages();
            // (250, 210) is the centre of the overlay: (50 + 450) / 2 and (60 + 360) / 2. An
            // unreadable file gives an empty optional, which never equals the colour, so the
            // polling goes on until the limit.
            seen = xvfb_pixel(250, 210);
            return seen == 0xFF00FFu;
        },
        5s);
    ASSERT_TRUE(seen.has_value()) << "the frame buffer file reads";
    EXPECT_TRUE(shown) << std::hex << "the screen under the overlay holds 0x" << *seen;
    // Outside the overlay the desktop shows.
    EXPECT_NE(xvfb_pixel(40, 40), std::optional<std::uint32_t>(0xFF00FFu));
}

TEST(FramegenWorker, WithoutTheWindowCaptureItWaitsAndRetries) {
    if (!has_display()) GTEST_SKIP() << "no display adapter here";
    GameWindow game;
    ASSERT_NE(game.window, nullptr);
    {
        // Shows first that the capture itself fails, and at which step, on a GPU object that is
        // gone before the engine starts. Without this the waiting state below could have another
        // cause.
        platform::FgGpu gpu;
        gpu.prepare_thread();
        ASSERT_TRUE(gpu.create_factory());
        gpu.list_outputs();
        gpu.choose_output(0);
        ASSERT_TRUE(gpu.create_device());
        auto capture = platform::create_window_capture(gpu, reinterpret_cast<std::uintptr_t>(game.window));
        ASSERT_FALSE(capture);
        EXPECT_TRUE(capture.error().starts_with("CreateDirect3D11DeviceFromDXGIDevice: ")) << capture.error();
    }
    framegen::GpuFrameGenEngine engine;
    engine.start({});
    std::this_thread::sleep_for(1500ms);
    const auto s = engine.status();
    EXPECT_TRUE(s.running) << s.status_message;
    EXPECT_EQ(s.fg_state, "waiting");
    // A missing capture is a state to wait in, not an error. The text after << is only evaluated
    // when the check fails, so an empty last_error is not dereferenced.
    EXPECT_FALSE(s.last_error) << *s.last_error;
    EXPECT_TRUE(s.status_message.starts_with("DirectComposition WGC Bereit (")) << s.status_message;
    engine.stop();
}

TEST(FramegenWorker, AStopDuringTheSetUpWaitsForOneStepOnly) {
    if (!has_display()) GTEST_SKIP() << "no display adapter here";
    // Runs one worker from start to join and returns two spans: start to stop request, and stop
    // request to thread end. Without stop_after the request waits for the first
    // "DirectComposition" status, so the first span measures the set-up. The thread uses the
    // locals shared and running, so the join must come before the return.
    auto run = [](std::optional<std::chrono::milliseconds> stop_after) {
        framegen::SharedFrameGen shared;
        std::atomic<bool> running{true};
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point stop_at{};
        std::thread worker([&] { (void)framegen::run_framegen_worker(shared, running); });
        if (stop_after) {
            std::this_thread::sleep_for(*stop_after);
        } else {
            wait_until(
                [&] {
                    std::lock_guard lock(shared.mutex);
                    return shared.state.status_message.starts_with("DirectComposition");
                },
                20s);
        }
        stop_at = std::chrono::steady_clock::now();
        running.store(false);
        worker.join();
        const auto end = std::chrono::steady_clock::now();
        return std::pair{stop_at - start, end - stop_at};
    };
    const auto [setup, after_full] = run(std::nullopt);
    const auto [issued, after_stop] = run(50ms);
    (void)after_full;
    (void)issued;
    // The bound is relative to a full set-up timed on the same machine: if that took 800 ms, the
    // stopped worker must end in under 400 ms.
    EXPECT_LT(std::chrono::duration<double>(after_stop).count() * 2, std::chrono::duration<double>(setup).count())
        << "set-up " << std::chrono::duration<double, std::milli>(setup).count() << " ms, stop took "
        << std::chrono::duration<double, std::milli>(after_stop).count() << " ms";
}
