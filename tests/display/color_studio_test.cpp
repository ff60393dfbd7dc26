// The colour studio engine on the simulated machine: its commands, its status
// lines, what it puts back, how it shares the monitors with display clarity, its
// worker's time limits, its store, and the crash recovery of what it changed.
#include "platform/whole_file.hpp"
#include "display/color_studio.hpp"
#include "display/display_clarity.hpp"
#include "display_sim.hpp"
#include "optimizer/watchdog_replay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zz;
using namespace zz::display;
using namespace std::chrono_literals;
using zz::testing::as_ramp;
using zz::testing::calibrated_ramp;

namespace {

// These names must agree between the monitor list and the NVAPI list in SetUp. With the C++
// escapes resolved, the first reads \\.\DISPLAY1.
const std::string kD1 = "\\\\.\\DISPLAY1";
const std::string kD2 = "\\\\.\\DISPLAY2";

// Fixture with two monitors, an NVAPI driver and a magnification library, all working. A test that
// needs a failure switches it on through machine() after SetUp has run.
class ColorStudio : public zz::testing::DisplaySim {
  protected:
    // The base SetUp has to run first, since the lines after it change the simulated machine it
    // prepares. The start ramps are kept in o1_ and o2_ as the reference for "put back" in the
    // tests.
    void SetUp() override {
        DisplaySim::SetUp();
        // The two monitors get differently calibrated ramps. With equal ones, restoring the first
        // monitor's ramp on the second would go unnoticed.
        o1_ = calibrated_ramp(40);
        o2_ = calibrated_ramp(70);
        set_monitors({monitor(kD1, true, o1_), monitor(kD2, false, o2_)});
        machine([](sim::Machine& m) {
            m.hardware.nvapi.installed = true;
            // Vibrance starts at level 0 of 63 on both displays, so a non-zero level later on can
            // only come from an engine.
            m.hardware.nvapi.displays = {{.name = kD1, .max_level = 63, .current_level = 0},
                                         {.name = kD2, .max_level = 63, .current_level = 0}};
            m.hardware.magnification.installed = true;
        });
    }
    // Builds a profile whose values reappear in the status line: 80 becomes "VIB 80%", 130 "SAT
    // 130%", 1.2 "γ 1.20" and 0.3 "EQ 30%". Changing a value here means changing the expected
    // texts too.
    static ColorProfile profile(const std::string& id, const std::string& target = "ALL") {
        ColorProfile p;
        p.id = id;
        p.name = "Profil " + id;
        p.hardware_gamma = 1.2f;
        p.black_equalizer = 0.3f;
        p.digital_vibrance = 80;
        p.saturation = 130;
        p.target_monitor = target;
        return p;
    }
    // The expected ramp comes from the production function itself. These tests therefore check
    // which ramp lands on which monitor and in what combination, not the shape of the curve.
    // Contrast, exposure and the three gains stay at the defaults of ColorProfile.
    static GammaRamp profile_ramp(const GammaRamp& base, const ColorProfile& p) {
        return profile_gamma_ramp(base, p.hardware_gamma, p.black_equalizer, p.contrast, p.exposure, p.red_gain,
                                  p.green_gain, p.blue_gain);
    }
    std::vector<std::uint16_t> o1_, o2_;
};

// The engine gets no shared ramp owner here, so it has to manage the gamma ramps by itself. The
// status first reports what was found at start-up and switches to the live line once a profile is
// applied.
TEST_F(ColorStudio, StartUpLineAndTheLiveLine) {
    ColorProfileEngine engine(nullptr);
    auto s = engine.status();
    EXPECT_EQ(s.status_message, "NVAPI OK · 5×5 GPU Matrix OK · 16-Bit LUT OK");
    EXPECT_TRUE(s.nvapi_vibrance_available);
    EXPECT_EQ(s.current_nv_vibrance, 0);

    // The second argument asks for the profile to be applied at once; with false it is just
    // stored, as CommandsKeepTheActiveProfileAsTheyShould shows.
    s = engine.save_profile(profile("a"), true);
    EXPECT_EQ(s.status_message, "LIVE: „Profil a“ · VIB 80% · SAT 130% · γ 1.20 · EQ 30%");
    EXPECT_EQ(s.active_profile_id, "a");
    // The figure follows the driver's whole-number level, not the request: 50 / 63 is 79.4 %,
    // shown as 79, while the status line still names the 80 % asked for.
    EXPECT_EQ(s.current_nv_vibrance, 79); // round(0.8·63) = 50 of 63
    EXPECT_EQ(current_ramp(kD1), profile_ramp(as_ramp(o1_), profile("a")));
    EXPECT_FALSE(state().hardware.magnification.effect.empty());

    // The line is a plain function of three flags, so the combination with nothing available can
    // be checked without building such a machine. The gamma part then reads HDR instead of a dash.
    EXPECT_EQ(color_studio_startup_line(false, false, false), "NVAPI — · 5×5 GPU Matrix — · 16-Bit LUT HDR");
}

// A profile has three parts: gamma, vibrance and matrix. One success is enough for a LIVE line
// with the failures appended; when the third fails as well, the text changes to "nicht
// angewendet".
TEST_F(ColorStudio, TheLiveLineNamesWhatFailed) {
    machine([](sim::Machine& m) {
        m.hardware.monitors[0].gamma_write_fails = true;
        m.hardware.monitors[1].gamma_write_fails = true;
        for (auto& d : m.hardware.nvapi.displays)
            d.set_fails = true;
    });
    ColorProfileEngine engine(nullptr);
    auto p = profile("a");
    EXPECT_EQ(engine.preview_profile(p).status_message,
              "LIVE: „Profil a“ · VIB 80% · SAT 130% · γ 1.20 · EQ 30% · Gamma fehlgeschlagen · "
              "Vibrance fehlgeschlagen");
    // Gamma and vibrance are still failing from above, so this takes away the last part that
    // worked.
    machine([](sim::Machine& m) { m.hardware.magnification.set_fails = true; });
    const auto none = engine.preview_profile(p).status_message;
    EXPECT_FALSE(none.starts_with("LIVE")) << none;
    EXPECT_EQ(none, "Farbprofil „Profil a“ nicht angewendet — Gamma fehlgeschlagen · Vibrance fehlgeschlagen · "
                    "Matrix fehlgeschlagen.");
    // The page shows the twin in English.
    Json j = engine.preview_profile(p);
    EXPECT_EQ(j["status_message_en"], "Colour profile “Profil a” not applied — gamma failed · vibrance failed · "
                                      "matrix failed.");
    // With the matrix back, the same profile counts as live again, which shows that the earlier
    // total failure does not stick to the engine.
    machine([](sim::Machine& m) { m.hardware.magnification.set_fails = false; });
    j = engine.preview_profile(p);
    EXPECT_EQ(j["status_message_en"], "LIVE: “Profil a” · VIB 80% · SAT 130% · γ 1.20 · EQ 30% · gamma failed · "
                                      "vibrance failed");
    j = engine.restore_neutral();
    EXPECT_EQ(j["status_message_en"], "NEUTRAL · desktop default restored.");
}

TEST_F(ColorStudio, CommandsKeepTheActiveProfileAsTheyShould) {
    ColorProfileEngine engine(nullptr);
    // Storing without applying must neither mark the profile active nor touch a monitor, hence the
    // empty write log.
    engine.save_profile(profile("a"), false);
    EXPECT_FALSE(engine.status().active_profile_id);
    EXPECT_TRUE(writes(kD1).empty());

    EXPECT_EQ(engine.apply_saved_profile("nope").error(), "Farb-Profil 'nope' nicht gefunden.");
    ASSERT_TRUE(engine.apply_saved_profile("a"));
    // Drops the writes of the first application, so the count below covers just the one caused by
    // saving the active profile again.
    clear_write_logs();
    auto changed = profile("a");
    changed.hardware_gamma = 1.5f;
    engine.save_profile(changed, false); // the active one: applied again
    EXPECT_EQ(writes(kD1).size(), 1u);

    // A preview changes the picture but not the active id. The colours on screen and the active
    // profile may therefore differ from here on.
    engine.preview_profile(profile("unsaved"));
    EXPECT_EQ(engine.status().active_profile_id, "a");

    // Deleting an id that does not exist leaves the live state alone; the first four characters
    // are enough to tell LIVE from NEUTRAL.
    EXPECT_EQ(engine.delete_profile("other").status_message.substr(0, 4), "LIVE");
    // Removing the active profile resets gamma, vibrance and matrix together, although the picture
    // last shown came from the preview of "unsaved".
    const auto s = engine.delete_profile("a");
    EXPECT_EQ(s.status_message, "NEUTRAL · Desktop-Standard wiederhergestellt.");
    EXPECT_FALSE(s.active_profile_id);
    EXPECT_TRUE(s.profiles.empty());
    EXPECT_EQ(current_ramp(kD1), as_ramp(o1_));
    EXPECT_EQ(current_ramp(kD2), as_ramp(o2_));
    EXPECT_EQ(state().hardware.nvapi.displays[0].current_level, 0);
    EXPECT_TRUE(state().hardware.magnification.effect.empty());
}

// Blanks around the stored name and upper or lower case are ignored, so "  Game.EXE " matches
// "GAME.exe". Both profiles match, and the one saved first wins.
TEST_F(ColorStudio, ThePerGameSwitchMatchesTheExecutableLoosely) {
    ColorProfileEngine engine(nullptr);
    auto first = profile("first");
    first.game_exe = "  Game.EXE ";
    auto second = profile("second");
    second.game_exe = "game.exe";
    engine.save_profile(first, false);
    engine.save_profile(second, false);
    EXPECT_TRUE(engine.switch_for_game("GAME.exe"));
    EXPECT_EQ(engine.status().active_profile_id, "first");
    // The name is reported as the caller passed it, not in the stored spelling.
    EXPECT_EQ(engine.auto_switched_for_game(), "GAME.exe");
    EXPECT_FALSE(engine.switch_for_game("other.exe"));

    engine.restore_neutral_after_game();
    EXPECT_FALSE(engine.auto_switched_for_game());
    EXPECT_EQ(current_ramp(kD1), as_ramp(o1_));

    engine.set_auto_switch(false);
    // Both profiles would still match this name, so the refusal comes from the switch alone.
    EXPECT_FALSE(engine.switch_for_game("game.exe"));
}

// Every ramp written on the way is the composite of the layers in force, and every
// sequence ends at the originals.
class Composition : public ColorStudio {
  protected:
    void expect_all_at_originals() {
        EXPECT_EQ(current_ramp(kD1), as_ramp(o1_));
        EXPECT_EQ(current_ramp(kD2), as_ramp(o2_));
    }
    // The remaining clarity values keep their defaults. Passing enabled = false gives the
    // configuration that takes the clarity layer off again.
    static shell::DisplayClarityConfig clarity(const std::string& target, bool enabled = true) {
        shell::DisplayClarityConfig c;
        c.enabled = enabled;
        c.target_monitor = target;
        return c;
    }
};

TEST_F(Composition, ClarityThenAProfileOnOneMonitor) {
    // Both engines must be given the same owner. It is what lets one engine's write include the
    // other's layer instead of overwriting it.
    auto owner = GammaRampOwner::create();
    DisplayClarityEngine clarity_engine(std::nullopt, owner);
    ColorProfileEngine colour(owner);
    const auto c = clarity("ALL");
    const auto p = profile("a", kD2);
    clarity_engine.apply(c);
    colour.preview_profile(p);
    // The profile is computed on the original ramp and clarity on top of that, although clarity
    // was applied first. The next test calls them the other way round and expects the same
    // nesting, so the call order has no say in the layer order.
    EXPECT_EQ(current_ramp(kD2), clarity_ramp(profile_ramp(as_ramp(o2_), p), c));
    EXPECT_EQ(current_ramp(kD1), clarity_ramp(as_ramp(o1_), c));
    clarity_engine.apply(clarity("ALL", false));
    EXPECT_EQ(current_ramp(kD2), profile_ramp(as_ramp(o2_), p)); // the colour layer stays
    EXPECT_EQ(current_ramp(kD1), as_ramp(o1_));
    colour.restore_neutral();
    expect_all_at_originals();
}

TEST_F(Composition, AProfileThenClarityOnThePrimary) {
    auto owner = GammaRampOwner::create();
    DisplayClarityEngine clarity_engine(std::nullopt, owner);
    ColorProfileEngine colour(owner);
    // PRIMARY means kD1 here, because SetUp marks that monitor as the primary one. kD2 must stay
    // free of clarity throughout.
    const auto c = clarity("PRIMARY");
    const auto p = profile("a", "ALL");
    colour.preview_profile(p);
    clarity_engine.apply(c);
    EXPECT_EQ(current_ramp(kD1), clarity_ramp(profile_ramp(as_ramp(o1_), p), c));
    EXPECT_EQ(current_ramp(kD2), profile_ramp(as_ramp(o2_), p));
    colour.restore_neutral();
    EXPECT_EQ(current_ramp(kD1), clarity_ramp(as_ramp(o1_), c)); // clarity stays
    EXPECT_EQ(current_ramp(kD2), as_ramp(o2_));
    clarity_engine.apply(clarity("PRIMARY", false));
    expect_all_at_originals();

    // Every ramp on the way was one of the composites.
    const std::vector<GammaRamp> allowed1{profile_ramp(as_ramp(o1_), p), clarity_ramp(profile_ramp(as_ramp(o1_), p), c),
                                          clarity_ramp(as_ramp(o1_), c), as_ramp(o1_)};
    // Checking the log and not just the final ramp catches passing states, such as clarity
    // computed a second time on a ramp that already contains it.
    for (const auto& w : writes(kD1))
        EXPECT_NE(std::ranges::find(allowed1, w), allowed1.end());
}

TEST_F(Composition, TheToggleWhileAProfileIsLiveAndTheShutdownWithoutReset) {
    auto owner = GammaRampOwner::create();
    DisplayClarityEngine clarity_engine(std::nullopt, owner);
    ColorProfileEngine colour(owner);
    const auto p = profile("a", "ALL");
    colour.save_profile(p, true);
    // Without the reset on exit, the profile is meant to outlive the program, so
    // restore_neutral_on_exit must leave its layer in place.
    colour.set_reset_on_exit(false);
    const auto on = toggled_clarity_config(clarity_engine.config());
    // The expectations below look at kD1, which makes sense only if the toggle picked the primary
    // monitor; the assertion stops the test otherwise.
    ASSERT_EQ(on.target_monitor, "PRIMARY");
    clarity_engine.apply(on);
    EXPECT_EQ(current_ramp(kD1), clarity_ramp(profile_ramp(as_ramp(o1_), p), on));
    clarity_engine.apply(toggled_clarity_config(clarity_engine.config()));
    EXPECT_EQ(current_ramp(kD1), profile_ramp(as_ramp(o1_), p));

    clarity_engine.apply(on);
    // The clean shutdown's two steps: the colour layer stays, clarity's goes.
    colour.restore_neutral_on_exit();
    // Despite its name, this takes away clarity's share alone. The colour layer is still in force,
    // so the ramp written is the profile's and not the original.
    clarity_engine.restore_original_gamma();
    EXPECT_EQ(current_ramp(kD1), profile_ramp(as_ramp(o1_), p));
    EXPECT_EQ(current_ramp(kD2), profile_ramp(as_ramp(o2_), p));
}

TEST_F(Composition, ARefusedClarityWriteLeavesNoLayerBehind) {
    auto owner = GammaRampOwner::create();
    DisplayClarityEngine clarity_engine(std::nullopt, owner);
    ColorProfileEngine colour(owner);
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = true; });
    // Nothing was applied, so no clarity layer may stay registered. If one did, the preview below
    // would write clarity over the profile once the monitor accepts writes again.
    EXPECT_TRUE(clarity_engine.apply(clarity("PRIMARY")).applied_monitors.empty());
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = false; });
    const auto p = profile("a", "PRIMARY");
    colour.preview_profile(p);
    EXPECT_EQ(current_ramp(kD1), profile_ramp(as_ramp(o1_), p));
}

