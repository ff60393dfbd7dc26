// The pacing state machine with a held clock and scripted frame arrivals.
#include "framegen/pacing.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace zz;
using namespace zz::framegen;
using namespace std::chrono_literals;
using platform::ScreenRect;

namespace {

constexpr std::uintptr_t kGame = 0x500;

struct Present {
    Clock::time_point at;
    float blend;
    bool synthesized;
};

// Stands in for the devices, the windows and the clock. Time moves only inside sleep_for, yield
// and wait_for_frame, which all go through advance_to, so a run depends on the scripted arrivals
// and not on the speed of the machine.
class FakeIo final : public PacerIo {
  public:
    // Starting 100 s past the epoch keeps scripted times apart from the default time point, which
    // frames() reads as "no start given".
    Clock::time_point start = Clock::time_point{} + 100s;
    Clock::time_point clock = start;
    std::deque<Clock::time_point> arrivals;
    platform::FrameSignal signal;
    GpuFrameGenConfig config;
    std::optional<platform::FgWindowInfo> foreground;
    std::uint32_t content_w = 2560, content_h = 1440;
    bool capture_open = false;
    int captures_opened = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> set;
    std::vector<Present> presents;
    // Counts down: this many of the next presents fail, and those after them succeed again.
    int failing_presents = 0;
    bool visible = false;
    ScreenRect overlay_rect;
    // Holds only the latest write of a kind, while periods keeps the whole history of the period
    // writes.
    std::map<StatusWrite::Kind, StatusWrite> writes;
    std::vector<StatusWrite> periods;
    std::optional<double> traced_fps;

    FakeIo() { config.enabled = true; }

    // Frames at a steady rate from now for a while.
    void frames(double fps, std::chrono::milliseconds span, Clock::time_point from = {}) {
        // Without a start, new frames continue after the last queued arrival, or from the clock
        // when none is queued. A test that changes the rate at once must therefore clear arrivals
        // first.
        auto t = from == Clock::time_point{} ? (arrivals.empty() ? clock : arrivals.back()) : from;
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        const auto end = t + span;
        // The first frame comes one period after the start and the end is included: 40 FPS over
        // 100 ms gives arrivals at 25, 50, 75 and 100 ms.
        for (t += period; t <= end; t += period)
            arrivals.push_back(t);
    }
    void game_window(ScreenRect client, std::string cls = "UnrealWindow") {
        platform::FgWindowInfo w;
        w.handle = kGame;
        w.pid = 4242;
        w.class_name = std::move(cls);
        w.client = client;
        w.window_rect = client;
        foreground = w;
    }
    // Delivers the arrivals that are due, in queue order, and then moves the clock to the target.
    // Arrivals that fall due while the capture is closed are dropped, not kept for the next open.
    void advance_to(Clock::time_point to) {
        while (!arrivals.empty() && arrivals.front() <= to) {
            // The clock steps to the arrival before the signal is raised, so the signal gets the
            // frame's own time and not the end of the sleep. The maximum keeps time from running
            // backwards when an arrival lies in the past.
            clock = std::max(clock, arrivals.front());
            arrivals.pop_front();
            if (capture_open)
                signal.on_frame_arrived(std::uint64_t(
                    std::chrono::duration_cast<std::chrono::microseconds>(clock - start).count()));
        }
        clock = std::max(clock, to);
    }

