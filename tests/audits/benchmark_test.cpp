/*
 * Tests the path from present events to frame figures, and the benchmark that records such figures
 * in two phases. Events go into a store, which keeps frame intervals per process; sampling turns
 * them into mean frame time, average fps and 1 % low. The trace tests run a real consumer thread
 * against a simulated session and share one process-wide store, which has to be cleared before
 * each test and read under its mutex. The benchmark tests replace its services with scripted
 * readings, so the means and differences can be worked out by hand. Saving the picture and playing
 * sound cues are tested last.
 */
#include "audits/benchmark.hpp"
#include "audits/present_events.hpp"

#include "core/base64.hpp"
#include "optimizer/vram_monitor.hpp"
#include "platform/trace.hpp"
#include "platform/whole_file.hpp"
#include "shell/dispatcher.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace zz;
using namespace std::chrono_literals;
using audits::BenchmarkManager;
using audits::BenchmarkPhaseSample;
using audits::BenchmarkReading;
using audits::BenchmarkSources;
using audits::PresentStore;

namespace {

// Feeds present events of one process into a store of its own.
struct Presents {
    PresentStore store;
    // Time of the latest event in 100-ns units. It runs on across calls of frames, so a later call
    // continues the stream without a gap.
    std::int64_t ts = 1'000'000'000;
    // Fixed once and used for both recording and sampling, so no process looks stale however
    // slowly the test runs.
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    void event(std::uint32_t pid, std::int64_t at, std::uint16_t id = 42) {
        const platform::TraceEvent e{id, pid, at};
        audits::record_present_event(store, &e, now);
    }
    // One event after each interval (in 100-ns units), after a first one.
    void frames(std::uint32_t pid, std::int64_t interval, int count) {
        // The first event of a process only sets the reference, so n events store n - 1 intervals
        // the first time and n in later calls.
        for (int i = 0; i < count; ++i) {
            ts += interval;
            event(pid, ts);
        }
    }
    // An unknown process gives an empty list, the same as one that has had a single event.
    std::vector<double> ring(std::uint32_t pid) {
        auto it = store.tracker.frame_times_ms.find(pid);
        return it == store.tracker.frame_times_ms.end() ? std::vector<double>{} : it->second.values();
    }
    optimizer::FpsMetrics metrics(std::uint32_t pid) {
        // No session runs in these tests, so the flag is set by hand for the sampling to see a
        // running trace.
        store.tracker.session_running = true;
        const std::unordered_map<std::uint32_t, std::string> names{{pid, "cs2.exe"}};
        const auto sample = optimizer::sample_present_store(store.tracker, now, names, std::nullopt);
        return optimizer::build_fps_metrics(sample, names, {});
    }
};

} // namespace

TEST(PresentStore, EventFilterAndFrameTimeWindow) {
    Presents p;
    p.event(7, 1000);
    EXPECT_TRUE(p.ring(7).empty()); // the first event only sets the reference
    EXPECT_EQ(p.store.tracker.last_present_ts.at(7), 1000);
    EXPECT_TRUE(p.store.tracker.last_seen.contains(7));

    // The steps sit on the edges of the accepted window: 2500 units (0.25 ms) and 2500000 units
    // (250 ms) are stored, while one unit less or more is not. A time that runs backwards is not
    // stored either.
    struct Step {
        std::int64_t delta; // 100-ns units after the previous event
        bool stored;
    };
    const Step steps[] = {{2500, true},   {2500000, true}, {2499, false}, {2500001, false},
                          {100000, true}, {-5000, false},  {166667, true}};
    std::vector<double> want;
    std::int64_t at = 1000;
    for (const auto& s : steps) {
        at += s.delta;
        p.event(7, at);
        // 10000 units make a millisecond, so 166667 becomes 16.6667 ms.
        if (s.stored) want.push_back(static_cast<double>(s.delta) / 10000.0);
        EXPECT_EQ(p.store.tracker.last_present_ts.at(7), at)
            << "a rejected interval still moves the reference";
    }
    EXPECT_EQ(p.ring(7), want);

    // Other events, process 0 and a null record change nothing.
    const auto before = p.store.tracker.last_present_ts.at(7);
    p.event(7, at + 50000, 43);
    p.event(0, at + 50000);
    audits::record_present_event(p.store, nullptr, p.now);
    EXPECT_EQ(p.store.tracker.last_present_ts.at(7), before);
    EXPECT_FALSE(p.store.tracker.last_seen.contains(0));
    p.event(7, at + 50000, 55); // the multiplane-overlay present counts
    // 5.0 ms is the distance from the last counted event, which also shows that the ignored ones
    // did not move the reference.
    EXPECT_EQ(p.ring(7).back(), 5.0);
}

