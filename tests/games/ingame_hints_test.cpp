/*
 * Checks how readings taken during a game become hints about what slowed it down.
 * count_telemetry_sample() adds a reading to the counters of a GameSession, and
 * detect_game_incidents() turns the counters into hints once there are enough samples and a large
 * enough share of them is bad. The first tests feed readings by hand and compare counters, hint
 * ids and texts. The IngameSampling tests go through sample_game_telemetry() instead, which reads
 * the simulated GPU, performance counters and memory by itself and keeps its timing and its open
 * query in a TelemetrySampler.
 */
#include "games/ingame_hints.hpp"

#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/vram_monitor.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zz;
using namespace zz::games;

namespace {

// The ull suffix makes the products 64 bits wide; sizes such as 16 * kGiB would not fit into 32
// bits.
constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// Sets only the three values the RAM check is tested with. A total of 0 stands for a failed query,
// which counts as no sample.
optimizer::MemoryStatus memory(std::uint64_t total, std::uint64_t available, std::uint32_t load) {
    optimizer::MemoryStatus m;
    m.total_ram_bytes = total;
    m.available_ram_bytes = available;
    m.memory_load_percent = load;
    return m;
}

// Keeps the order of the hints, so comparing with a list also checks the order in which they were
// built.
std::vector<std::string> ids(const GameSession& s) {
    std::vector<std::string> out;
    for (const auto& h : s.hints)
        out.push_back(h.id);
    return out;
}

// Takes video memory in MiB and stores bytes, which keeps the tables of processes below readable.
optimizer::LiveProcessInfo process(std::uint32_t pid, std::string name, std::uint64_t vram_mib,
                                   std::string luid) {
    optimizer::LiveProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.dedicated_vram_bytes = vram_mib * kMiB;
    p.gpu_luid = std::move(luid);
    return p;
}

} // namespace

