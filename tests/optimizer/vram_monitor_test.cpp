/*
 * Checks the live video-memory monitor from the bottom up. The first tests feed hand-made counter
 * names, tallies, process names and present times straight to the helper functions, where each
 * expected number can be worked out by hand. The later ones edit a simulated machine, open a
 * LiveMonitorHandle, take a snapshot and compare its rows and totals, or the JSON made from it.
 * The frame-time store is shared by the whole process, so the simulated tests put it back to empty
 * when they end. The German status texts are compared literally, and a change of wording must be
 * made here as well.
 */
#include "optimizer/vram_monitor.hpp"

#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "platform/process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zz;
using namespace zz::optimizer;

namespace {

// The 64-bit type matters: sums such as 6700 * kMiB go past 32 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kLuid = "0x00000000_0x0000D2F5";

// Returns a pointer into s.processes, so the snapshot must outlive it. A pid without a row gives
// null, which tests use both to require a row and to require its absence.
const LiveProcessInfo* row(const LiveMonitorSnapshot& s, std::uint32_t pid) {
    for (const auto& r : s.processes)
        if (r.pid == pid) return &r;
    return nullptr;
}

} // namespace

// A pid counts only if digits alone stand between "pid_" and the next underscore or the end of the
// name.
TEST(CounterInstances, PidAndLuidAreTakenFromTheInstanceName) {
    EXPECT_EQ(instance_pid("pid_1234_luid_0x00000000_0x0000D2F5_phys_0"), 1234u);
    EXPECT_EQ(instance_pid("pid_77"), 77u);
    EXPECT_FALSE(instance_pid("pid__luid_0x0_0x1"));
    EXPECT_FALSE(instance_pid("pid_12a_luid_0x0_0x1"));
    EXPECT_FALSE(instance_pid("luid_0x00000000_0x0000D2F5_phys_0"));
    // Eleven digits do not fit a 32-bit pid, so the name is refused rather than wrapped to some
    // other process.
    EXPECT_FALSE(instance_pid("pid_99999999999_x"));
    EXPECT_EQ(process_instance_luid("pid_1234_luid_0x00000000_0x0000D2F5_phys_0_eng_0_engtype_3D"), kLuid);
    // A process name without a LUID still belongs to a pid, so the answer is an empty string. The
    // adapter parser gives no value at all instead, because an adapter entry has no other key.
    EXPECT_EQ(process_instance_luid("pid_1234_phys_0"), "");
    EXPECT_EQ(adapter_instance_luid("luid_0x00000000_0x0000D2F5_phys_0"), kLuid);
    EXPECT_EQ(adapter_instance_luid("luid_0x00000000_0x0000D2F5"), kLuid);
    // Both halves of the LUID are needed; the "_phys_" part may be absent, as the line above
    // shows.
    EXPECT_FALSE(adapter_instance_luid("luid_0x00000000"));
    EXPECT_FALSE(adapter_instance_luid("pid_1_luid_0x0_0x1"));
}