TEST_F(ColorStudio, ACrashLeavesNothingTheReplayCannotPutBack) {
    {
        auto owner = GammaRampOwner::create();
        DisplayClarityEngine clarity_engine(std::nullopt, owner);
        ColorProfileEngine colour(owner);
        shell::DisplayClarityConfig on;
        on.enabled = true;
        on.target_monitor = "ALL";
        clarity_engine.apply(on);
        colour.preview_profile(profile("a"));
        // These two checks guard the rest of the test: had nothing been changed, the replay would
        // seem to work without doing anything.
        ASSERT_NE(current_ramp(kD1), as_ramp(o1_));
        ASSERT_NE(state().hardware.nvapi.displays[0].current_level, 0);
    } // the process dies here: nothing put back

    // The engines are gone by now, so the replay must work from what they left in storage.
    optimizer::RollbackJournal journal;
    (void)optimizer::replay_rollback_journal(journal, 1, std::nullopt);
    EXPECT_EQ(current_ramp(kD1), as_ramp(o1_));
    EXPECT_EQ(current_ramp(kD2), as_ramp(o2_));
    EXPECT_EQ(state().hardware.nvapi.displays[0].current_level, 0);
    EXPECT_EQ(state().hardware.nvapi.displays[1].current_level, 0);

    // A planted all-zero entry is never written.
    ASSERT_TRUE(files::write_file_atomic(original_gamma_ramps_path(),
                                         R"({"\\\\.\\DISPLAY1":)" + Json(std::vector<int>(768, 0)).dump() + "}"));
    // The replay above wrote the real originals. Its entries have to go before the log can show
    // that the zero ramp, which would turn the screen black, was refused.
    clear_write_logs();
    (void)optimizer::replay_rollback_journal(journal, 1, std::nullopt);
    EXPECT_TRUE(writes(kD1).empty());
}

