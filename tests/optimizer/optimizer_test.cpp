/*
 * Checks what the turbo engine reports about itself on a simulated machine, without performing a
 * real boost. Each test gets its own engine from the fixture, then either writes the turbo state
 * under the engine's lock or changes the machine's timer. The results are read back through the
 * status, the process marks, the JSON form and the timer query, which must agree with each other.
 */
#include "optimizer/optimizer.hpp"

#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/nt_ops.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::optimizer;

class TurboStatusSim : public zz::testing::SimMachineTest {
  protected:
    std::shared_ptr<OptimizerEngine> engine = OptimizerEngine::create(nullptr, nullptr);
};

TEST_F(TurboStatusSim, FreshEngineReportsIdleWithTheLiveTimer) {
    const Json j = get_boost_status(*engine);
    // Comparing the whole text also pins the key order and the use of null for values that are not
    // set. The resolution of 1.0 comes from the machine, while timer_before_ms is still the stored
    // zero.
    EXPECT_EQ(
        json::dump_compact(j),
        "{\"active\":false,\"activated_at_iso\":null,\"trimmed_process_count\":0,"
        "\"reclaimed_ram_bytes_estimate\":0,\"ram_before_bytes\":0,\"ram_after_bytes\":0,"
        "\"vram_before_bytes\":0,\"vram_after_bytes\":0,\"suspended_pids\":[],\"pinned_bg_pids\":[],"
        "\"pinned_game_pid\":null,\"timer_before_ms\":0.0,\"timer_resolution_ms\":1.0,"
        "\"power_plan_before_label\":null,\"active_power_plan_label\":null,\"standby_ram_purged\":false,"
        "\"boost_highlights\":[],\"summary_message\":\"Bereit — 1-Klick-Turbo-Boost nicht aktiv.\","
        "\"action_log\":[],\"boost_highlights_en\":[],"
        "\"summary_message_en\":\"Ready — one-click turbo boost not active.\",\"action_log_en\":[]}");
    EXPECT_FALSE(engine->timer_boost_active());
}

TEST_F(TurboStatusSim, ListsAreSortedAndOnlyBackgroundOffloadCountsAsPinned) {
    engine->locked([](TurboState& t) {
        t.active = true;
        t.suspended_pids = {4812, 96, 1500};
        // The gaming role keeps pid 900 out of the background list; it is reported only as the
        // pinned game.
        t.affinity_table[900] = {900, "game.exe", 0xFF, 0x0F, kRoleGamingCore};
        t.affinity_table[77] = {77, "chrome.exe", 0xFF, 0xC0, kRoleBackgroundOffload};
        t.affinity_table[12] = {12, "gone.exe", 0xFF, 0xC0, kRoleBackgroundOffload}; // ended long ago
        // The role has to match the constant exactly, so this variant with a trailing blank leaves
        // pid 13 out of both results.
        t.affinity_table[13] = {13, "x.exe", 0xFF, 0xC0, "BG-Offload "};
        t.pinned_game_pid = 900;
        t.timer_boost_active = true;
        t.action_log = {"a", "b"};
    });
    const auto s = engine->status();
    EXPECT_EQ(s.suspended_pids, (std::vector<std::uint32_t>{96, 1500, 4812}));
    EXPECT_EQ(s.pinned_bg_pids, (std::vector<std::uint32_t>{12, 77}));
    EXPECT_EQ(s.pinned_game_pid, 900u);
    EXPECT_EQ(s.action_log.size(), 2u);
    EXPECT_TRUE(engine->timer_boost_active());
    const auto marks = engine->process_marks();
    EXPECT_EQ(marks.suspended, (std::set<std::uint32_t>{96, 1500, 4812}));
    EXPECT_EQ(marks.pinned_bg, (std::set<std::uint32_t>{12, 77}));
}

TEST_F(TurboStatusSim, TimerResolutionUnitsAndFallBack) {
    // The system counts in units of 100 ns, so 5000 becomes 5000 / 10000 = 0.5 ms.
    for (auto [current, ms] : {std::pair{5000u, 0.5}, {10000u, 1.0}, {156250u, 15.625}}) {
        machine([&](sim::Machine& m) { m.hardware.timer.current = current; });
        EXPECT_DOUBLE_EQ(query_timer_resolution().current, ms);
        EXPECT_DOUBLE_EQ(engine->status().timer_resolution_ms, ms);
    }
    machine([](sim::Machine& m) {
        m.hardware.timer = {156250, 10000, 5000};
        // The fault lasts for two calls: the direct query and the one inside status() get the
        // fallback values. The third call reads the machine again, which shows as a minimum of 1.0
        // instead of 0.5.
        m.faults["NtQueryTimerResolution"] = {0xC0000001, 2};
    });
    const auto t = query_timer_resolution();
    EXPECT_DOUBLE_EQ(t.maximum, 15.625);
    EXPECT_DOUBLE_EQ(t.minimum, 0.5);
    EXPECT_DOUBLE_EQ(t.current, 15.625);
    EXPECT_DOUBLE_EQ(engine->status().timer_resolution_ms, 15.625);
    EXPECT_DOUBLE_EQ(query_timer_resolution().minimum, 1.0);
}