// Amounts are summed per pid over all adapters, while the LUID kept for a process is that of its
// largest dedicated entry. For pid 10 that is 100 + 300 + 300 = 700 with adapter 0xC.
TEST(CounterTallies, MainAdapterSumsAndCaps) {
    GpuCounterData d;
    d.process_dedicated = {{"pid_10_luid_0x0_0xA_phys_0", 100},
                           {"pid_10_luid_0x0_0xB_phys_0", 300},
                           {"pid_10_luid_0x0_0xC_phys_0", 300}, // equal: the later one wins
                           {"pid_20_phys_0", 50},               // largest without a LUID: shared decides
                           {"pid_30_luid_0x0_0xA_phys_0", UINT64_MAX},
                           {"pid_30_luid_0x0_0xB_phys_0", 5},
                           {"bogus", 1}};
    // The two amounts add up to 16, but the LUID comes from the first entry, 0xD, although the
    // second is larger. Shared entries are not ranked by size as dedicated ones are.
    d.process_shared = {{"pid_20_luid_0x0_0xD_phys_0", 7}, {"pid_20_luid_0x0_0xE_phys_0", 9}};
    // Two physical parts of one adapter are added, 10 + 5 = 15. The last name has half a LUID and
    // is dropped, which is why only one adapter remains at the end.
    d.adapter_dedicated = {{"luid_0x0_0xA_phys_0", 10}, {"luid_0x0_0xA_phys_1", 5}, {"luid_0x0", 99}};
    d.adapter_shared = {{"luid_0x0_0xA_phys_0", 3}};
    // The engines of pid 10 add up to 180 and are capped at 100. An entry without a LUID still
    // counts for its process, so pid 20 gets 5. The total over all processes is capped at 100 too.
    d.engine_3d = {{"pid_10_luid_0x0_0xA_eng_0", 120}, {"pid_10_luid_0x0_0xA_eng_1", 60}, {"pid_20_x", 5}};
    const auto t = tally_gpu_counters(d);
    EXPECT_EQ(t.processes.at(10).dedicated, 700u);
    EXPECT_EQ(t.processes.at(10).luid, "0x0_0xC");
    EXPECT_EQ(t.processes.at(20).luid, "0x0_0xD");
    EXPECT_EQ(t.processes.at(20).shared, 16u);
    EXPECT_EQ(t.processes.at(30).dedicated, UINT64_MAX); // saturating
    EXPECT_DOUBLE_EQ(t.processes.at(10).gpu_3d_pct, 100.0);
    EXPECT_DOUBLE_EQ(t.processes.at(20).gpu_3d_pct, 5.0);
    EXPECT_DOUBLE_EQ(t.gpu_3d_busy_pct, 100.0);
    // The outer parentheses are required: without them the preprocessor would split the pair at
    // its commas into extra macro arguments.
    EXPECT_EQ(t.adapters.at("0x0_0xA"), (std::pair<std::uint64_t, std::uint64_t>{15, 3}));
    EXPECT_EQ(t.adapters.size(), 1u);
}

// The order of the tables decides where a name could fit several. steam.exe lands in the protected
// system group and not with the launchers, whereas steamwebhelper.exe is reclaimable.
TEST(ProcessCategories, FirstMatchingTableWins) {
    struct Case {
        std::uint32_t pid;
        const char* name;
        const char* category;
        bool reclaimable;
        // Null means that no reason is expected, which is the case for reclaimable processes and
        // for the default group at the end.
        const char* reason;
    };
    const Case cases[] = {
        {42, "anything.exe", "ZizirurIzudur", false, "Eigener Core-Prozess"},
        {7, "zizirurizudur.exe", "ZizirurIzudur", false, "Eigener Core-Prozess"},
        {7, "valorant-win64-shipping.exe", "Anti-Cheat / MP", false, "Geschützt (VALORANT)"},
        {7, "vgc.exe", "Anti-Cheat / MP", false, "Geschützt (Riot Vanguard Service)"},
        {7, "steam.exe", "System / Windows", false, "System-kritisch (geschützt)"},
        {7, "steamwebhelper.exe", "Launcher / WebHelper", true, nullptr},
        {7, "discord.exe", "Chat & Overlay", true, nullptr},
        {7, "chrome.exe", "Browser", true, nullptr},
        {7, "epicgameslauncher.exe", "Game Launcher (Protected)", false, "Auth / Launcher geschützt"},
        {7, "spotify.exe", "Media / RGB / Wallpaper", true, nullptr},
        {7, "obs64.exe", "Dev / Studio App", true, nullptr},
        {7, "eldenring.exe", "App / Spiel", false, nullptr},
    };
    for (const auto& c : cases) {
        // 42 is passed as the own pid. The first case matches by pid whatever its name is; the
        // second has another pid and matches by name.
        const auto got = categorize_process(c.pid, 42, c.name);
        EXPECT_EQ(got.category, c.category) << c.name;
        EXPECT_EQ(got.reclaimable, c.reclaimable) << c.name;
        // The null test comes before the string is built, since constructing std::string from a
        // null pointer is undefined.
        EXPECT_EQ(got.protected_reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt)
            << c.name;
    }
    EXPECT_EQ(anticheat_guard_lookup("cs2.exe"), "Counter-Strike 2");
    EXPECT_FALSE(anticheat_guard_lookup("CS2.exe")); // callers lower-case first
    // The second table is separate from the anti-cheat one: a chat client is in it and a game is
    // not. The frame-rate tests rely on this to keep such processes from becoming the target.
    EXPECT_TRUE(is_shell_or_own_process("discord.exe"));
    EXPECT_FALSE(is_shell_or_own_process("cs2.exe"));
}