// The recording side must never wait for a reader: if the mutex is held, the event is dropped.
TEST(PresentStore, ABusyStoreDropsOnlyTheEventsWhileItIsHeld) {
    Presents p;
    p.frames(3, 100000, 5);
    {
        std::lock_guard reader(p.store.mutex);
        // A second thread is needed, since a thread may not try to lock a std::mutex it already
        // holds. If recording waited for the lock, the join would never return.
        std::thread([&] { p.frames(3, 100000, 3); }).join();
    }
    EXPECT_EQ(p.ring(3).size(), 4u);
    p.frames(3, 100000, 1);
    EXPECT_EQ(p.ring(3).size(), 5u);
    // The three dropped events still moved the clock by 10 ms each, and the next came 10 ms later:
    // 40 ms since the last event that was stored.
    EXPECT_EQ(p.ring(3).back(), 40.0); // measured from the last event taken
}

// The ring holds 1000 values and returns them oldest first; pushing 1 to 1001 leaves 2 to 1001.
TEST(PresentStore, TheThousandAndFirstFrameDropsTheFirst) {
    audits::FrameTimeRing ring;
    for (int i = 1; i <= 1001; ++i)
        ring.push(i);
    const auto v = ring.values();
    ASSERT_EQ(v.size(), 1000u);
    EXPECT_EQ(v.front(), 2);
    EXPECT_EQ(v.back(), 1001);
}

// The frame figures of the live snapshot on recorded streams, against values worked
// out by hand.
TEST(PresentStore, StatisticsOfRecordedStreams) {
    { // steady 60 fps: 199 intervals of 16.6667 ms
        Presents p;
        p.frames(1, 166667, 200);
        const auto m = p.metrics(1);
        EXPECT_NEAR(m.frame_time_ms, 16.6667, 1e-9);
        EXPECT_NEAR(m.avg_fps, 59.99988, 1e-5);
        EXPECT_NEAR(m.one_percent_low_fps, 59.99988, 1e-5);
    }
    { // stutter: 99 frames of 10 ms and one of 50 ms; mean 10.4 ms, the slowest 1 % is the 50 ms one
        Presents p;
        // 51 events give 50 intervals, so with the 50 ms frame and 49 more there are exactly 100.
        // The average is 1000 / 10.4 = 96.15 fps and the 1 % low is 1000 / 50 = 20 fps.
        p.frames(1, 100000, 51);
        p.frames(1, 500000, 1);
        p.frames(1, 100000, 49);
        const auto m = p.metrics(1);
        EXPECT_NEAR(m.frame_time_ms, 10.4, 1e-9);
        EXPECT_NEAR(m.avg_fps, 96.153846, 1e-5);
        EXPECT_NEAR(m.one_percent_low_fps, 20.0, 1e-9);
    }
    { // pause: a 2 s gap is no frame time, and the next frame counts from the event after it
        Presents p;
        p.frames(1, 100000, 60);
        p.frames(1, 20000000, 1);
        p.frames(1, 40000, 40);
        const auto ring = p.ring(1);
        // 59 intervals before the pause and 40 after it; the 2 s gap lies above the 250 ms limit
        // and is left out.
        ASSERT_EQ(ring.size(), 99u);
        const auto m = p.metrics(1);
        EXPECT_NEAR(m.frame_time_ms, (59 * 10.0 + 40 * 4.0) / 99, 1e-9); // 7.5758 ms
        EXPECT_NEAR(m.one_percent_low_fps, 100.0, 1e-9);                 // k = 1: a 10 ms frame
    }
    { // wrap-around: 300 frames of 20 ms, then 1000 of 5 ms push them all out
        Presents p;
        // 301 events give 300 intervals. The 999 that follow leave room for just one 20 ms frame
        // among the last 1000.
        p.frames(1, 200000, 301);
        p.frames(1, 50000, 999);
        auto m = p.metrics(1);
        EXPECT_NEAR(m.frame_time_ms, (999 * 5.0 + 20.0) / 1000, 1e-9);
        // The 1 % low averages the ten slowest of 1000 frames: (20 + 9 x 5) / 10 = 6.5 ms, about
        // 153.8 fps.
        EXPECT_NEAR(m.one_percent_low_fps, 1000.0 / ((20.0 + 9 * 5.0) / 10), 1e-9); // k = 10
        // One more frame pushes out the last 20 ms value, so both figures become 1000 / 5 = 200
        // fps.
        p.frames(1, 50000, 1);
        m = p.metrics(1);
        EXPECT_NEAR(m.avg_fps, 200.0, 1e-9);
        EXPECT_NEAR(m.one_percent_low_fps, 200.0, 1e-9);
    }
}