    Clock::time_point now() override { return clock; }
    void sleep_for(std::chrono::microseconds d) override { advance_to(clock + d); }
    // A yield has to cost some time, or a loop that spins until a due time would never end on a
    // held clock.
    void yield() override { advance_to(clock + 50us); }
    void pump_messages() override {}
    GpuFrameGenConfig read_config() override { return config; }
    std::optional<platform::FgWindowInfo> foreground_window() override { return foreground; }
    bool open_capture(std::uintptr_t) override {
        capture_open = true;
        ++captures_opened;
        return true;
    }
    void close_capture() override { capture_open = false; }
    bool frame_ready() override { return capture_open && signal.frame_ready(); }
    // Ends at the next arrival or at the timeout, whichever comes first. With the capture closed,
    // an arrival inside the timeout is used up and the call returns false early.
    bool wait_for_frame(std::chrono::microseconds timeout) override {
        if (frame_ready()) return true;
        const auto until = clock + timeout;
        if (!arrivals.empty() && arrivals.front() <= until)
            advance_to(arrivals.front());
        else
            advance_to(until);
        return frame_ready();
    }
    std::optional<ArrivedFrame> take_frame() override {
        // The capture is tested first, so a closed capture does not consume the ready flag.
        if (!capture_open || !signal.take_ready()) return std::nullopt;
        return ArrivedFrame{content_w, content_h, content_w, content_h};
    }
    void release_frame() override {}
    std::uint64_t average_interval_us() override { return signal.average_interval_us(); }
    std::uint32_t window_pid(std::uintptr_t) override { return 4242; }
    bool has_texture_set() override { return set.has_value(); }
    std::pair<std::uint32_t, std::uint32_t> texture_set_size() override { return set.value_or(std::pair{0u, 0u}); }
    bool create_texture_set(std::uint32_t w, std::uint32_t h) override {
        // The stored size is what fg_set_sizes makes of the request, so the pacer reads back the
        // adjusted size and not necessarily the one it asked for.
        const auto s = platform::fg_set_sizes(w, h);
        set = {s.width, s.height};
        return true;
    }
    void copy_frame() override {}
    void compute_optical_flow(const platform::FgConstants&) override {}
    Result<void> present(const platform::FgConstants& c, bool synthesize) override {
        // A failing present returns before it is recorded, so presents holds only pictures that
        // reached the screen.
        if (failing_presents > 0) {
            --failing_presents;
            return fail(std::string("DXGI_ERROR_DEVICE_REMOVED"));
        }
        // Element 2 of the constants is the blend position: 0 stands for the real frame, 0.333 for
        // an in-between a third of the way.
        presents.push_back({clock, c[2], synthesize});
        return {};
    }
    void begin_timing() override {}
    void end_timing() override {}
    void collect_timings() override {}
    std::optional<double> take_gpu_ms(std::uint32_t) override { return 2.5; }
    void show_overlay() override { visible = true; }
    void hide_overlay() override { visible = false; }
    bool place_overlay(const ScreenRect& r) override {
        overlay_rect = r;
        return true;
    }
    platform::FgWindowGeometry window_geometry(std::uintptr_t) override {
        platform::FgWindowGeometry g;
        // Frame and client are the same rectangle, so the simulated window has no border or title
        // bar to crop away.
        if (foreground) g.frame = g.client = foreground->client;
        return g;
    }
    std::uintptr_t overlay_window() override { return 0x900; }
    std::optional<double> game_fps(std::uint32_t) override { return traced_fps; }
    void write_status(const StatusWrite& w) override {
        writes[w.kind] = w;
        if (w.kind == StatusWrite::Kind::period) periods.push_back(w);
    }
};

constexpr ScreenRect kOutput{0, 0, 2560, 1440};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Couples a pacer to its own FakeIo, with a game window that covers the output. The pacer works on
// io, so io is declared first and is destroyed last.
struct Rig {
    FakeIo io;
    std::optional<FramePacer> pacer;
    explicit Rig(double hz = 144, GpuFrameGenConfig config = {}) {
        config.enabled = true;
        io.config = config;
        io.game_window(kOutput);
        // The same settings go to the pacer directly and to io.config; a test changes them later
        // through io.config, which read_config returns.
        pacer.emplace(io, pacing_constants(hz), kOutput, 1, config);
    }
    Result<void> run_until(Clock::time_point end) {
        // The end is checked only between iterations, so the last one may carry the clock past it.
        // An error from the pacer is passed on, while a leave ends the run as a success.
        while (io.clock < end) {
            auto step = pacer->iterate();
            if (!step) return fail(step.error());
            if (*step == FramePacer::Step::leave) break;
        }
        return {};
    }
    Result<void> run_for(std::chrono::milliseconds d) { return run_until(io.clock + d); }
    // Gives the state of the latest finished period, so it lags behind what the pacer is doing
    // now; "-" means that no period has been written yet.
    std::string state() const {
        return io.periods.empty() ? std::string("-") : io.periods.back().fg_state;
    }
};

} // namespace