TEST(VramPressure, ThresholdsAreInclusive) {
    EXPECT_EQ(vram_pressure_level(85, 100), "Critical");
    EXPECT_EQ(vram_pressure_level(84, 100), "Elevated");
    EXPECT_EQ(vram_pressure_level(65, 100), "Elevated");
    EXPECT_EQ(vram_pressure_level(64, 100), "Optimal");
    // A total of zero is what a failed adapter query leaves behind. It must give the lowest level
    // instead of a division by zero.
    EXPECT_EQ(vram_pressure_level(500, 0), "Optimal");
}

namespace {

// Builds a present tracker by hand, so target choice and frame statistics can be tested without a
// trace or a simulated machine. Tests set session_running themselves; left alone, the tracker
// counts as having no trace.
struct StoreFixture {
    audits::DxgiPresentTracker tracker;
    std::unordered_map<std::uint32_t, std::string> names;
    // One fixed instant serves both for stamping presents and for sampling them, so the age of an
    // entry does not depend on how long the test runs.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    // A second call for the same pid replaces its name and time but adds to the frames already in
    // the ring. The age is cut to whole milliseconds.
    void present(std::uint32_t pid, std::string name, std::vector<double> frames, double seconds_ago = 0.5) {
        names[pid] = std::move(name);
        tracker.last_seen[pid] = now - std::chrono::milliseconds(static_cast<int>(seconds_ago * 1000));
        auto& ring = tracker.frame_times_ms[pid];
        for (double f : frames)
            ring.push(f);
    }
    // Runs both stages, sampling the store and then building the metrics, with the same foreground
    // name given to each. Elevation is left at its default, so a test of that flag has to fill its
    // own FpsContext.
    FpsMetrics metrics(std::optional<std::string> foreground = std::nullopt, bool flip = false) {
        const auto sample = sample_present_store(tracker, now, names, foreground);
        FpsContext ctx;
        ctx.flip_upgrade = flip;
        ctx.filtered_foreground = foreground;
        return build_fps_metrics(sample, names, ctx);
    }
};

} // namespace

// The store holds 20 good frames, yet no rate is reported because the session is not running. The
// foreground name is still passed on as the target, without a pid.
TEST(FrameRate, WithoutTraceTheStandardTextsAndTheForegroundAsTarget) {
    StoreFixture s;
    s.present(10, "game.exe", std::vector<double>(20, 10.0));
    const auto m = s.metrics("game.exe", true);
    EXPECT_FALSE(m.etw_active);
    EXPECT_EQ(m.target_process_name, "game.exe");
    EXPECT_FALSE(m.target_pid);
    EXPECT_EQ(m.avg_fps, 0);
    EXPECT_EQ(m.presentation_mode, "Flip-Model-Upgrade (HKCU aktiv)");
    EXPECT_TRUE(m.status_note.starts_with("Läuft im Standard-User-Modus"));
    EXPECT_EQ(s.metrics().presentation_mode, "Standard DWM-Compositor");
    // Elevated, with the trace off: the note tells the switch, not a start as administrator.
    FpsContext elevated;
    elevated.elevated = true;
    const auto admin = build_fps_metrics(sample_present_store(s.tracker, s.now, s.names, std::nullopt), s.names, elevated);
    EXPECT_TRUE(admin.status_note.starts_with("Als Administrator gestartet")) << admin.status_note;
    EXPECT_EQ(admin.status_note.find("Standard-User"), std::string::npos);
    EXPECT_TRUE(admin.status_note_en.starts_with("Started as administrator"));
}

// A candidate needs enough frames, a recent present and a name outside the shell-or-own table.
// Among those left, a known game comes before the foreground process, and the frame count decides
// between known games.
TEST(FrameRate, TargetRankingAndCandidateRules) {
    StoreFixture s;
    s.tracker.session_running = true;
    s.present(1, "Discord.exe", std::vector<double>(500, 5.0));        // shell or own: never a target
    s.present(2, "tool.exe", std::vector<double>(400, 5.0));           // foreground, not a known game
    s.present(3, "cs2.exe", std::vector<double>(50, 5.0));             // known game
    s.present(4, "eldenring.exe", std::vector<double>(900, 5.0), 4.5); // known but stale
    s.present(5, "valheim.exe", std::vector<double>(4, 5.0));          // too few frames
    // cs2.exe wins with 50 frames over the 400 of the foreground tool. This check must run before
    // rdr2.exe is added, which would win with 60.
    EXPECT_EQ(s.metrics("TOOL.exe").target_pid, 3u);
    s.present(6, "rdr2.exe", std::vector<double>(60, 5.0));
    EXPECT_EQ(s.metrics("rdr2.exe").target_pid, 6u); // known game and foreground
    EXPECT_EQ(s.metrics().target_pid, 6u);           // known games: more frames wins

    // With the trace running but only three frames there is no target pid. The foreground name is
    // shown all the same, together with a waiting text.
    StoreFixture other;
    other.tracker.session_running = true;
    other.present(9, "tool.exe", std::vector<double>(3, 5.0));
    const auto waiting = other.metrics("tool.exe");
    EXPECT_TRUE(waiting.etw_active);
    EXPECT_FALSE(waiting.target_pid);
    EXPECT_EQ(waiting.target_process_name, "tool.exe");
    EXPECT_EQ(waiting.presentation_mode, "Warte auf 3D-Spiel-Frames...");
}

