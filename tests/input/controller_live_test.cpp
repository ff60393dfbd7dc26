/*
 * Checks how report times become rate, jitter and drift figures, and how the live engine joins
 * those figures to a device list. The statistics tests feed invented time points straight into
 * record_report, so they need no thread and no waiting. Two engine tests place replayed statistics
 * in the shared state under its mutex and read the merged result back through the engine. The last
 * test lets a real worker thread measure a simulated pad.
 */
#include "input/controller_live.hpp"

#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace zz;
using namespace zz::input;
using namespace std::chrono_literals;

namespace {

const LiveClock::time_point t0 = LiveClock::time_point() + 1000s;

// Reports at the given intervals; returns the stats after the last one.
ControllerLiveStats replay(const std::vector<std::chrono::microseconds>& gaps, ControllerValues v = {}) {
    // The first report only sets the starting point, so n gaps give n + 1 reports and n intervals.
    ControllerLiveStats s;
    auto t = t0;
    s.record_report(t, v);
    for (auto g : gaps) {
        t += g;
        s.record_report(t, v);
    }
    return s;
}

// The total span decides which limit trims the window: 3000 gaps of 125 µs cover 375 ms, inside
// the 400 ms age limit, so the count limit of 1200 is the one tested.
std::vector<std::chrono::microseconds> repeat(std::chrono::microseconds gap, std::size_t n) {
    return std::vector<std::chrono::microseconds>(n, gap);
}

TEST(ControllerLiveStats, RatesFromRecordedTimings) {
    auto ms1 = replay(repeat(1ms, 400));
    EXPECT_EQ(ms1.live_hz, 1000u);
    EXPECT_FLOAT_EQ(ms1.mean_interval_ms, 1.0f);
    EXPECT_FLOAT_EQ(ms1.jitter_ms, 0.0f);

    EXPECT_EQ(replay(repeat(125us, 1000)).live_hz, 8000u);
    // Too short to be a report interval: nothing is counted.
    const auto fast = replay(repeat(30us, 100));
    EXPECT_EQ(fast.window_size(), 0u);
    EXPECT_EQ(fast.live_hz, 0u);

    // A gap of 150 ms is dropped; the intervals before it age out after 400 ms.
    auto gaps = repeat(1ms, 50);
    gaps.push_back(150ms);
    auto s = replay(gaps);
    EXPECT_EQ(s.window_size(), 50u);
    EXPECT_EQ(s.live_hz, 1000u);
    // The old intervals ended 1 to 50 ms after t0 and this report comes at 50 + 150 + 300 = 500
    // ms, so the newest is 450 ms old. That holds only if the dropped 150 ms gap still moved
    // last_report.
    s.record_report(*s.last_report + 300ms, {}); // also too long, and the old ones are past 400 ms
    EXPECT_EQ(s.window_size(), 0u);
    EXPECT_EQ(s.live_hz, 1000u) << "an empty window leaves the figures as they were";

    // Three intervals change nothing.
    const auto three = replay(repeat(2ms, 3));
    EXPECT_EQ(three.live_hz, 0u);
    // Four intervals are enough for a rate: 1,000,000 / 2000 µs = 500.
    EXPECT_EQ(replay(repeat(2ms, 4)).live_hz, 500u);
    // The window holds at most 1200 intervals.
    EXPECT_EQ(replay(repeat(125us, 3000)).window_size(), 1200u);
}

// Ten seconds at 8000 Hz with jitter: the running sums agree with a direct
// computation over the same window to within 1 µs.
TEST(ControllerLiveStats, ReplayAt8000HzWithJitter) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 12.0);
    ControllerLiveStats s;
    std::vector<std::pair<LiveClock::time_point, std::uint64_t>> window;
    auto t = t0;
    s.record_report(t, {});
    for (int i = 0; i < 80'000; ++i) {
        // Gaps are whole microseconds. One short enough to be refused, such as 30 µs, would lie
        // almost eight deviations below 125, so the stats and the reference window take in the
        // same intervals.
        const auto gap = std::chrono::microseconds(static_cast<long>(std::lround(125.0 + noise(rng))));
        t += gap;
        s.record_report(t, {});
        window.emplace_back(t, static_cast<std::uint64_t>(gap.count()));
        // Applies the same two limits as the stats. At about 125 µs per gap, 1200 intervals last
        // some 150 ms, so the count acts long before the age.
        while (window.size() > 1200 || t - window.front().first > 400ms)
            window.erase(window.begin());
        // Comparing after 20,000, 40,000, 60,000 and 80,000 gaps would show an error that builds
        // up in the running sums.
        if (i % 20'000 == 19'999) {
            double sum = 0, sq = 0;
            for (const auto& [at, us] : window)
                sum += static_cast<double>(us);
            const double mean = sum / static_cast<double>(window.size());
            for (const auto& [at, us] : window)
                sq += (static_cast<double>(us) - mean) * (static_cast<double>(us) - mean);
            const double deviation_us = std::sqrt(sq / static_cast<double>(window.size()));
            EXPECT_GE(s.live_hz, 7920u);
            EXPECT_LE(s.live_hz, 8080u);
            EXPECT_NEAR(s.jitter_ms * 1000.0, deviation_us, 1.0);
            EXPECT_NEAR(s.mean_interval_ms * 1000.0, mean, 0.01);
        }
    }
}