TEST(PacingConstants, FollowTheRefreshRate) {
    const auto k = pacing_constants(144);
    EXPECT_NEAR(k.refresh_period_ms, 6.94, 0.005);
    EXPECT_NEAR(k.min_generation_interval_ms, 10.07, 0.005);
    // This is the reciprocal of the shortest interval worth generating for: 1000 / 10.07 = 99.3.
    EXPECT_NEAR(k.generate_below_fps, 99.3, 0.05);
    EXPECT_NEAR(k.triple_threshold_ms, 17.0, 0.05);
    EXPECT_NEAR(k.min_step_ms, 6.11, 0.005);
    // The ratio seen at 144 Hz would give about 4.83 ms and 207 FPS here. The expected 181.8 FPS
    // corresponds to 5.5 ms instead, so the interval does not shrink in proportion at high refresh
    // rates.
    EXPECT_DOUBLE_EQ(pacing_constants(300).generate_below_fps, 181.8181818181818);
    // Missing or implausible rates fall back to 144, and a plausible one such as 59.94 is kept
    // unrounded.
    for (std::optional<double> reported : {std::optional<double>(25), std::optional<double>(700),
                                           std::optional<double>(0), std::optional<double>()})
        EXPECT_EQ(usable_refresh_hz(reported), 144);
    EXPECT_EQ(usable_refresh_hz(59.94), 59.94);
}

TEST(PacingChoice, OutputsAndGameWindows) {
    const std::vector<platform::FgOutput> outputs{{"\\\\.\\DISPLAY2", {-1920, 0, 0, 1080}},
                                                  {"\\\\.\\DISPLAY1", {0, 0, 2560, 1440}}};
    // Index 0 and the out-of-range 5 both give the output that starts at the desktop origin, here
    // the second in the list. If none starts there, the first is taken, as in the last of these
    // checks.
    EXPECT_EQ(choose_output(outputs, 0), 1u);
    EXPECT_EQ(choose_output(outputs, 5), 1u);
    EXPECT_EQ(choose_output(outputs, 1), 1u);
    EXPECT_EQ(choose_output({{"a", {10, 0, 20, 20}}, {"b", {20, 0, 30, 20}}}, 0), 0u);

    platform::FgWindowInfo w{kGame, 4242, "UnrealWindow", false, ScreenRect{0, 0, 1280, 720},
                             ScreenRect{0, 0, 1280, 720}};
    EXPECT_TRUE(qualifies_as_game_window(w, 0x900, 1, kOutput));
    // Changes one property of a qualifying window at a time, so a refusal can be put down to that
    // property alone.
    auto with = [&](auto change) {
        auto c = w;
        change(c);
        return qualifies_as_game_window(c, 0x900, 1, kOutput);
    };
    EXPECT_FALSE(with([](auto& c) { c.class_name = "Progman"; }));
    EXPECT_FALSE(with([](auto& c) { c.class_name = "Windows.UI.Core.CoreWindow"; }));
    EXPECT_FALSE(with([](auto& c) { c.pid = 1; })) << "the program's own windows are never followed";
    EXPECT_FALSE(with([](auto& c) { c.handle = 0x900; }));
    EXPECT_FALSE(with([](auto& c) { c.minimized = true; }));
    EXPECT_FALSE(with([](auto& c) { c.client = ScreenRect{0, 0, 639, 720}; }));
    EXPECT_FALSE(with([](auto& c) { c.client.reset(); }));
    EXPECT_TRUE(with([](auto& c) { c.window_rect.reset(); }));
    // The centre decides which output a window belongs to: (2000 + 3200) / 2 = 2600 lies beyond
    // the right edge at 2560, although part of the window is still on the output.
    EXPECT_FALSE(with([](auto& c) { c.window_rect = ScreenRect{2000, 0, 3200, 720}; })) << "centre 2600";
    EXPECT_TRUE(with([](auto& c) { c.class_name = "Chrome_WidgetWin_1"; })) << "a browser is followed";
}