// The rate is 1000 divided by the mean frame time, not a mean of single rates: (99 * 10 + 50) /
// 100 = 10.4 ms, about 96.2 fps.
TEST(FrameRate, MeanOnePercentLowAndRecentFrames) {
    StoreFixture s;
    s.tracker.session_running = true;
    std::vector<double> hundred(99, 10.0);
    hundred.push_back(50.0);
    s.present(3, "cs2.exe", hundred);
    auto m = s.metrics();
    EXPECT_NEAR(m.frame_time_ms, 10.4, 1e-9);
    EXPECT_NEAR(m.avg_fps, 1000.0 / 10.4, 1e-9);
    EXPECT_NEAR(m.one_percent_low_fps, 20.0, 1e-9); // k = 1: the single slowest frame
    EXPECT_EQ(m.recent_frame_times_ms.size(), 48u);
    EXPECT_EQ(m.recent_frame_times_ms.back(), 50.0);
    EXPECT_EQ(m.presentation_mode, "DXGI Present (ETW Live)");
    EXPECT_EQ(m.status_note, "Live DXGI-ETW Present-Stream aktiv (0 % Injection).");
    EXPECT_EQ(s.metrics(std::nullopt, true).presentation_mode, "DXGI Present (Flip-Upgrade aktiv)");

    StoreFixture s150;
    // One percent of 150 frames is 1.5, taken as 2. The two slowest average (40 + 60) / 2 = 50 ms,
    // or 20 fps; using the slowest alone would give 16.7.
    s150.tracker.session_running = true;
    std::vector<double> frames(148, 10.0);
    frames.push_back(40.0);
    frames.push_back(60.0);
    s150.present(3, "cs2.exe", frames);
    EXPECT_NEAR(s150.metrics().one_percent_low_fps, 20.0, 1e-9); // k = 2

    // Rising values show which frames are kept and in what order: the last 48 of 60 are 13 to 60,
    // oldest first.
    StoreFixture s60;
    s60.tracker.session_running = true;
    std::vector<double> sixty;
    for (int i = 1; i <= 60; ++i)
        sixty.push_back(i);
    s60.present(3, "cs2.exe", sixty);
    const auto recent = s60.metrics().recent_frame_times_ms;
    ASSERT_EQ(recent.size(), 48u);
    EXPECT_EQ(recent.front(), 13.0);
    EXPECT_EQ(recent.back(), 60.0);
}

// JSON has no form for NaN or infinity, so such values become null and keep their place in the
// array.
TEST(FrameRate, ANonFiniteFrameTimeIsWrittenAsNull) {
    FpsMetrics m;
    m.recent_frame_times_ms = {16.6, std::nan(""), INFINITY};
    const auto text = json::dump_compact(Json(m));
    EXPECT_NE(text.find("\"recent_frame_times_ms\":[16.6,null,null]"), std::string::npos) << text;
    // Empty optionals are written as null and not left out. Searching the text also fixes the
    // order of the two keys.
    EXPECT_NE(text.find("\"target_process_name\":null,\"target_pid\":null"), std::string::npos);
}

// Base for the tests on the simulated machine, which add their changes through machine() and read
// them back through snapshots.
class LiveMonitorSim : public zz::testing::SimMachineTest {
  protected:
    // The present store outlives the test, so frames left in it could be chosen as the target in a
    // later one. Only the tracker is replaced; the mutex that guards it stays.
    void TearDown() override {
        auto& store = audits::dxgi_present_store();
        std::lock_guard lock(store.mutex);
        store.tracker = {};
        SimMachineTest::TearDown();
    }
};