// A process missing from the list of living ones has to leave all three maps, while the data of
// the others stays untouched.
TEST(PresentStore, EndedProcessesLeaveTheStore) {
    Presents p;
    p.frames(1, 100000, 3);
    p.frames(2, 100000, 3);
    const std::unordered_map<std::uint32_t, std::string> alive{{2, "game.exe"}};
    audits::forget_ended_processes(p.store.tracker, alive);
    EXPECT_FALSE(p.store.tracker.last_seen.contains(1));
    EXPECT_FALSE(p.store.tracker.last_present_ts.contains(1));
    EXPECT_FALSE(p.store.tracker.frame_times_ms.contains(1));
    EXPECT_EQ(p.ring(2).size(), 2u);
}

TEST(SimPresentStream, SteadyStutterAndPause) {
    // Each call starts with a fresh cursor, so the times count from zero.
    auto times = [](sim::PresentStream s, double to) {
        sim::PresentCursor c;
        std::vector<double> out;
        sim::next_presents(s, c, to, out, 100000);
        return out;
    };
    const auto steady = times({.process = "a", .fps = 240}, 1.0);
    // Both ends count: 240 intervals in one second have 241 events, at 0 s and at 1.0 s included.
    ASSERT_EQ(steady.size(), 241u);
    EXPECT_NEAR(steady[240], 1.0, 1e-9);

    // Every tenth interval lasts 50 ms instead of the regular 10 ms.
    const auto stutter = times({.process = "a", .fps = 100, .stutter_every = 10, .stutter_ms = 50}, 0.2);
    EXPECT_NEAR(stutter[10] - stutter[9], 0.05, 1e-12);
    EXPECT_NEAR(stutter[9] - stutter[8], 0.01, 1e-12);

    const auto paused = times({.process = "a", .fps = 10, .run_secs = 0.5, .pause_secs = 1.5}, 2.5);
    // 0 … 0.4 s, a pause until 2.0 s, then 2.0 … 2.4 s
    ASSERT_EQ(paused.size(), 10u);
    EXPECT_NEAR(paused[5], 2.0, 1e-9);

    // The cursor carries on where the last call stopped.
    sim::PresentCursor c;
    std::vector<double> out;
    sim::next_presents({.process = "a", .fps = 60}, c, 0.5, out, 100000);
    // Events at 0 to 0.5 s make 31, and the same cursor adds the 30 up to 1.0 s. Starting over
    // would give 92. The small extra time keeps rounding from losing the event at exactly 1.0 s.
    sim::next_presents({.process = "a", .fps = 60}, c, 1.0 + 1e-9, out, 100000);
    EXPECT_EQ(out.size(), 61u);
}

// ---- The trace on the simulated machine ----

class PresentTrace : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The store belongs to the whole process, so frames from an earlier test would otherwise
        // still be in it.
        audits::clear_present_store(audits::dxgi_present_store());
    }
    void TearDown() override {
        // Ends the consumer before the simulated machine goes. A stop with nothing running does no
        // harm, so tests may also stop the session themselves.
        audits::stop_dxgi_etw_session();
        SimMachineTest::TearDown();
    }
    static bool session_running() {
        auto& s = audits::dxgi_present_store();
        // The consumer thread writes to the tracker, so reading the flag needs the lock too.
        std::lock_guard lock(s.mutex);
        return s.tracker.session_running;
    }
    std::vector<std::string> sessions() const { return state().trace.sessions; }
};