// Each source has a count of samples and one or two counts of bad samples. A source that delivers
// nothing, or nothing valid, raises neither, so it cannot lower the share that
// detect_game_incidents() looks at later.
TEST(IngameHints, OneSampleCountsWhatEachSourceShows) {
    struct Case {
        const char* what;
        TelemetryReading reading;
        // Filled by position in the rows below, so the order has to match both the rows and the
        // vector the counters are compared with.
        std::uint32_t gpu, thermal, brake, perf, limited, vram, vram_full, ram, ram_full;
    };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // The rows sit on the edges of the rules. Reason 0x48 is 0x40 plus 0x08: the slowdown bit
    // counts as power only when no heat bit comes with it. A performance limit counts if it is
    // finite and above 0, and is bad below 85. Video memory is full from 95 %, so 949 of 1000 is
    // not. RAM is full from 92 % load or with less than 1 GiB free, so exactly 1 GiB at 91 % still
    // passes.
    const std::vector<Case> cases = {
        {"nothing delivered", {}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no throttling", {.clock_event_reasons = 0}, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"software thermal", {.clock_event_reasons = 0x20}, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"slowdown with hardware thermal is heat", {.clock_event_reasons = 0x48}, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {"slowdown alone is power", {.clock_event_reasons = 0x08}, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"power brake", {.clock_event_reasons = 0x80}, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"limit 85 % is fine", {.performance_limit_pct = 85.0}, 0, 0, 0, 1, 0, 0, 0, 0, 0},
        {"limit 84.9 % is limited", {.performance_limit_pct = 84.9}, 0, 0, 0, 1, 1, 0, 0, 0, 0},
        {"limit 0 ignored", {.performance_limit_pct = 0.0}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"negative limit ignored", {.performance_limit_pct = -3.0}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"infinite limit ignored", {.performance_limit_pct = inf}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"NaN limit ignored", {.performance_limit_pct = nan}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"95 % video memory is full",
         {.vram_used_bytes = 95, .vram_size_bytes = 100},
         0,
         0,
         0,
         0,
         0,
         1,
         1,
         0,
         0},
        {"94.9 % is not", {.vram_used_bytes = 949, .vram_size_bytes = 1000}, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {"use without a known size", {.vram_used_bytes = 95}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"1 GiB free at 91 %", {.memory = memory(16 * kGiB, kGiB, 91)}, 0, 0, 0, 0, 0, 0, 0, 1, 0},
        {"92 % load", {.memory = memory(16 * kGiB, 4 * kGiB, 92)}, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"under 1 GiB free", {.memory = memory(16 * kGiB, kGiB - 1, 50)}, 0, 0, 0, 0, 0, 0, 0, 1, 1},
        {"failed memory query", {.memory = memory(0, 0, 0)}, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        GameSession s = new_game_session("cs2");
        count_telemetry_sample(s, c.reading);
        EXPECT_EQ(std::vector<std::uint32_t>({s.gpu_samples, s.thermal_samples, s.power_brake_samples,
                                              s.perf_samples, s.cpu_limited_samples, s.vram_samples,
                                              s.vram_full_samples, s.ram_samples, s.ram_full_samples}),
                  std::vector<std::uint32_t>(
                      {c.gpu, c.thermal, c.brake, c.perf, c.limited, c.vram, c.vram_full, c.ram, c.ram_full}))
            << c.what;
    }
    // The lowest valid reading and the hottest temperature are kept.
    GameSession s = new_game_session("cs2");
    // The 0.0 after 72.4 must not become the minimum, since it is no valid reading. The 83 degrees
    // come with the second reading, so the cooler ones after it must not replace them.
    for (double v : {90.0, 72.4, 0.0, 80.0})
        count_telemetry_sample(
            s, {.clock_event_reasons = 0, .gpu_temp_c = v == 72.4 ? 83u : 60u, .performance_limit_pct = v});
    EXPECT_DOUBLE_EQ(s.min_performance_limit, 72.4);
    EXPECT_EQ(s.max_gpu_temp_c, 83u);
}

// Both conditions have to hold. Five bad samples out of five are 100 % but too few; the sixth
// brings the hint. Of ten samples, two bad ones are 20 % and give none, three are 30 % and do.
TEST(IngameHints, HintsNeedSixSamplesAndThirtyPercent) {
    GameSession s = new_game_session("cs2");
    for (int i = 0; i < 5; ++i)
        count_telemetry_sample(s, {.clock_event_reasons = 0x40});
    detect_game_incidents(s, "RTX");
    EXPECT_TRUE(s.hints.empty());
    count_telemetry_sample(s, {.clock_event_reasons = 0x40});
    detect_game_incidents(s, "RTX");
    EXPECT_EQ(ids(s), std::vector<std::string>{"gpu_thermal"});

    for (auto [brakes, hint] : {std::pair{2u, false}, std::pair{3u, true}}) {
        GameSession p = new_game_session("cs2");
        for (std::uint32_t i = 0; i < 10; ++i)
            count_telemetry_sample(p, {.clock_event_reasons = i < brakes ? 0x80u : 0u});
        detect_game_incidents(p, "RTX");
        EXPECT_EQ(!p.hints.empty(), hint) << brakes;
    }

    // Every kind at once, in the table's order.
    GameSession all = new_game_session("cs2");
    all.igpu_finding = std::pair{"AMD Radeon(TM) Graphics", "NVIDIA GeForce RTX 4070"};
    // One reading sets off each kind: 0xA0 is 0x80 plus 0x20, so heat and power brake count
    // together, and the other values are past their limits. Six rounds reach the minimum number of
    // samples. The finding about the integrated GPU does not come from samples and is set by hand
    // above.
    for (int i = 0; i < 6; ++i)
        count_telemetry_sample(all, {.clock_event_reasons = 0xA0,
                                     .performance_limit_pct = 50,
                                     .vram_used_bytes = 100,
                                     .vram_size_bytes = 100,
                                     .memory = memory(16 * kGiB, 0, 99)});
    detect_game_incidents(all, "RTX");
    EXPECT_EQ(ids(all), (std::vector<std::string>{"game_on_igpu", "gpu_thermal", "gpu_power_brake",
                                                  "vram_full", "ram_full", "cpu_limited"}));
    EXPECT_EQ(all.hints[0].severity, "critical");
    EXPECT_EQ(all.hints[1].severity, "warning");

    // Without a game label nothing is rebuilt.
    GameSession none;
    none.hints = all.hints;
    detect_game_incidents(none, "RTX");
    EXPECT_EQ(none.hints.size(), 6u);
}

TEST(IngameHints, DetailTextsInBothLanguages) {
    // The sizes are chosen for their rounding: 17,072,495,001 bytes divided by 1024 three times
    // give 15.9, while dividing by 1000 would give 17.1. The German text writes the same number
    // with a comma. The lowest limit, 71.6, appears in one reading only and is shown as 72 %.
    GameSession s = new_game_session("Cyberpunk2077");
    s.igpu_finding = std::pair{"AMD Radeon(TM) Graphics", "NVIDIA GeForce RTX 4070"};
    for (int i = 0; i < 6; ++i)
        count_telemetry_sample(s, {.performance_limit_pct = i == 3 ? 71.6 : 80.0,
                                   .vram_used_bytes = 17'072'495'001,
                                   .vram_size_bytes = 17'072'495'001,
                                   .memory = memory(8'589'934'592, 0, 99)});
    s.top_vram_users = VramUsers{{"chrome", 2 * kGiB}, {"Discord", 322 * kMiB}};
    detect_game_incidents(s, "NVIDIA GeForce RTX 4070");
    ASSERT_EQ(ids(s), (std::vector<std::string>{"game_on_igpu", "vram_full", "ram_full", "cpu_limited"}));
    EXPECT_EQ(s.hints[0].detail_de,
              "Cyberpunk2077 nutzte die AMD Radeon(TM) Graphics statt der NVIDIA GeForce RTX 4070. Unter "
              "Einstellungen > System > Bildschirm > Grafik das Spiel auf „Hohe Leistung“ stellen und neu "
              "starten.");
    EXPECT_EQ(s.hints[1].detail_de, "In Cyberpunk2077 waren die 15,9 GB Grafikspeicher der NVIDIA GeForce "
                                    "RTX 4070 voll. Windows lagert dann "
                                    "Texturen in den Arbeitsspeicher aus, das gibt Ruckler beim Nachladen. "
                                    "Im Spiel die Texturqualität eine "
                                    "Stufe senken. Gleichzeitig belegten chrome (2,0 GB), Discord (0,3 GB) "
                                    "Grafikspeicher; diese Programme "
                                    "vor dem Spielen schließen hilft.");
    EXPECT_EQ(s.hints[1].detail_en, "In Cyberpunk2077, the 15.9 GB of graphics memory on the NVIDIA GeForce "
                                    "RTX 4070 were full. Windows then "
                                    "moves textures to system RAM, which causes stutter when they are "
                                    "needed. Lower the texture quality in "
                                    "the game by one step. chrome (2.0 GB), Discord (0.3 GB) also held "
                                    "graphics memory; closing them before "
                                    "playing helps.");
    EXPECT_EQ(s.hints[2].title_en, "RAM was full");
    EXPECT_NE(s.hints[2].detail_de.find("die 8,0 GB Arbeitsspeicher"), std::string::npos);
    EXPECT_NE(s.hints[2].detail_en.find("the 8.0 GB of RAM"), std::string::npos);
    EXPECT_NE(s.hints[3].detail_de.find("zeitweise nur 72 % seines Basistakts"), std::string::npos);

    // A list that was filled but came out empty: the sentence about other programs goes, and the
    // text ends with the advice on texture quality.
    s.top_vram_users = VramUsers{};
    detect_game_incidents(s, "NVIDIA GeForce RTX 4070");
    EXPECT_TRUE(s.hints[1].detail_de.ends_with("eine Stufe senken."));
    EXPECT_TRUE(s.hints[1].detail_en.ends_with("by one step."));

    std::vector<std::string> keys;
    // The keys come out in this fixed order and not sorted, which would put detail_de first.
    const Json hint = s.hints[0];
    for (const auto& [key, value] : hint.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "severity", "title_de", "title_en", "detail_de", "detail_en"}));
}

// The suffix is cut whatever its case, and only as a whole with its dot; ".exe" alone leaves an
// empty label.
TEST(IngameHints, LabelsAndUsersOfVideoMemory) {
    EXPECT_EQ(strip_exe_suffix("Cyberpunk2077.EXE"), "Cyberpunk2077");
    EXPECT_EQ(strip_exe_suffix(".exe"), "");
    EXPECT_EQ(strip_exe_suffix("exe"), "exe");
    EXPECT_EQ(strip_exe_suffix("game.ex"), "game.ex");

    const std::string d = "0x00000000_0x0000D2F5", i = "0x00000000_0x0000E1A0";
    // The game itself, the Windows processes with 900 MiB each (CSRSS.EXE in capitals too) and
    // obs64 on the other adapter are passed over, although each holds more than blender. The rest
    // is sorted by size, and Discord with 299 and msedge with 350 MiB do not make the list.
    std::vector<optimizer::LiveProcessInfo> rows = {
        process(7300, "cs2.exe", 9000, d),    process(2100, "dwm.exe", 900, d),
        process(884, "CSRSS.EXE", 900, d),    process(4312, "explorer.exe", 900, d),
        process(6010, "chrome.exe", 400, d),  process(5604, "Discord.exe", 299, d),
        process(6400, "Spotify.exe", 400, d), process(9000, "obs64.exe", 1200, i),
        process(9100, "blender.exe", 700, d), process(9200, "msedge.exe", 350, d),
    };
    EXPECT_EQ(heavy_vram_users(rows, 7300),
              (VramUsers{{"blender", 700 * kMiB}, {"chrome", 400 * kMiB}, {"Spotify", 400 * kMiB}}));
    // A game without an adapter of its own: users on any adapter count.
    rows[0].gpu_luid.clear();
    EXPECT_EQ(heavy_vram_users(rows, 7300).front(),
              (std::pair<std::string, std::uint64_t>{"obs64", 1200 * kMiB}));
}

// Runs the sampler against a simulated machine whose game process, 7300, is too hot, limited and
// short of video memory, while RAM is fine.
class IngameSampling : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            m.hardware.nvml.clock_event_reasons = 0x20;
            m.hardware.nvml.temperature_c = 87;
            m.hardware.counters.performance_limit_pct = 62.0;
            // The game's 11,500 of 12,282 MiB are 93.6 %, below the 95 % limit. The samples count
            // as full because the memory of other programs is added.
            for (auto& p : m.processes)
                if (p.pid == 7300) p.gpu[0].dedicated_bytes = 11'500 * kMiB; // the 12 GB card is full
        });
        gpu_ = optimizer::GpuHardwareBoostEngine::create();
        monitor_ = optimizer::LiveMonitorHandle::create();
    }
    // Clearing last_sample makes the next reading due at once, so the tests need not wait 10 s.
    // With false the time of the last sample stays, and the call comes too early.
    void sample(bool due = true) {
        if (due) sampler_.last_sample.reset();
        sample_game_telemetry(mutex_, pid_, session_, sampler_, *gpu_, "NVIDIA GeForce RTX 4070", *monitor_);
    }

    std::mutex mutex_;
    // Empty means that no game is running, and the sampler then leaves the session as it is.
    std::optional<std::uint32_t> pid_ = 7300;
    GameSession session_ = new_game_session("cs2");
    TelemetrySampler sampler_;
    std::shared_ptr<optimizer::GpuHardwareBoostEngine> gpu_;
    std::shared_ptr<optimizer::LiveMonitorHandle> monitor_;
};

