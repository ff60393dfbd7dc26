/*
 * Checks how the highest refresh rate is found, switched to and taken back, using a simulated
 * display. The fixture's modes() sets the current mode and the list of modes on offer, and
 * changes() returns the log of test and apply calls. A fix tests the new mode, keeps the old one
 * in a file and then applies; a restore applies the kept mode and removes the file. The order
 * matters, because a switch without a kept mode could not be taken back.
 */
#include "audits/refresh_rate.hpp"

#include "platform/sim/state_probes.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace zz;

namespace {

class RefreshRateSim : public zz::testing::SimMachineTest {
  protected:
    // Replaces the modes but leaves the log of changes alone, so counts in a test run on across
    // several calls.
    void modes(sim::SimDisplayMode current, std::vector<sim::SimDisplayMode> list) {
        sim::update_probe_state([&](sim::ProbeState& s) {
            s.display.current = current;
            s.display.modes = std::move(list);
        });
    }
    std::vector<std::string> changes() { return sim::probe_state().display.changes; }
    std::filesystem::path backup() { return *shell::state_dir() / audits::kRefreshBackupFileName; }
};

// The rate comes first here because it is what the tests vary, while the struct starts with width
// and height. The height is fixed at 1440.
sim::SimDisplayMode mode(std::uint32_t hz, std::uint32_t bpp = 32, std::uint32_t flags = 0, std::uint32_t w = 2560) {
    return {w, 1440, bpp, hz, flags};
}

} // namespace

TEST_F(RefreshRateSim, HighestRateCountsOnlyModesOfTheSameKind) {
    struct Case {
        const char* what;
        sim::SimDisplayMode current;
        std::vector<sim::SimDisplayMode> list;
        std::uint32_t current_hz, max_hz;
    };
    // The 2048 entries fill indexes 0 to 2047. The two added modes sit on either side of the
    // reading limit, so the answer must be 165 and not 240.
    std::vector<sim::SimDisplayMode> long_list(2048, mode(60));
    long_list.push_back(mode(165)); // index 2048: still read
    long_list.push_back(mode(240)); // index 2049: never read
    // A mode counts when its size, colour depth and scan type match the current mode and its rate
    // is not above 1000 Hz. A current depth of 0 means unknown and accepts any depth. If no listed
    // mode qualifies, the maximum is the current rate, as in the interlaced and other-size cases.
    // A reported 1 Hz stands for the hardware default and is shown as 30.
    const Case cases[] = {
        {"best already", mode(144), {mode(60), mode(144)}, 144, 144},
        {"above 1000 Hz ignored", mode(60), {mode(1001), mode(240)}, 60, 240},
        {"other colour depth", mode(60), {mode(144, 16), mode(120)}, 60, 120},
        {"depth not reported", mode(60, 0), {mode(144, 16)}, 60, 144},
        {"interlaced", mode(60), {mode(120, 32, 2)}, 60, 60},
        {"other size", mode(60), {mode(240, 32, 0, 1920)}, 60, 60},
        {"hardware default", mode(1), {mode(75)}, 30, 75},
        {"index limit", mode(60), long_list, 60, 165},
    };
    for (const auto& c : cases) {
        modes(c.current, c.list);
        const auto info = audits::display_refresh_info();
        EXPECT_EQ(info.current_hz, c.current_hz) << c.what;
        EXPECT_EQ(info.max_hz, c.max_hz) << c.what;
    }
    machine([](sim::Machine& m) { m.faults["EnumDisplaySettingsExW"] = {5, 1, 0}; });
    const auto fallback = audits::display_refresh_info();
    EXPECT_FALSE(fallback.mode_read);
    EXPECT_EQ(fallback.width, 1920u);
    EXPECT_EQ(fallback.current_hz, 60u);
}