TEST(CaptureCrop, SelectsTheClientAreaInsideTheCapturedImage) {
    platform::FgWindowGeometry full{ScreenRect{0, 0, 2560, 1440}, ScreenRect{0, 0, 2560, 1440}};
    auto c = compute_capture_crop(full, 2560, 1440, 2560, 1440);
    EXPECT_FLOAT_EQ(c.origin_u, 0);
    EXPECT_FLOAT_EQ(c.size_u, 1);
    EXPECT_FLOAT_EQ(c.size_v, 1);
    platform::FgWindowGeometry windowed{ScreenRect{100, 100, 1382, 852}, ScreenRect{101, 131, 1381, 851}};
    c = compute_capture_crop(windowed, 1282, 752, 1282, 752);
    // The client starts 1 pixel right of and 31 below the frame's corner, in an image of 1282×752:
    // 1 / 1282 = 0.00078 and 31 / 752 = 0.0412. The sizes follow the same way, 720 / 752 = 0.9574.
    EXPECT_NEAR(c.origin_u, 0.00078, 1e-5);
    EXPECT_NEAR(c.origin_v, 0.0412, 1e-4);
    EXPECT_NEAR(c.size_u, 0.998, 1e-3);
    EXPECT_NEAR(c.size_v, 0.9574, 1e-4);
    platform::FgWindowGeometry tiny{ScreenRect{0, 0, 300, 200}, ScreenRect{0, 0, 300, 200}};
    // The texture is larger than its content, and coordinates are relative to the texture: 300 /
    // 400 = 0.75. Dividing by the content width would give 1 and sample the unused margin.
    c = compute_capture_crop(tiny, 400, 300, 300, 200);
    EXPECT_FLOAT_EQ(c.size_u, 0.75f);
    EXPECT_FLOAT_EQ(c.origin_u, 0);
}

TEST(PassConstants, ClampTheBadgeAndSwitchSynthesisByMode) {
    GpuFrameGenConfig c;
    c.hud_corner = 7;
    c.hud_scale = 0.5f;
    auto k = output_pass_constants(c, 0.5f, {}, 60, 120, 1920, 1080, 1920, 1080);
    // Values out of range are limited, not refused: corner 7 becomes 3, scale 0.5 becomes 0.75,
    // and scale 3 below becomes 2.
    EXPECT_EQ(k[20], 3);
    EXPECT_EQ(k[21], 0.75f);
    EXPECT_EQ(k[13], 1);
    c.hud_scale = 3;
    c.frame_gen_2x = false;
    k = output_pass_constants(c, 0.5f, {}, 60, 120, 1920, 1080, 1920, 1080);
    EXPECT_EQ(k[21], 2.0f);
    EXPECT_EQ(k[13], 0) << "without 2x every present sharpens the real frame";
    EXPECT_EQ(k[22], 0);
}