TEST_F(PresentTrace, WithoutAdministratorRightsTheStartSaysSo) {
    machine([](sim::Machine& m) { m.elevated = false; });
    const auto started = audits::start_fps_etw_monitor();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Administratorrechte"), std::string::npos);
    EXPECT_FALSE(audits::fps_etw_active());
    EXPECT_TRUE(sessions().empty());

    // The command has to pass on the same message as the direct call, because that text is what
    // the user gets to see.
    const auto table = shell::build_command_table();
    const auto reply =
        shell::run_command(*table.find("set_fps_etw_monitoring"),
                           {"set_fps_etw_monitoring", Json{{"enabled", true}}, {}}, StateRegistry{});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), started.error());
}

TEST_F(PresentTrace, StartsOnceStopsAndStartsAgainOverALeftoverSession) {
    machine([](sim::Machine& m) {
        m.trace.sessions = {std::string(audits::kDxgiSessionName)}; // left by a crashed run
        m.trace.present_streams = {{.process = "cs2.exe", .fps = 240}};
    });
    ASSERT_TRUE(audits::start_fps_etw_monitor());
    ASSERT_TRUE(audits::start_fps_etw_monitor()); // already running: nothing more
    EXPECT_TRUE(audits::fps_etw_active());
    EXPECT_TRUE(session_running());
    EXPECT_EQ(sessions(), std::vector<std::string>{std::string(audits::kDxgiSessionName)});
    // A single entry shows that the second start did not enable the provider again.
    EXPECT_EQ(state().trace.enabled,
              std::vector<std::string>{"TindrelCoreDxgiEtw|{CA11C036-0102-4A2D-A6AD-F03CFED5D3C9}"});

    // At 240 fps about 96 frames fall into 400 ms; asking for more than 40 leaves room for a slow
    // machine.
    std::this_thread::sleep_for(400ms);
    {
        auto& s = audits::dxgi_present_store();
        // Held only to the end of this block, because session_running() below locks the same
        // mutex.
        std::lock_guard lock(s.mutex);
        ASSERT_TRUE(s.tracker.frame_times_ms.contains(7300));
        const auto ring = s.tracker.frame_times_ms.at(7300).values();
        EXPECT_GT(ring.size(), 40u);
        for (double f : ring)
            EXPECT_NEAR(f, 1000.0 / 240, 0.01);
    }

    audits::stop_dxgi_etw_session();
    EXPECT_FALSE(audits::fps_etw_active());
    EXPECT_FALSE(session_running());
    EXPECT_TRUE(sessions().empty());
    // A start right after the stop runs one consumer on a new session.
    ASSERT_TRUE(audits::start_fps_etw_monitor());
    EXPECT_TRUE(session_running());
    EXPECT_EQ(sessions().size(), 1u);
    audits::stop_dxgi_etw_session();
    audits::stop_dxgi_etw_session(); // nothing runs: harmless
    EXPECT_FALSE(session_running());
}

// Fails each of the three set-up calls in turn. The message has to name the call that failed, and
// neither the active flag nor the store may claim a running session afterwards.
TEST_F(PresentTrace, AFailedSetUpIsReportedAndTheNextStartTriesAgain) {
    for (const char* call : {"StartTraceW", "EnableTraceEx2", "OpenTraceW"}) {
        SCOPED_TRACE(call);
        machine([&](sim::Machine& m) { m.faults[call] = {5, 1}; });
        const auto started = audits::start_fps_etw_monitor();
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().find(call), std::string::npos) << started.error();
        EXPECT_FALSE(audits::fps_etw_active());
        EXPECT_FALSE(session_running());
        // The fault was good for one call only, so this start succeeds without clearing it.
        ASSERT_TRUE(audits::start_fps_etw_monitor());
        audits::stop_dxgi_etw_session();
    }
}

TEST_F(PresentTrace, AConsumerThreadThatCannotBeMadeLeavesNothingStarted) {
    machine([](sim::Machine& m) { m.faults["CreateThread"] = {8, 1}; });
    const auto started = audits::start_fps_etw_monitor();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("Thread"), std::string::npos) << started.error();
    EXPECT_FALSE(audits::fps_etw_active());
    EXPECT_FALSE(session_running());
    // Nothing waits for a thread that never was: a stop returns, a start works.
    audits::stop_dxgi_etw_session();
    ASSERT_TRUE(audits::start_fps_etw_monitor());
    EXPECT_TRUE(session_running());
}