TEST_F(LiveMonitorSim, GamingPcSnapshotIsWholeAndOrdered) {
    auto handle = LiveMonitorHandle::create();
    EXPECT_TRUE(handle->has_counters());
    // The first set holds the suspended pids and the second the pinned ones. They come back as
    // is_suspended on 6010 and is_pinned_bg on 5604.
    const auto s = take_live_snapshot(*handle, {6010}, {5604});
    EXPECT_EQ(s.primary_gpu_name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(s.primary_gpu_luid, kLuid);
    // Stops the test here if the count is wrong, because the next checks index into the vector.
    ASSERT_EQ(s.gpu_adapters_live.size(), 2u);
    // The adapter's usage is the counters' sum, not DXGI's own figure.
    EXPECT_EQ(s.gpu_adapters_live[0].current_usage_bytes, (420 + 96 + 180 + 210 + 380 + 64 + 5350) * kMiB);
    EXPECT_EQ(s.gpu_vram_used_bytes, s.gpu_adapters_live[0].current_usage_bytes);
    EXPECT_EQ(s.system_ram_load_percent, 41u);
    EXPECT_TRUE(s.foreground_fullscreen_detected);
    EXPECT_EQ(s.foreground_process_name, "cs2.exe");
    EXPECT_EQ(s.anticheat_status.active_detections, std::vector<std::string>{"Counter-Strike 2"});
    EXPECT_EQ(s.anticheat_status.mode_label,
              "Anti-Cheat-Spiel erkannt (Counter-Strike 2): nur Energie-Einstellungen aktiv");
    EXPECT_FALSE(s.anticheat_status.singleplayer_asset_module_allowed);
    EXPECT_DOUBLE_EQ(s.fps_metrics.display_refresh_hz, 165.0);
    EXPECT_EQ(s.fps_metrics.presentation_mode, "Flip-Model-Upgrade (HKCU aktiv)");

    // At least two rows are needed, or the loop below would compare nothing and pass.
    ASSERT_GE(s.processes.size(), 2u);
    for (std::size_t i = 1; i < s.processes.size(); ++i)
        EXPECT_GE(s.processes[i - 1].dedicated_vram_bytes, s.processes[i].dedicated_vram_bytes);
    const auto* game = row(s, 7300);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->category, "Anti-Cheat / MP");
    EXPECT_FALSE(game->exe_path); // protected games are never opened
    // The working set is read through the process handle, so a game that is not opened reports 0.
    // Its video memory is known all the same, because that comes from the counters.
    EXPECT_EQ(game->ram_working_set_bytes, 0u);
    EXPECT_EQ(game->gpu_adapter_name, "NVIDIA GeForce RTX 4070");
    EXPECT_EQ(game->protected_reason, "Geschützt (Counter-Strike 2)");
    const auto* chrome = row(s, 6010);
    ASSERT_TRUE(chrome);
    EXPECT_TRUE(chrome->is_suspended);
    EXPECT_TRUE(chrome->reclaimable);
    EXPECT_EQ(chrome->ram_working_set_bytes, 610 * kMiB);
    EXPECT_TRUE(chrome->exe_path);
    EXPECT_TRUE(row(s, 5604)->is_pinned_bg);
    EXPECT_EQ(row(s, 2100)->gpu_luid, kLuid);
    EXPECT_EQ(row(s, 2100)->dedicated_vram_bytes, 450 * kMiB);
    EXPECT_FALSE(row(s, 6720));                 // 3 MiB shared only
    EXPECT_EQ(s.reclaimable_process_count, 4u); // steamwebhelper, Discord, chrome, Spotify
    // The terms follow the order of the names above: 180 + 210 + 380 + 64 = 834 MiB. Chrome counts
    // although it is marked suspended, and Discord although it is pinned.
    EXPECT_EQ(s.reclaimable_vram_bytes, (180 + 210 + 380 + 64) * kMiB);
    // Engine use is a rate: the counters opened at start give a value at the first snapshot.
    EXPECT_DOUBLE_EQ(game->gpu_3d_utilization_pct, 91.0);
    EXPECT_DOUBLE_EQ(s.fps_metrics.gpu_3d_busy_pct, 100.0);
    EXPECT_TRUE(s.timestamp_iso.ends_with("+00:00"));
}

// The limit for a process without dedicated memory is inclusive: exactly 4 MiB gives a row, one
// byte less does not.
TEST_F(LiveMonitorSim, SharedOnlyProcessesNeedFourMebibytes) {
    machine([](sim::Machine& m) {
        for (auto& p : m.processes) {
            if (p.pid == 6720) p.gpu = {{kLuid, 0, 4 * kMiB, 0}};
            if (p.pid == 6400) p.gpu = {{kLuid, 0, 4 * kMiB - 1, 0}};
        }
    });
    auto handle = LiveMonitorHandle::create();
    const auto s = take_live_snapshot_unmarked(*handle);
    EXPECT_TRUE(row(s, 6720));
    EXPECT_FALSE(row(s, 6400));
}