TEST(ControllerLiveStats, DriftAndDeadZone) {
    ControllerLiveStats s;
    // 37 reports 10 ms apart, from 0 to 360 ms, hold the first value at 0.03, which comes out as 3
    // percent of drift. The 0.01 in the third value leaves right_drift at 0.
    for (int i = 0; i <= 36; ++i)
        s.record_report(t0 + i * 10ms, {0.03f, 0, 0.01f, 0, 0, 0});
    EXPECT_NEAR(s.left_drift.drift, 3.0f, 1e-4);
    EXPECT_FLOAT_EQ(s.right_drift.drift, 0.0f);
    // The larger drift decides, with some room on top: 3 gives 5. A small drift of 0.5 still gives
    // 3, 19 gives 20, and a NaN on one side leaves the other in charge.
    EXPECT_EQ(recommended_deadzone(s.left_drift.drift, s.right_drift.drift), 5);
    EXPECT_EQ(recommended_deadzone(0.0f, 0.5f), 3);
    EXPECT_EQ(recommended_deadzone(19.0f, 0.0f), 20);
    EXPECT_EQ(recommended_deadzone(NAN, 3.0f), 5);
    // Pushing beyond 25 % clears the anchor but keeps the drift shown.
    s.record_report(t0 + 400ms, {0.5f, 0, 0, 0, 0, 0});
    EXPECT_FALSE(s.left_drift.anchor);
    EXPECT_NEAR(s.left_drift.drift, 3.0f, 1e-4);
}

class ControllerEngineSim : public zz::testing::SimMachineTest {};

std::vector<ControllerDevice> two_pads() {
    ControllerDevice bt;
    bt.id = "hid:BT";
    bt.name = "Sony DualSense (PS5)";
    bt.transport = "Bluetooth";
    bt.connected = true;
    ControllerDevice usb = bt;
    usb.id = "hid:USB";
    usb.transport = "USB";
    ControllerDevice xbox = usb;
    xbox.id = "hid:XBOX";
    xbox.vendor_id = 0x045E;
    ControllerDevice offline = usb;
    offline.id = "usb_offline:X";
    offline.connected = false;
    // The offline pad comes first and Bluetooth before USB, so the order expected from the engine
    // cannot come from the list itself.
    return {offline, bt, usb, xbox};
}