// The leftover session and the program's own bear the same name, so the name alone cannot decide
// which one to stop; a session this process is running has to stay.
TEST_F(PresentTrace, TheStartUpStopsALeftoverSessionButNotItsOwn) {
    machine([](sim::Machine& m) { m.trace.sessions = {std::string(audits::kDxgiSessionName)}; });
    audits::stop_leftover_present_trace();
    EXPECT_TRUE(sessions().empty());
    ASSERT_TRUE(audits::start_fps_etw_monitor());
    audits::stop_leftover_present_trace();
    EXPECT_EQ(sessions().size(), 1u);
    EXPECT_TRUE(session_running());
}

// Converts counter ticks to 100-ns units, dropping any fraction: 4166667 ticks at 1 GHz are
// 41666.67 units and give 41666. Thirty-five days at 10 MHz are about 3 x 10^13 ticks; times 10^7
// that would exceed 64 bits, so the conversion may not multiply the full count first.
TEST(TraceClock, CounterTicksBecome100NsUnits) {
    struct Case {
        std::int64_t ticks, frequency, units;
    };
    const Case cases[] = {
        {10'000'000, 10'000'000, 10'000'000}, // a 10 MHz counter is the unit itself
        {3'579'545, 3'579'545, 10'000'000},   // one second of the ACPI timer
        {4'166'667, 1'000'000'000, 41'666},   // 4.17 ms of a 1 GHz counter
        // Five weeks of a 10 MHz counter multiplied whole would overflow.
        {10'000'000LL * 86'400 * 35, 10'000'000, 10'000'000LL * 86'400 * 35},
        {24'000'000LL * 86'400 * 400, 24'000'000, 10'000'000LL * 86'400 * 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::counter_ticks_to_100ns(c.ticks, c.frequency), c.units) << c.ticks;
}

// ---- The benchmark ----

namespace {

// A recording's services as a script: read number i answers reading(i).
struct Script {
    // By default each reading is empty: no frames, no game and no GPU data.
    std::function<BenchmarkReading(int)> reading = [](int) { return BenchmarkReading{}; };
    // Atomic because one test watches the count while another thread is recording.
    std::atomic<int> reads{0};
    std::atomic<int> trace_starts{0};
    std::atomic<int> clears{0};
    bool boost = false;
    // The callbacks keep a pointer to this object, so it has to outlive the recording that uses
    // them.
    BenchmarkSources sources() {
        return {[this] { ++trace_starts; }, [this] { ++clears; }, [this] { return reading(reads++); },
                [this] { return boost; }};
    }
};

BenchmarkPhaseSample phase(std::uint64_t ram, double fps, double low) {
    BenchmarkPhaseSample s;
    s.avg_ram_used_bytes = ram;
    s.avg_fps = fps;
    s.one_percent_low_fps = low;
    return s;
}

} // namespace

// Requests are limited to 3 to 60 seconds: 0 and 2 become 3, and 61 becomes 60. The label is
// compared with regard to case, so "Baseline" is stored as the boosted phase.
TEST(Benchmark, DurationIsClampedAndOnlyBaselineFillsTheBaseline) {
    struct Case {
        const char* phase;
        std::uint64_t requested;
        double seconds;
        bool baseline;
    };
    const Case cases[] = {{"baseline", 0, 3, true},
                          {"Baseline", 2, 3, false},
                          {"boost", 3, 3, false},
                          {"baseline", 61, 60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase + std::string(" ") + std::to_string(c.requested));
        BenchmarkManager bench(0.002);
        Script script;
        auto done = bench.record_phase(c.phase, c.requested, script.sources());
        ASSERT_TRUE(done);
        const auto& stored = c.baseline ? done->baseline : done->boosted;
        ASSERT_TRUE(stored);
        EXPECT_FALSE(c.baseline ? done->boosted : done->baseline);
        EXPECT_EQ(stored->phase_label, c.phase);
        EXPECT_GE(stored->duration_secs, c.seconds);
        // At most one sample falls on each second. A slow machine may take fewer, so only the
        // upper bound is fixed.
        EXPECT_LE(stored->sample_count, static_cast<std::uint64_t>(c.seconds));
        // Each reading counts as a sample, even one without frames.
        EXPECT_EQ(stored->sample_count, static_cast<std::uint64_t>(script.reads));
        EXPECT_EQ(script.trace_starts, 1);
        EXPECT_EQ(script.clears, 1);
        EXPECT_FALSE(done->recording_active);
        EXPECT_EQ(done->recording_progress_pct, 100);
    }
}

// Two kinds of mean meet here. RAM, timer and clocks are divided by the number of all samples,
// while fps, 1 % low and frame time are divided only by the samples that had frames.
TEST(Benchmark, MeansOverAllSamplesAndOverFrameSamples) {
    BenchmarkManager bench(0.01);
    Script script;
    script.boost = true;
    script.reading = [](int i) {
        BenchmarkReading r;
        r.ram_used_bytes = 1000 + i;
        r.vram_used_bytes = 4000;
        r.timer_resolution_ms = i == 0 ? 15.625 : 0.5;
        r.gpu_3d_busy_pct = 90;
        r.nvml_available = i == 0; // only the first sample sees NVML
        r.core_clock_mhz = 1800;
        r.mem_clock_mhz = 9000;
        r.power_limit_w = 320;
        if (i == 1) { // the only sample with frames
            r.avg_fps = 144;
            r.one_percent_low_fps = 100;
            r.frame_time_ms = 6.9;
            r.target_process_name = "cs2.exe";
        }
        r.framegen_running = true;
        r.framegen_output_fps = i == 0 ? 1.0 : 240; // 1.0 does not count
        return r;
    };
    auto done = bench.record_phase("boosted", 3, script.sources());
    ASSERT_TRUE(done);
    const auto& s = *done->boosted;
    const std::uint64_t n = s.sample_count;
    // The only reading with frames is number 1, so fewer than two samples would make the frame
    // checks below meaningless.
    ASSERT_GE(n, 2u);
    // Samples without NVML add nothing to the sum but still count in the divisor: with three
    // samples, 1800 / 3 gives 600 MHz. The power limit is not averaged this way and stays at 320.
    EXPECT_EQ(s.avg_gpu_clock_mhz, 1800 / n);
    EXPECT_EQ(s.avg_vram_clock_mhz, 9000 / n);
    EXPECT_EQ(s.gpu_power_limit_w, 320u);
    // Three samples of 1000, 1001 and 1002 give 1001; two give 1000.5, cut to 1000.
    EXPECT_EQ(s.avg_ram_used_bytes, 1000 + (n - 1) / 2); // mean of 1000 … 1000 + n - 1, truncated
    EXPECT_EQ(s.avg_vram_used_bytes, 4000u);
    EXPECT_DOUBLE_EQ(s.timer_resolution_ms, (15.625 + 0.5 * (n - 1)) / n);
    EXPECT_DOUBLE_EQ(s.avg_fps, 144);
    EXPECT_DOUBLE_EQ(s.one_percent_low_fps, 100);
    EXPECT_DOUBLE_EQ(s.avg_frame_time_ms, 6.9);
    EXPECT_EQ(s.game_name, "cs2.exe");
    // An output of 1.0 is left out of both sum and count, otherwise the mean would fall below 240.
    EXPECT_DOUBLE_EQ(s.avg_framegen_output_fps, 240);
    EXPECT_TRUE(s.boost_active);

    // Without any frame: the frame figures are 0 and no game is named.
    Script empty;
    // The same manager still holds the boosted phase, so both phases are present here and only the
    // empty baseline prevents a percentage.
    auto quiet = bench.record_phase("baseline", 3, empty.sources());
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->baseline->avg_fps, 0);
    EXPECT_EQ(quiet->baseline->avg_frame_time_ms, 0);
    EXPECT_FALSE(quiet->baseline->game_name);
    EXPECT_FALSE(quiet->fps_delta_pct); // a baseline of 0 fps gives no percentage
}