// At 40 FPS a frame lasts 25 ms, above the 17.0 ms needed for tripling at 144 Hz, and a third of
// it, 8.33 ms, is longer than the smallest step of 6.11 ms.
TEST(Pacing, FortyFpsWithMultiplierThreeStepsAThirdOfTheInterval) {
    GpuFrameGenConfig c;
    c.frame_gen_multiplier = 3;
    Rig rig(144, c);
    rig.io.frames(40, 3000ms);
    ASSERT_TRUE(rig.run_for(2500ms));
    // Right after a real frame: one in-between now, two scheduled.
    while (rig.pacer->schedule().size() != 2)
        ASSERT_TRUE(rig.pacer->iterate());
    const auto& p = rig.io.presents.back();
    EXPECT_NEAR(p.blend, 0.333f, 1e-6);
    EXPECT_TRUE(p.synthesized);
    const auto& s = rig.pacer->schedule();
    EXPECT_NEAR(s[0].blend_t, 0.667f, 1e-6);
    EXPECT_NEAR(ms(s[0].due - p.at), 8.33, 0.1);
    // The real frame comes last, two thirds of an interval after its arrival, because the
    // in-betweens lead from the previous frame up to it.
    EXPECT_EQ(s[1].blend_t, 0.0f);
    EXPECT_NEAR(ms(s[1].due - p.at), 16.67, 0.2);
    EXPECT_EQ(rig.state(), "generating");
    EXPECT_NEAR(rig.io.periods.back().captured_game_fps, 40, 1.5);
    EXPECT_NEAR(rig.io.periods.back().output_display_fps, 120, 4);
    EXPECT_TRUE(rig.io.periods.back().status_message.starts_with("3×: 40 → 1")) << rig.io.periods.back().status_message;
}

// A new frame replaces the schedule of the one before it. The real frame still waiting is shown
// first, so it is not lost, and then the first in-between towards the new frame.
TEST(Pacing, ARealFrameArrivingEarlyIsPresentedAtOnce) {
    GpuFrameGenConfig c;
    c.frame_gen_multiplier = 3;
    Rig rig(144, c);
    rig.io.frames(40, 2000ms);
    ASSERT_TRUE(rig.run_for(1990ms));
    while (rig.pacer->schedule().size() != 2)
        ASSERT_TRUE(rig.pacer->iterate());
    const auto t = rig.io.clock;
    // The steady arrivals are replaced by a single one after 3 ms, well before the 0.667 picture
    // is due at 8.33 ms.
    rig.io.arrivals.clear();
    rig.io.arrivals.push_back(t + 3ms);
    const auto before = rig.io.presents.size();
    ASSERT_TRUE(rig.run_until(t + 4ms));
    ASSERT_GE(rig.io.presents.size(), before + 2);
    EXPECT_EQ(rig.io.presents[before].blend, 0.0f) << "the waiting real frame, not the 0.667";
    EXPECT_EQ(rig.io.presents[before].at, t + 3ms);
    EXPECT_NEAR(rig.io.presents[before + 1].blend, 0.333f, 1e-6);
    EXPECT_EQ(rig.pacer->schedule().size(), 2u);
}

TEST(Pacing, AFastGameIsShownUnchangedThenPaused) {
    Rig rig;
    // 200 FPS means 5 ms per frame, below the 10.07 ms from which generating pays at 144 Hz.
    rig.io.frames(200, 5000ms);
    ASSERT_TRUE(rig.run_for(1100ms));
    EXPECT_TRUE(rig.io.visible);
    EXPECT_EQ(rig.state(), "game_fast");
    // Once the average has left its 60 FPS start, every frame is shown unchanged.
    const auto settled = rig.io.clock - 500ms;
    for (const auto& p : rig.io.presents)
        if (p.at > settled) {
            ASSERT_FALSE(p.synthesized);
        }
    // The first period still generated while the average came down from 60 FPS;
    // two periods without generation follow.
    ASSERT_TRUE(rig.run_for(1000ms));
    EXPECT_EQ(rig.state(), "game_fast");
    EXPECT_TRUE(rig.io.visible);
    ASSERT_TRUE(rig.run_for(1000ms));
    EXPECT_EQ(rig.state(), "paused");
    EXPECT_FALSE(rig.io.visible);
    EXPECT_TRUE(rig.pacer->paused());
    const auto presents = rig.io.presents.size();
    ASSERT_TRUE(rig.run_for(1200ms));
    EXPECT_EQ(rig.io.presents.size(), presents) << "nothing is presented while paused";
    // Drops the rest of the fast frames; otherwise the 50 FPS ones would queue up behind them.
    rig.io.arrivals.clear();
    EXPECT_EQ(rig.io.writes[StatusWrite::Kind::paused_period].fg_state, "paused");
    // Nothing is presented while paused, so the reported output rate is the monitor's and not a
    // count of presents.
    EXPECT_NEAR(rig.io.writes[StatusWrite::Kind::paused_period].output_display_fps, 144, 0.01);
    // The game slows down: generation resumes and the overlay comes back.
    rig.io.frames(50, 3000ms);
    ASSERT_TRUE(rig.run_for(2500ms));
    EXPECT_FALSE(rig.pacer->paused());
    EXPECT_TRUE(rig.io.visible);
    EXPECT_EQ(rig.state(), "generating");
}