TEST_F(ControllerEngineSim, EntriesSortAndMergeXInput) {
    ControllerLiveEngine engine(false, two_pads);
    {
        auto& s = engine.shared();
        std::lock_guard lock(s.mutex);
        s.state.controllers = two_pads();
        s.state.hid_stats["hid:USB"] = replay(repeat(1ms, 10));
        s.state.xinput_stats[0].stats = replay(repeat(8ms, 10));
        s.state.xinput_stats[1].slot = 1;
    }
    const auto snap = engine.snapshot();
    // Four devices from the list plus XInput slot 1, which no device takes over, make five.
    ASSERT_EQ(snap.controllers.size(), 5u);
    EXPECT_EQ(snap.active_controller_id, "hid:USB");
    EXPECT_EQ(snap.controllers[0].live_hz, 1000u);
    // The Xbox pad takes XInput slot 0's figures, and slot 0 is not listed again.
    const auto& xbox = snap.controllers[1];
    EXPECT_EQ(xbox.id, "hid:XBOX");
    EXPECT_EQ(xbox.backend, "HID + XInput");
    EXPECT_EQ(xbox.live_hz, 125u);
    EXPECT_EQ(snap.controllers[2].id, "hid:BT");
    EXPECT_EQ(snap.controllers[3].id, "xinput:1");
    EXPECT_EQ(snap.controllers[3].name, "XInput Controller #2");
    EXPECT_EQ(snap.controllers[4].id, "usb_offline:X");
    EXPECT_EQ(snap.controllers[4].live_hz, 0u);
    const auto scanned = engine.rescan();
    EXPECT_EQ(scanned.status_message, "Controller-Scan abgeschlossen.");
    EXPECT_EQ(scanned.status_message_en, "Controller scan finished.");
}

TEST_F(ControllerEngineSim, ResetDriftAndPeaks) {
    ControllerLiveEngine engine(false, two_pads);
    {
        auto& s = engine.shared();
        std::lock_guard lock(s.mutex);
        auto m = replay(repeat(1ms, 10));
        // Both figures are set away from what replay() gives, so the reset is visible: the peak
        // falls to the current 1000 Hz, not to 0, while the drift maximum returns to 0.
        m.peak_hz = 4000;
        m.left_drift.drift = 7;
        s.state.hid_stats["hid:USB"] = m;
    }
    const auto snap = engine.reset_drift_peaks();
    EXPECT_EQ(snap.controllers[0].peak_hz, 1000u);
    EXPECT_FLOAT_EQ(snap.controllers[0].max_left_drift_pct, 0.0f);
}

// The worker measures a simulated pad once the page asks, and its thread ends on stop.
TEST_F(ControllerEngineSim, WorkerMeasuresWhileAskedAndStops) {
    machine([](sim::Machine& m) {
        sim::DeviceNode pad;
        pad.node = 10;
        pad.instance_id = "HID\\VID_054C&PID_0CE6&MI_03\\7&1&0&0000";
        pad.hid_path = "\\\\?\\hid#vid_054c&pid_0ce6&mi_03#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        pad.usage_page = 1;
        pad.usage = 5;
        pad.vendor_id = 0x054C;
        pad.product_id = 0x0CE6;
        pad.report_hex = "01ff80808000000000ff";
        pad.report_interval_us = 2000;
        m.input.devices = {pad};
    });
    ControllerLiveEngine engine;
    ASSERT_TRUE(engine.worker_running());
    ControllerLiveSnapshot snap;
    // Calling snapshot() is what asks for measuring, so the loop has to repeat it and not just
    // wait. It gives up after 60 × 50 ms = 3 s, and the checks below then fail.
    for (int i = 0; i < 60; ++i) {
        snap = engine.snapshot();
        if (!snap.controllers.empty() && snap.controllers[0].live_hz > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(snap.controllers.empty());
    // A report every 2000 µs means 500 Hz; ten percent either way allows for real thread timing.
    EXPECT_NEAR(snap.controllers[0].live_hz, 500, 50);
    EXPECT_FLOAT_EQ(snap.controllers[0].values[0], 1.0f);
    EXPECT_FLOAT_EQ(snap.controllers[0].values[5], 1.0f);
    engine.stop();
    EXPECT_FALSE(engine.worker_running());
}

} // namespace