TEST_F(ColorStudio, AStartUpLevelThatWeSetIsNotTakenAsTheUsers) {
    {
        ColorProfileEngine colour(nullptr);
        colour.preview_profile(profile("a"));
    } // ended without putting the vibrance back
    // Level 50 is the first engine's doing: 80 % of 63, rounded.
    ASSERT_EQ(state().hardware.nvapi.displays[0].current_level, 50);
    ColorProfileEngine next(nullptr);
    // The new engine finds 50 on the hardware but reports the earlier 0. Had it taken 50 as the
    // user's own level, restore_neutral would keep the raised vibrance for good.
    EXPECT_EQ(next.status().current_nv_vibrance, 0);
    next.restore_neutral();
    EXPECT_EQ(state().hardware.nvapi.displays[0].current_level, 0);
}

TEST_F(ColorStudio, AFailingInitialiseIsNotLiveAndIsTriedAgain) {
    machine([](sim::Machine& m) {
        m.hardware.magnification.init_fails = true;
        // Without NVAPI and with gamma writes refused, the matrix is the one part left that can
        // succeed, so LIVE depends on its initialisation alone.
        m.hardware.nvapi.installed = false;
        for (auto& mon : m.hardware.monitors)
            mon.gamma_write_fails = true;
    });
    ColorProfileEngine engine(nullptr);
    EXPECT_FALSE(engine.preview_profile(profile("a")).status_message.starts_with("LIVE"));
    machine([](sim::Machine& m) { m.hardware.magnification.init_fails = false; });
    EXPECT_TRUE(engine.preview_profile(profile("a")).status_message.starts_with("LIVE"));
    // Two calls in total: the failed one was not remembered as final, and the preview after it
    // tried again.
    EXPECT_EQ(state().hardware.magnification.init_calls, 2u);
}