// An interval of 66.7 ms must count as a frame and not as a pause, or the average would stay near
// its start and the pacer would generate.
TEST(Pacing, FifteenFpsCountsAndIsTooSlowToGenerate) {
    Rig rig;
    rig.io.frames(15, 5000ms);
    ASSERT_TRUE(rig.run_for(4000ms));
    EXPECT_NEAR(double(rig.io.signal.average_interval_us()), 66'667, 1'500);
    EXPECT_EQ(rig.state(), "game_slow");
    for (const auto& p : rig.io.presents)
        if (p.at > rig.io.start + 2s) {
            ASSERT_FALSE(p.synthesized);
        }
}

// 72 FPS is exactly half of 144 Hz. One or two matching periods are not enough for the suspicion,
// and it does not stop the generation.
TEST(Pacing, SeventyTwoFpsOnA144HzMonitorIsSuspectedOfVsyncOnTheThirdPeriod) {
    Rig rig;
    rig.io.frames(72, 5000ms);
    ASSERT_TRUE(rig.run_for(4500ms));
    ASSERT_GE(rig.io.periods.size(), 4u);
    EXPECT_FALSE(rig.io.periods[0].vsync_suspect);
    EXPECT_FALSE(rig.io.periods[1].vsync_suspect);
    EXPECT_TRUE(rig.io.periods[2].vsync_suspect);
    EXPECT_EQ(rig.io.periods[2].fg_state, "generating");
}

TEST(Pacing, ASmallWindowIsShownWhereItIsUnlessUpscalingIsAsked) {
    for (bool upscale : {false, true}) {
        GpuFrameGenConfig c;
        c.frame_gen_2x = false;
        c.upscale_active_window = upscale;
        Rig rig(144, c);
        const ScreenRect client{200, 100, 1480, 820};
        rig.io.game_window(client);
        // The captured content has to shrink with the window, since FakeIo otherwise delivers
        // frames as large as the output.
        rig.io.content_w = 1280;
        rig.io.content_h = 720;
        rig.io.frames(200, 3500ms);
        ASSERT_TRUE(rig.run_for(3000ms));
        EXPECT_EQ(rig.state(), "off") << "never paused: the game does not cover the output";
        const auto& last = rig.io.periods.back();
        if (upscale) {
            EXPECT_TRUE(last.status_message.starts_with("Hochskalieren: ")) << last.status_message;
            // Only place_overlay writes this rectangle, so a right edge of 0 shows that the
            // overlay was never moved; a placement over the output would have left 2560.
            EXPECT_EQ(rig.io.overlay_rect.right, 0) << "the overlay stays over the whole output";
            EXPECT_EQ(last.active_resolution, "1280×720 → 2560×1440");
        } else {
            EXPECT_TRUE(last.status_message.starts_with("Nachschärfen: ")) << last.status_message;
            EXPECT_EQ(rig.io.overlay_rect.left, 200);
            EXPECT_EQ(rig.io.overlay_rect.bottom, 820);
            EXPECT_EQ(last.active_resolution, "1280×720 → 1280×720");
        }
    }
}