TEST_F(IngameSampling, SamplesEveryTenSecondsFromEachSource) {
    sample();
    EXPECT_EQ(session_.gpu_samples, 1u);
    EXPECT_EQ(session_.thermal_samples, 1u);
    EXPECT_EQ(session_.max_gpu_temp_c, 87u);
    EXPECT_EQ(session_.perf_samples, 1u);
    EXPECT_DOUBLE_EQ(session_.min_performance_limit, 62.0);
    EXPECT_EQ(session_.vram_full_samples, 1u);
    EXPECT_EQ(session_.vram_total_bytes, 12'282 * kMiB);
    EXPECT_EQ(session_.ram_samples, 1u);
    EXPECT_EQ(session_.ram_total_bytes, 32 * kGiB);
    EXPECT_FALSE(session_.top_vram_users);

    sample(false); // less than 10 s later
    EXPECT_EQ(session_.gpu_samples, 1u);

    // The second full sample lists the other heavy users once.
    sample();
    ASSERT_TRUE(session_.top_vram_users);
    EXPECT_EQ(*session_.top_vram_users, (VramUsers{{"chrome", 380 * kMiB}}));
    // With the two full samples above these make six, the least a hint needs; the early call did
    // not count. There is no RAM hint, because none of the RAM samples was bad.
    for (int i = 0; i < 4; ++i)
        sample();
    EXPECT_EQ(ids(session_), (std::vector<std::string>{"gpu_thermal", "vram_full", "cpu_limited"}));
    EXPECT_NE(session_.hints[0].detail_de.find("(bis 87 °C)"), std::string::npos);

    // No session: nothing is read.
    pid_.reset();
    sample();
    EXPECT_EQ(session_.gpu_samples, 6u);
}

// A source that fails leaves its own counters at 0 and does not keep the others from counting, as
// the RAM sample shows.
TEST_F(IngameSampling, MissingSourcesCountNothingAndTheQueryIsTriedAgain) {
    machine([](sim::Machine& m) {
        // Both names of the NVML query have to be missing, the newer and the older one, or the
        // sampler could still get the reasons through the other.
        m.hardware.nvml.missing_functions = {"nvmlDeviceGetCurrentClocksEventReasons",
                                             "nvmlDeviceGetCurrentClocksThrottleReasons"};
        // Fails once. The first sample therefore ends without an open query, and the second opens
        // it and counts its reading.
        m.faults["PdhAddEnglishCounterW"] = {0xC0000BB8, 1};
    });
    // Made again because the engine from SetUp was created while the functions were still there.
    gpu_ = optimizer::GpuHardwareBoostEngine::create();
    sample();
    EXPECT_EQ(session_.gpu_samples, 0u);
    EXPECT_EQ(session_.perf_samples, 0u);
    EXPECT_FALSE(sampler_.query_open);
    EXPECT_EQ(session_.ram_samples, 1u);
    sample();
    EXPECT_TRUE(sampler_.query_open);
    EXPECT_EQ(session_.perf_samples, 1u);
    sampler_.close_query();
    EXPECT_FALSE(sampler_.query_open);
}