TEST_F(RefreshRateSim, FixTestsKeepsTheModeAndSwitchesAndTheRestorePutsItBack) {
    modes(mode(60), {mode(60), mode(144)});
    const auto fixed = audits::fix_max_monitor_refresh_rate();
    ASSERT_TRUE(fixed) << fixed.error();
    // The pair holds the current rate first and the highest second, so after the switch both are
    // 144.
    EXPECT_EQ(*fixed, (audits::RefreshRates{144, 144}));
    EXPECT_EQ(changes(), (std::vector<std::string>{"test 2560x1440x32@144/0", "apply 2560x1440x32@144/0"}));
    EXPECT_EQ(sim::probe_state().display.current.frequency, 144u);
    const auto kept = audits::load_saved_display_mode();
    // Two questions in one: whether the file could be read, and whether it held a mode.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->frequency, 60u);

    // Nothing left to fix: no call to Windows.
    ASSERT_TRUE(audits::fix_max_monitor_refresh_rate());
    EXPECT_EQ(changes().size(), 2u);

    const auto restored = audits::restore_monitor_refresh_rate();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, (audits::RefreshRates{60, 144}));
    EXPECT_EQ(changes().back(), "apply 2560x1440x32@60/0");
    // The kept mode is used once. Removing it makes a second restore report that nothing is kept
    // instead of switching again.
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(audits::restore_monitor_refresh_rate().error(), "Es ist kein früherer Bildmodus gespeichert.");
}

// Goes through the refusals one after another on the same log. The refused test logs 1 call; the
// failed apply adds a test and an apply, giving 3; the hardware default is refused before any
// call, so the count stays at 3.
TEST_F(RefreshRateSim, RefusalsChangeNothingAndKeepNoMode) {
    modes(mode(60), {mode(144)});
    sim::update_probe_state([](sim::ProbeState& s) { s.display.test_result = -2; });
    EXPECT_EQ(audits::fix_max_monitor_refresh_rate().error(),
              "Windows CDS_TEST lehnte 2560×1440 @ 144 Hz ab (Code -2). Sicherheitshalber unverändert.");
    EXPECT_EQ(changes().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(backup()));

    sim::update_probe_state([](sim::ProbeState& s) {
        s.display.test_result = 0;
        s.display.apply_result = -1;
    });
    EXPECT_EQ(audits::fix_max_monitor_refresh_rate().error(), "Refresh-Rate-Wechsel auf 144 Hz fehlgeschlagen (Code -1).");
    // The old mode is written before the apply, so a failed apply has to delete it again, or a
    // later restore would act on a switch that never happened.
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(sim::probe_state().display.current.frequency, 60u);

    // A display that reports its hardware default is not "fixed" from a guessed 30 Hz.
    modes(mode(1), {mode(144)});
    const auto refused = audits::fix_max_monitor_refresh_rate();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Windows meldet 1 Hz"), std::string::npos) << refused.error();
    EXPECT_EQ(changes().size(), 3u);

    machine([](sim::Machine& m) { m.faults["EnumDisplaySettingsExW"] = {5, 1, 0}; });
    EXPECT_EQ(audits::fix_max_monitor_refresh_rate().error(), audits::kModeUnreadable);
}

// An unreadable file may still be the sole record of the user's old mode, so a fix stops rather
// than overwrite it. It is looked at after the test call and before the apply, which is why the
// log holds one entry.
TEST_F(RefreshRateSim, ABrokenKeptModeIsNeitherReplacedNorUsed) {
    modes(mode(60), {mode(144)});
    std::filesystem::create_directories(backup().parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // fix reads it.
    std::ofstream(backup()) << "{broken";
    const auto fixed = audits::fix_max_monitor_refresh_rate();
    ASSERT_FALSE(fixed);
    EXPECT_NE(fixed.error().find("unlesbar"), std::string::npos);
    EXPECT_FALSE(audits::restore_monitor_refresh_rate());
    std::ifstream in(backup());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
    EXPECT_EQ(changes().size(), 1u); // only the test
}