TEST_F(LiveMonitorSim, WithoutCountersTheSnapshotHasNoRowsAndReopensLater) {
    // A copy is needed, since the next line empties the list and the test restores it later.
    const auto counters = state().hardware.counters.available;
    machine([](sim::Machine& m) { m.hardware.counters.available.clear(); });
    auto handle = LiveMonitorHandle::create();
    EXPECT_FALSE(handle->has_counters());
    EXPECT_FALSE(pdh_open_gpu_counters());
    // Both status codes are in the message because opening fails only when neither process counter
    // can be added; one of them is enough, as OneProcessCounterIsEnough shows.
    EXPECT_EQ(pdh_open_gpu_counters().error(),
              "PdhAddEnglishCounterW failed (ded=0xC0000BB8, shared=0xC0000BB8)");
    auto s = take_live_snapshot_unmarked(*handle);
    EXPECT_TRUE(s.processes.empty());
    EXPECT_EQ(s.total_tracked_process_vram_bytes, 0u);
    // Without counters the adapter falls back to the DXGI figure of 6900 MiB; the counters would
    // give 6700.
    EXPECT_EQ(s.gpu_adapters_live[0].current_usage_bytes, 6900 * kMiB); // DXGI's own figure
    EXPECT_EQ(s.gpu_vram_used_bytes, 6900 * kMiB);
    EXPECT_EQ(s.fps_metrics.gpu_3d_busy_pct, 0);
    EXPECT_EQ(s.primary_gpu_name, "NVIDIA GeForce RTX 4070");

    machine([&](sim::Machine& m) { m.hardware.counters.available = counters; });
    // The same handle is used again: a snapshot tries to open the counters when the handle has
    // none, so monitoring recovers without a new handle.
    s = take_live_snapshot_unmarked(*handle);
    EXPECT_TRUE(handle->has_counters());
    EXPECT_FALSE(s.processes.empty());

    machine([](sim::Machine& m) { m.faults["PdhOpenQueryW"] = {0xC0000BB8, 1}; });
    EXPECT_EQ(pdh_open_gpu_counters().error(), "PdhOpenQueryW failed with status 0xC0000BB8");
}

// Only the shared counter is left for processes. Rows still appear, with 0 for the dedicated and
// engine values that cannot be read.
TEST_F(LiveMonitorSim, OneProcessCounterIsEnough) {
    machine([](sim::Machine& m) {
        auto& a = m.hardware.counters.available;
        // The path must match an entry exactly. If find returned end(), erasing it would be
        // undefined.
        a.erase(std::find(a.begin(), a.end(), "\\GPU Process Memory(*)\\Dedicated Usage"));
        a.erase(std::find(a.begin(), a.end(), "\\GPU Engine(*engtype_3D)\\Utilization Percentage"));
    });
    auto handle = LiveMonitorHandle::create();
    EXPECT_TRUE(handle->has_counters());
    const auto s = take_live_snapshot_unmarked(*handle);
    const auto* game = row(s, 7300);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->dedicated_vram_bytes, 0u);
    EXPECT_EQ(game->shared_vram_bytes, 240 * kMiB);
    EXPECT_EQ(game->gpu_luid, kLuid); // from the shared instance
    EXPECT_EQ(game->gpu_3d_utilization_pct, 0);
}