TEST(Pacing, AltTabToTheDesktopHidesTheOverlayAndWaits) {
    Rig rig;
    rig.io.frames(60, 3000ms);
    ASSERT_TRUE(rig.run_for(1500ms));
    ASSERT_TRUE(rig.io.visible);
    // Handle and process stay the same; the desktop's class name alone makes the window unfit to
    // follow.
    rig.io.game_window(kOutput, "Progman");
    const auto t = rig.io.clock;
    // The limit of one second on the held clock keeps the test from looping forever if the overlay
    // stays up.
    while (rig.io.visible && rig.io.clock < t + 1s)
        ASSERT_TRUE(rig.pacer->iterate());
    const auto hidden_after = std::chrono::duration<double, std::milli>(rig.io.clock - t).count();
    // The lower bound demands a grace time, so that a short loss of the foreground does not make
    // the overlay flicker.
    EXPECT_GE(hidden_after, 150);
    EXPECT_LE(hidden_after, 420);
    EXPECT_EQ(rig.io.writes[StatusWrite::Kind::waiting].fg_state, "waiting");
    EXPECT_FALSE(rig.io.capture_open);
    // An entry left in the schedule could be presented later over another window.
    EXPECT_TRUE(rig.pacer->schedule().empty());
}

TEST(Pacing, AStalledWindowLosesItsPictureAndTheNextFrameBringsItBack) {
    Rig rig;
    rig.io.frames(60, 1500ms);
    ASSERT_TRUE(rig.run_for(1500ms));
    ASSERT_TRUE(rig.io.visible);
    const auto last_frame = rig.io.presents.back().at;
    // The arrivals have run out by now, so from here time passes without a new frame.
    ASSERT_TRUE(rig.run_for(450ms));
    EXPECT_TRUE(rig.io.visible) << "still within the half second";
    ASSERT_TRUE(rig.run_for(200ms));
    EXPECT_FALSE(rig.io.visible);
    EXPECT_TRUE(rig.pacer->schedule().empty());
    EXPECT_GE(rig.io.clock - last_frame, 500ms);
    rig.io.frames(60, 100ms);
    const auto presents = rig.io.presents.size();
    // The new frames start from the current clock, the first after 16.7 ms, so 40 ms has room for
    // two of them.
    ASSERT_TRUE(rig.run_for(40ms));
    EXPECT_TRUE(rig.io.visible);
    ASSERT_GT(rig.io.presents.size(), presents);
    // Blending with the frame from before the stall would mix pictures more than half a second
    // apart.
    EXPECT_FALSE(rig.io.presents[presents].synthesized) << "no previous frame after the stall";
}

TEST(Pacing, AFailedPresentEndsTheWorkerAndHidesTheOverlay) {
    Rig rig;
    rig.io.frames(60, 2000ms);
    ASSERT_TRUE(rig.run_for(500ms));
    ASSERT_TRUE(rig.io.visible);
    // Only the next present fails, so the error must end the run at once; a pacer that tried again
    // would succeed and hide it.
    rig.io.failing_presents = 1;
    const auto ended = rig.run_for(500ms);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "GPU-Gerät nicht mehr verfügbar: DXGI_ERROR_DEVICE_REMOVED");
    EXPECT_FALSE(rig.io.visible);
}

TEST(Pacing, LeavesWhenTheSettingsAreDisabled) {
    Rig rig;
    rig.io.frames(60, 500ms);
    ASSERT_TRUE(rig.run_for(200ms));
    rig.io.config.enabled = false;
    auto step = FramePacer::Step::go_on;
    // The change may be noticed some iterations later, so the loop allows for that, but its limit
    // turns a pacer that never leaves into a failure.
    for (int i = 0; i < 1000 && step == FramePacer::Step::go_on; ++i)
        step = *rig.pacer->iterate();
    EXPECT_EQ(step, FramePacer::Step::leave);
}