TEST(Benchmark, Differences) {
    // With one phase missing there is nothing to compare: the plain differences stay 0 and the
    // percentages stay empty.
    const auto one = audits::compare_phases(phase(8589934592, 100, 50), std::nullopt);
    EXPECT_EQ(one.ram_freed_mb, 0);
    EXPECT_FALSE(one.fps_delta_pct);
    EXPECT_FALSE(one.low1_delta_pct);

    auto a = phase(8589934592, 100, 50);
    auto b = phase(7516192768, 120, 60);
    a.avg_gpu_clock_mhz = 1900;
    b.avg_gpu_clock_mhz = 1800;
    a.timer_resolution_ms = 15.625;
    b.timer_resolution_ms = 0.5;
    const auto both = audits::compare_phases(a, b);
    // 8 GiB minus 7 GiB. Memory and timer are baseline minus boosted, so a gain is positive; the
    // clock is boosted minus baseline, hence -100 for a drop from 1900 to 1800.
    EXPECT_DOUBLE_EQ(both.ram_freed_mb, 1024);
    EXPECT_DOUBLE_EQ(*both.fps_delta_pct, 20);
    EXPECT_DOUBLE_EQ(*both.low1_delta_pct, 20);
    EXPECT_EQ(both.gpu_clock_delta_mhz, -100);
    EXPECT_DOUBLE_EQ(both.timer_delta_ms, 15.125);
    // A baseline of 1.0 fps is still too low for a percentage, although dividing by it would be
    // possible.
    EXPECT_FALSE(audits::compare_phases(phase(0, 1.0, 50), b).fps_delta_pct);

    // Compares the full text, which fixes key order, null for absent values, and 0.0 for fractions
    // against 0 for whole numbers.
    EXPECT_EQ(
        json::dump_compact(Json(audits::BenchmarkComparison{})),
        R"({"baseline":null,"boosted":null,"ram_freed_mb":0.0,"vram_delta_mb":0.0,"timer_delta_ms":0.0,)"
        R"("fps_delta_pct":null,"low1_delta_pct":null,"gpu_clock_delta_mhz":0,"vram_clock_delta_mhz":0,)"
        R"("gpu_power_delta_w":0,"recording_active":false,"recording_phase":null,"recording_progress_pct":0})");
}

