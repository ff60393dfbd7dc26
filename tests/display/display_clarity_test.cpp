// Display clarity on the simulated machine: the curve, the targets, what is put
// back, and the status lines.
#include "platform/whole_file.hpp"
#include "display/display_clarity.hpp"
#include "display_sim.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zz;
using namespace zz::display;
using zz::testing::as_ramp;
using zz::testing::calibrated_ramp;

namespace {

class Clarity : public zz::testing::DisplaySim {
  protected:
    // Sets only the switch and the target. Lift and contrast keep their defaults of 0.25 and 1.08,
    // which the status text and the expected ramps below rely on.
    static shell::DisplayClarityConfig config(const std::string& target, bool enabled = true) {
        shell::DisplayClarityConfig c;
        c.enabled = enabled;
        c.target_monitor = target;
        return c;
    }
};

// Settings under which the curve changes nothing. A default config would not do, since it already
// lifts shadows and raises contrast.
shell::DisplayClarityConfig neutral() {
    shell::DisplayClarityConfig c;
    c.shadow_lift = 0.0f;
    c.contrast = 1.0f;
    c.brightness = 1.0f;
    c.warm_eye_care = 0.0f;
    return c;
}

// A ramp is 768 values, 256 each for red, green and blue in that order. The neutral curve may be
// off by one step from rounding, but no more.
TEST(ClarityRamp, TheCurveFollowsItsClampsAndLeavesBlackAlone) {
    const auto base = as_ramp(calibrated_ramp(40));
    const auto flat = clarity_ramp(base, neutral());
    for (std::size_t i = 0; i < 768; ++i)
        EXPECT_LE(std::abs(int(flat[i]) - int(base[i])), 1) << i;

    // A lift this small counts as none, so the result must equal the neutral one exactly.
    auto tiny = neutral();
    tiny.shadow_lift = 0.001f;
    EXPECT_EQ(clarity_ramp(base, tiny), flat);

    auto lifted = neutral();
    lifted.shadow_lift = 1.0f;
    GammaRamp with_black = identity_ramp();
    const auto out = clarity_ramp(with_black, lifted);
    EXPECT_EQ(out[0], 0); // (0 − 0.5)·1 + 0.5 = 0, not lifted
    EXPECT_GT(out[10], with_black[10]);

    // Each value lies outside its range: contrast stops at 1.35, brightness at 0.7 and warmth at
    // 0.6. Both configs must then give the same ramp to the last digit.
    auto beyond = neutral();
    beyond.contrast = 2.0f;
    beyond.brightness = 0.5f;
    beyond.warm_eye_care = 1.0f;
    auto at_limit = neutral();
    at_limit.contrast = 1.35f;
    at_limit.brightness = 0.7f;
    at_limit.warm_eye_care = 0.6f;
    EXPECT_EQ(clarity_ramp(base, beyond), clarity_ramp(base, at_limit));
    // Warmth lowers blue most: 1 − 0.42·0.6 of red's level at the top.
    const auto warm = clarity_ramp(identity_ramp(), at_limit);
    // These are the top entries of blue, green and red. At the warmth limit blue keeps 1 - 0.252 =
    // 0.748 of red's level.
    EXPECT_LT(warm[512 + 255], warm[256 + 255]);
    EXPECT_LT(warm[256 + 255], warm[255]);
}

TEST(ClarityToggle, SwitchingOnWithoutAVisibleLiftUsesOne) {
    auto off = neutral();
    const auto on = toggled_clarity_config(off);
    EXPECT_TRUE(on.enabled);
    EXPECT_FLOAT_EQ(on.shadow_lift, 0.4f);
    EXPECT_FLOAT_EQ(on.contrast, 1.12f);
    const auto back = toggled_clarity_config(on);
    EXPECT_FALSE(back.enabled);
    EXPECT_FLOAT_EQ(back.shadow_lift, 0.4f);
    shell::DisplayClarityConfig stored; // 0.25 lift: kept
    EXPECT_FLOAT_EQ(toggled_clarity_config(stored).shadow_lift, 0.25f);
}

// The saved config is on and has the shield set, yet the engine starts with both off and keeps
// only the target. The empty write log shows that a saved setting does not touch the screen until
// it is applied.
TEST_F(Clarity, StartUpReportsTheLutAndWritesNothing) {
    set_monitors({monitor("\\\\.\\DISPLAY1", true, calibrated_ramp(40))});
    auto saved = config("ALL");
    saved.flashbang_shield = true;
    DisplayClarityEngine engine(saved, nullptr);
    const auto s = engine.status();
    EXPECT_EQ(s.status_message, "Hardware-Display-LUT bereit (0,00 ms FPS-Verlust, 0 % Injection).");
    EXPECT_TRUE(s.gamma_lut_supported);
    EXPECT_FALSE(s.config.enabled);
    EXPECT_FALSE(s.config.flashbang_shield);
    EXPECT_EQ(s.config.target_monitor, "ALL");
    EXPECT_TRUE(writes("\\\\.\\DISPLAY1").empty());
    EXPECT_EQ(Json(s).dump().substr(0, 10), R"({"config":)");
}

TEST_F(Clarity, WithoutReadableRampsNothingIsStoredOrWritten) {
    auto m = monitor("\\\\.\\DISPLAY1", true);
    m.gamma_read_fails = true;
    set_monitors({m});
    DisplayClarityEngine engine(std::nullopt, nullptr);
    EXPECT_EQ(engine.status().status_message, "Display-Gamma-LUT im aktuellen HDR/Treiber-Modus eingeschränkt.");
    // With no ramp read there is no original to keep, so no file of originals may appear.
    EXPECT_FALSE(std::filesystem::exists(original_gamma_ramps_path()));

    const auto s = engine.apply(config("PRIMARY"));
    EXPECT_TRUE(s.applied_monitors.empty());
    EXPECT_FALSE(s.gamma_lut_supported);
    EXPECT_EQ(s.status_message,
              "Hinweis: Windows-HDR/ACM sperrt ggf. Hardware-Gamma-LUTs — bei SDR-Profilen sofort aktiv.");
    // No ramp that nobody could undo.
    EXPECT_TRUE(writes("\\\\.\\DISPLAY1").empty());

    // No monitor listed at all: the stand-in name gets nothing either.
    set_monitors({});
    DisplayClarityEngine none(std::nullopt, nullptr);
    EXPECT_TRUE(none.apply(config("ALL")).applied_monitors.empty());
}

TEST_F(Clarity, TargetsFollowTheTextAndOthersGetTheirOriginalsFirst) {
    // Three different ramps, so that one written to the wrong monitor cannot pass unnoticed.
    const auto o1 = calibrated_ramp(40), o2 = calibrated_ramp(60), o3 = calibrated_ramp(80);
    set_monitors({monitor("\\\\.\\DISPLAY1", false, o1), monitor("\\\\.\\DISPLAY2", true, o2),
                  monitor("\\\\.\\DISPLAY3", false, o3)});
    DisplayClarityEngine engine(std::nullopt, nullptr);
    EXPECT_EQ(engine.apply(config("primary")).applied_monitors, std::vector<std::string>{"\\\\.\\DISPLAY2"});
    EXPECT_EQ(engine.apply(config("\\\\.\\display3")).applied_monitors,
              std::vector<std::string>{"\\\\.\\DISPLAY3"});
    // An unknown name: the first of the list, the primary one.
    EXPECT_EQ(engine.apply(config("\\\\.\\DISPLAY8")).applied_monitors,
              std::vector<std::string>{"\\\\.\\DISPLAY2"});

    // Clearing the log before an apply leaves just the writes of that one call to compare.
    clear_write_logs();
    const auto all = engine.apply(config("all"));
    EXPECT_EQ(all.applied_monitors.size(), 3u);
    EXPECT_EQ(all.status_message,
              "Clarity-LUT aktiv auf 3 Monitor(en) (Shadow-Lift 25 %, Kontrast 1.08x — 0,00 ms GPU-Last).");
    clear_write_logs();
    engine.apply(config("PRIMARY"));
    const auto c = config("PRIMARY");
    EXPECT_EQ(writes("\\\\.\\DISPLAY1"), std::vector<GammaRamp>{as_ramp(o1)});
    EXPECT_EQ(writes("\\\\.\\DISPLAY3"), std::vector<GammaRamp>{as_ramp(o3)});
    // The curve starts from the stored original, not from the ramp already changed by the call
    // before. Applying twice therefore does not add up, and one write is enough.
    EXPECT_EQ(writes("\\\\.\\DISPLAY2"), std::vector<GammaRamp>{clarity_ramp(as_ramp(o2), c)});

    const auto off = engine.apply(config("PRIMARY", false));
    EXPECT_EQ(off.status_message, "Original-Monitor-Farbprofil aktiv (100 % Standard).");
    EXPECT_TRUE(off.applied_monitors.empty());
    EXPECT_EQ(current_ramp("\\\\.\\DISPLAY2"), as_ramp(o2));
}

// With the shield on and clarity off, the screen shows the original ramp while the status text
// stays as it was when live. The list of applied monitors, not the text, tells whether a ramp is
// in force.
TEST_F(Clarity, TheShieldKeepsTheTextAndRestoreKeepsOnlyTheTarget) {
    const auto o1 = calibrated_ramp(40);
    set_monitors({monitor("\\\\.\\DISPLAY1", true, o1)});
    DisplayClarityEngine engine(std::nullopt, nullptr);
    auto on = config("\\\\.\\DISPLAY1");
    on.shadow_lift = 0.5f;
    on.contrast = 1.2f;
    const auto live = engine.apply(on).status_message;
    auto shield_off = on;
    shield_off.enabled = false;
    shield_off.flashbang_shield = true;
    const auto s = engine.apply(shield_off);
    EXPECT_EQ(s.status_message, live);
    EXPECT_TRUE(s.applied_monitors.empty());
    EXPECT_EQ(current_ramp("\\\\.\\DISPLAY1"), as_ramp(o1));

    // Lift 0.5 and contrast 1.2 fall back to their defaults and the shield is cleared; only the
    // chosen monitor survives.
    const auto restored = engine.restore_original_gamma();
    shell::DisplayClarityConfig expected;
    expected.target_monitor = "\\\\.\\DISPLAY1";
    EXPECT_EQ(restored.config, expected);
    EXPECT_EQ(restored.status_message, "Original-Monitor-Gamma sauber wiederhergestellt.");
}

// Reading works here and only writing is refused, so the support flag stays true, unlike the case
// where the ramp cannot be read. Callers must look at the applied monitors to notice the failure.
TEST_F(Clarity, RefusedWritesLeaveTheFlagAndGiveTheHint) {
    auto m = monitor("\\\\.\\DISPLAY1", true, calibrated_ramp(40));
    m.gamma_write_fails = true;
    set_monitors({m});
    DisplayClarityEngine engine(std::nullopt, nullptr);
    const auto s = engine.apply(config("ALL"));
    EXPECT_TRUE(s.applied_monitors.empty());
    EXPECT_TRUE(s.gamma_lut_supported);
    EXPECT_TRUE(s.status_message.starts_with("Hinweis: Windows-HDR/ACM"));
}

// In the array form values count by position. Seven are enough, with the missing target read as
// PRIMARY, while six are an error and not filled up with defaults.
TEST_F(Clarity, TheConfigReadsItsArrayForms) {
    const auto seven = shell::read_display_clarity_config(Json::parse(R"([true,0.3,1.1,1.0,0.1,false,200])"));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->target_monitor, "PRIMARY");
    const auto six = shell::read_display_clarity_config(Json::parse(R"([true,0.3,1.1,1.0,0.1,false])"));
    // Must stop the test if parsing succeeded, because the next line reads the error.
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().find("invalid length"), std::string::npos) << six.error();
}

} // namespace