TEST_F(ColorStudio, AHangingLibraryDelaysNeitherStartUpNorShutdownForLong) {
    // Stuck while loading: the start-up gives up on the colour matrix after 2 s.
    machine([](sim::Machine& m) { m.hardware.magnification.hang = true; });
    auto start = std::chrono::steady_clock::now();
    auto stuck = std::make_unique<ColorProfileEngine>(nullptr);
    // The limit is 2 s, with 100 ms of slack for the test machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2100ms);
    EXPECT_FALSE(stuck->status().matrix_5x5_available);
    EXPECT_EQ(stuck->status().status_message, "NVAPI OK · 5×5 GPU Matrix — · 16-Bit LUT OK");
    // Destroys the engine while the library still hangs, so a destructor that waited for the
    // worker without a limit would block the test here.
    stuck.reset();
    machine([](sim::Machine& m) { m.hardware.magnification.hang = false; });

    // Stuck in a call while the effect is on: the shutdown ends within 1 s all the same.
    auto engine = std::make_unique<ColorProfileEngine>(nullptr);
    ASSERT_TRUE(engine->status().matrix_5x5_available);
    engine->preview_profile(profile("a"));
    machine([](sim::Machine& m) { m.hardware.magnification.hang = true; });
    start = std::chrono::steady_clock::now();
    // The worker is stuck in the library, so the caller has to give up on it after a bounded wait
    // and report the matrix as failed.
    const auto s = engine->preview_profile(profile("b"));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound proves that the call did wait for the worker instead of failing at once; the
    // upper one that it gave up in time.
    EXPECT_GE(took, 750ms);
    EXPECT_LE(took, 900ms);
    EXPECT_TRUE(s.status_message.ends_with(" · Matrix fehlgeschlagen")) << s.status_message;
    start = std::chrono::steady_clock::now();
    engine.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1100ms);
    machine([](sim::Machine& m) { m.hardware.magnification.hang = false; });
    std::this_thread::sleep_for(100ms); // the detached workers see the release and end
}

} // namespace