TEST_F(LiveMonitorSim, FailedProbesGiveTheirFallBacks) {
    machine([](sim::Machine& m) {
        // Without the process list no pid has a name. That one failure explains the "PID 7300"
        // label, the default category, the missing foreground name and the empty anti-cheat list.
        m.faults["CreateToolhelp32Snapshot"] = {5, -1};
        m.faults["CreateDXGIFactory2"] = {0x887A0004, -1};
        m.faults["DwmGetCompositionTimingInfo"] = {1, -1};
        // A pid after the colon limits the fault to that process; the others open as usual.
        m.faults["OpenProcess:6010"] = {5, -1};
    });
    auto handle = LiveMonitorHandle::create();
    const auto s = take_live_snapshot_unmarked(*handle);
    EXPECT_EQ(s.primary_gpu_name, "Unbekannte GPU");
    EXPECT_EQ(s.primary_gpu_luid, "");
    EXPECT_EQ(s.gpu_vram_total_bytes, 0u);
    // With no adapter to ask, the used amount is the sum over the tracked processes. The total
    // stays 0, and so the pressure level is "Optimal".
    EXPECT_EQ(s.gpu_vram_used_bytes, s.total_tracked_process_vram_bytes);
    EXPECT_EQ(s.gpu_vram_pressure_level, "Optimal");
    EXPECT_FALSE(s.foreground_process_name);
    EXPECT_TRUE(s.anticheat_status.active_detections.empty());
    EXPECT_EQ(s.anticheat_status.mode_label, "Kein Anti-Cheat-Spiel aktiv");
    EXPECT_DOUBLE_EQ(s.fps_metrics.display_refresh_hz, 60.0);
    const auto* game = row(s, 7300);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->name, "PID 7300");
    EXPECT_EQ(game->category, "App / Spiel");
    EXPECT_EQ(game->gpu_adapter_name, "Unbekannte GPU");
    const auto* chrome = row(s, 6010);
    ASSERT_TRUE(chrome);
    EXPECT_FALSE(chrome->exe_path); // cannot be opened, still listed
    EXPECT_EQ(chrome->ram_working_set_bytes, 0u);
    const Json j = s;
    // An empty list must be written as [] and not as null, so a reader can loop over it without a
    // check.
    EXPECT_TRUE(j["gpu_adapters_live"].is_array() && j["gpu_adapters_live"].empty());
}