TEST(Benchmark, ASecondRecordingIsRefusedAndClearStopsTheRunningOne) {
    BenchmarkManager bench(0.05);
    Script script;
    auto first =
        std::async(std::launch::async, [&] { return bench.record_phase("baseline", 60, script.sources()); });
    // Waits for the first reading, so the recording is certain to be running when the second one
    // is tried.
    while (script.reads == 0)
        std::this_thread::sleep_for(1ms);
    const auto during = bench.comparison();
    EXPECT_TRUE(during.recording_active);
    EXPECT_EQ(during.recording_phase, "baseline");

    Script other;
    const auto refused = bench.record_phase("boosted", 3, other.sources());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), audits::kRecordingBusy);
    // The refusal has to come before any service is read, so that the running recording is not
    // disturbed.
    EXPECT_EQ(other.reads, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto cleared = bench.clear();
    // Clearing has to cut the recording short instead of waiting for its planned end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(cleared.recording_active);
    EXPECT_EQ(cleared.recording_progress_pct, 0);
    const auto ended = first.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), audits::kRecordingCancelled);
    // A cancelled recording must not store the samples it had taken so far.
    EXPECT_FALSE(bench.comparison().baseline);

    BenchmarkManager fast(0.002);
    Script again;
    EXPECT_TRUE(fast.record_phase("baseline", 3, again.sources()));
}

// An exception from a reading passes through to the caller, yet the recording mark has to be taken
// back on the way. If it stayed set, clear would wait for a recording that no longer exists and
// later ones would be refused.
TEST(Benchmark, ASourceThatFailsLeavesNoRecordingForClearToWaitFor) {
    BenchmarkManager bench(0.002);
    Script broken;
    broken.reading = [](int) -> BenchmarkReading { throw std::runtime_error("counter gone"); };
    EXPECT_THROW((void)bench.record_phase("baseline", 3, broken.sources()), std::runtime_error);
    EXPECT_FALSE(bench.comparison().recording_active);
    const auto start = std::chrono::steady_clock::now();
    (void)bench.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    Script again;
    EXPECT_TRUE(bench.record_phase("baseline", 3, again.sources()));
}

class BenchmarkPicture : public zz::testing::SimMachineTest {};

// The first cue fails because its worker thread cannot be created; the next call tries to create
// the thread again.
TEST_F(BenchmarkPicture, ACuePlayerWithoutAThreadDropsTheCueAndTriesAgain) {
    audits::CuePlayer player;
    machine([](sim::Machine& m) { m.faults["CreateThread"] = {8, 1}; });
    EXPECT_FALSE(player.play("tick"));
    EXPECT_TRUE(player.play("tick"));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // The worker plays on its own thread, so the test polls, for at most three seconds.
    while (state().trace.beeps.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Exactly one beep: the cue that failed was dropped, not kept for later.
    EXPECT_EQ(state().trace.beeps.size(), 1u);
}

TEST_F(BenchmarkPicture, WritesACheckedPngToTheDesktop) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length is needed because the text contains zero bytes; without it the string
    // would end at the first one and be empty.
    png += std::string("\0\0\0\rIHDR\0\0\0\x01", 12);
    const auto b64 = base64::encode(png);
    const auto desktop = sim::host_path("C:\\Users\\Spieler\\Desktop");
    std::filesystem::create_directories(desktop);
    // Accepts a data URL as well as bare base64 with white space around it.
    for (const auto& url : {"data:image/png;base64," + b64, "  " + b64 + "\n"}) {
        auto saved = audits::save_benchmark_png(url);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->parent_path(), desktop);
        EXPECT_TRUE(saved->filename().string().starts_with("ZizirurIzudur_Benchmark_"));
        EXPECT_EQ(files::read_file(*saved).value(), png);
    }
    struct Refused {
        std::string url;
        std::string error;
    };
    // Each entry fails at a different check. Fifteen bytes with a correct signature are one short
    // of the minimum, the GIF text is long enough but has the wrong signature, the third is one
    // character over the limit, and the last is not base64.
    const Refused refused[] = {
        {"data:image/png;base64," + base64::encode(png.substr(0, 15)),
         "Ungültige PNG-Größe (muss 16 B – 8 MB sein)."},
        {base64::encode("GIF89a-not-a-png-file"),
         "Sicherheitsprüfung fehlgeschlagen: Keine gültige PNG-Datei."},
        {std::string(audits::kMaxDataUrlBytes + 1, 'A'), "PNG-Payload überschreitet das Sicherheitslimit."},
        {"data:image/png;base64,@@@@", "PNG Base64-Decode fehlgeschlagen: "},
    };
    for (const auto& r : refused) {
        const auto result = audits::save_benchmark_png(r.url);
        ASSERT_FALSE(result);
        // Only the start is compared, since the decoding message goes on with a detail.
        EXPECT_TRUE(result.error().starts_with(r.error)) << result.error();
    }
    // Each part of the time is padded with zeros, so 23:05:09 becomes 230509 and names sort by
    // time.
    EXPECT_EQ(audits::benchmark_png_name(std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} + 23h +
                                         5min + 9s),
              "ZizirurIzudur_Benchmark_20261221_230509.png");
}

TEST_F(BenchmarkPicture, CuesPlayInTurnOnOneWorker) {
    // Cue names depend on case: "Start" has no tones, and playing it still counts as a success.
    EXPECT_TRUE(audits::cue_tones("Start").empty());
    EXPECT_TRUE(audits::cue_player().play("Start")); // nothing to play, not an error
    EXPECT_TRUE(audits::cue_player().play("done"));
    EXPECT_TRUE(audits::cue_player().play("tick"));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (state().trace.beeps.size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    using Tone = std::array<std::uint32_t, 2>;
    // "done" gives two tones and "tick" one. They must not mix, so the second cue starts only
    // after the first has finished.
    EXPECT_EQ(state().trace.beeps, (std::vector<Tone>{{1046, 110}, {1318, 160}, {660, 55}}));
    int accepted = 0;
    for (int i = 0; i < 20; ++i)
        accepted += audits::cue_player().play("start");
    // Twenty quick calls exceed the queue: at most the waiting cues plus the one already taken by
    // the worker are accepted, and the rest return false.
    EXPECT_LE(accepted, static_cast<int>(audits::CuePlayer::kMaxQueued) + 1);
}