// A process that opens but whose image path cannot be read keeps its other readings.
TEST_F(LiveMonitorSim, UnreadableImagePathIsNullInTheRecord) {
    machine([](sim::Machine& m) { m.faults["QueryFullProcessImageNameW:5604"] = {5, -1}; });
    auto handle = LiveMonitorHandle::create();
    const Json j = take_live_snapshot_unmarked(*handle);
    const Json* discord = nullptr;
    const Json* chrome = nullptr;
    // The loop variable has to be a reference: its address is kept after the loop, and it must
    // point into j and not at a copy.
    for (const auto& r : j["processes"]) {
        if (r["pid"] == 5604) discord = &r;
        if (r["pid"] == 6010) chrome = &r;
    }
    ASSERT_TRUE(discord && chrome);
    // Checked first to tell a field that is null from one that is missing.
    ASSERT_TRUE(discord->contains("exe_path"));
    EXPECT_TRUE((*discord)["exe_path"].is_null()) << *discord;
    EXPECT_EQ((*discord)["ram_working_set_bytes"], 420 * kMiB);
    EXPECT_EQ((*chrome)["exe_path"], "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
}

// One handle serves all cases; each step changes the front window and takes a new snapshot, so
// nothing may be carried over from the step before.
TEST_F(LiveMonitorSim, ForegroundWindowCases) {
    auto handle = LiveMonitorHandle::create();
    // The desktop at full size is not fullscreen but keeps its name.
    machine([](sim::Machine& m) { m.foreground_window = 0x10010; });
    auto s = take_live_snapshot_unmarked(*handle);
    EXPECT_EQ(s.foreground_process_name, "explorer.exe");
    EXPECT_FALSE(s.foreground_fullscreen_detected);
    EXPECT_FALSE(s.fps_metrics.target_process_name); // a shell process is no target

    machine([](sim::Machine& m) { m.foreground_window = 0x20020; }); // windowed Steam
    s = take_live_snapshot_unmarked(*handle);
    EXPECT_EQ(s.foreground_process_name, "steam.exe");
    EXPECT_FALSE(s.foreground_fullscreen_detected);
    // Being in the protected system group does not stop steam.exe from being the target name; only
    // the shell-or-own table does.
    EXPECT_EQ(s.fps_metrics.target_process_name, "steam.exe");

    machine([](sim::Machine& m) { m.foreground_window = 0; });
    s = take_live_snapshot_unmarked(*handle);
    EXPECT_FALSE(s.foreground_process_name);
    EXPECT_FALSE(s.foreground_fullscreen_detected);

    // The own window in front counts as none.
    machine([](sim::Machine& m) {
        sim::Window own;
        own.hwnd = 0x50050;
        // The real pid of the test process is used, as the monitor recognises its own window by
        // its owner.
        own.pid = platform::current_process_id();
        own.rect = {0, 0, 2560, 1440};
        m.windows.push_back(own);
        m.foreground_window = 0x50050;
    });
    s = take_live_snapshot_unmarked(*handle);
    EXPECT_FALSE(s.foreground_process_name);
    EXPECT_FALSE(s.foreground_fullscreen_detected);

    machine([](sim::Machine& m) {
        m.foreground_window = 0x30030;
        m.faults["GetWindowRect"] = {1400, 1};
    });
    // The fault covers a single call, so the order matters: the first snapshot cannot read the
    // window's size and reports no fullscreen, the second can.
    EXPECT_FALSE(take_live_snapshot_unmarked(*handle).foreground_fullscreen_detected);
    EXPECT_TRUE(take_live_snapshot_unmarked(*handle).foreground_fullscreen_detected);
}

// The game is renamed to one outside the anti-cheat table. It therefore gets the default category
// and is opened for its path, unlike cs2.exe in the first snapshot test.
TEST_F(LiveMonitorSim, GameInFrontWithFrameTimesInTheStore) {
    machine([](sim::Machine& m) {
        for (auto& p : m.processes)
            if (p.pid == 7300) p.name = "eldenring.exe";
    });
    {
        auto& store = audits::dxgi_present_store();
        // The lock ends with this block, before the snapshot reads the same store.
        std::lock_guard lock(store.mutex);
        store.tracker.session_running = true;
        store.tracker.last_seen[7300] = std::chrono::steady_clock::now();
        // Even steps push 7.0 and odd ones 6.0, giving a mean of 6.5 ms. The slowest one percent
        // is two frames of 7.0, hence a low of 1000 / 7.
        for (int i = 0; i < 200; ++i)
            store.tracker.frame_times_ms[7300].push(i % 2 ? 6.0 : 7.0);
        store.tracker.last_seen[5604] = std::chrono::steady_clock::now();
        for (int i = 0; i < 900; ++i)
            store.tracker.frame_times_ms[5604].push(16.0); // Discord: never
    }
    auto handle = LiveMonitorHandle::create();
    const auto s = take_live_snapshot_unmarked(*handle);
    const auto& f = s.fps_metrics;
    EXPECT_TRUE(f.etw_active);
    EXPECT_EQ(f.target_pid, 7300u);
    EXPECT_EQ(f.target_process_name, "eldenring.exe");
    EXPECT_NEAR(f.frame_time_ms, 6.5, 1e-9);
    EXPECT_NEAR(f.avg_fps, 1000.0 / 6.5, 1e-9);
    EXPECT_NEAR(f.one_percent_low_fps, 1000.0 / 7.0, 1e-9);
    EXPECT_EQ(f.recent_frame_times_ms.size(), 48u);
    EXPECT_EQ(f.presentation_mode, "DXGI Present (Flip-Upgrade aktiv)");
    EXPECT_TRUE(f.is_elevated_admin);
    EXPECT_EQ(row(s, 7300)->category, "App / Spiel");
    EXPECT_TRUE(row(s, 7300)->exe_path);
}

// The telemetry call takes its marks from the optimizer's state instead of from sets given by the
// caller.
TEST_F(LiveMonitorSim, TelemetryCommandMarksTheOptimisersProcesses) {
    auto optimizer = OptimizerEngine::create(GpuHardwareBoostEngine::create(), nullptr);
    optimizer->locked([](TurboState& t) {
        t.suspended_pids = {5188};
        t.affinity_table[6400] = {6400, "Spotify.exe", 0xFFFF, 0xC000, kRoleBackgroundOffload};
        // This entry is in the table but has the gaming role, so it must not show as pinned; only
        // the background role does.
        t.affinity_table[2100] = {2100, "dwm.exe", 0xFFFF, 0x0FFF, kRoleGamingCore};
    });
    auto handle = LiveMonitorHandle::create();
    const Json j = get_live_telemetry(*handle, *optimizer);
    std::vector<std::string> keys;
    // Keys are walked in the order they were written. Sorted by name, neither timestamp_iso would
    // be first nor processes last, so the JSON type has to keep insertion order.
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "timestamp_iso");
    EXPECT_EQ(keys.back(), "processes");
    // Adding or removing a top-level field means changing this count.
    EXPECT_EQ(keys.size(), 20u);
    for (const auto& r : j["processes"]) {
        const auto pid = r["pid"].get<std::uint32_t>();
        EXPECT_EQ(r["is_suspended"], pid == 5188) << pid;
        EXPECT_EQ(r["is_pinned_bg"], pid == 6400) << pid;
    }
}
