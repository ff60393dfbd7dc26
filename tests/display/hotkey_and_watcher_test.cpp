// Ctrl+Alt+B and the game watcher's links go through the real engines.
#include "display/color_studio.hpp"
#include "display/display_clarity.hpp"
#include "app/watcher_links.hpp"
#include "display_sim.hpp"
#include "app/hotkeys.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::display;
using zz::testing::as_ramp;
using zz::testing::calibrated_ramp;

namespace {

class DisplayLinks : public zz::testing::DisplaySim {};

// Each press sends exactly one event, so sent[n] belongs to press n + 1. Success sends the
// action's name as a plain string, failure an object with an error text.
TEST_F(DisplayLinks, TheShortcutSwitchesClarityAndSaysSo) {
    const auto own = calibrated_ramp(40);
    set_monitors({monitor("\\\\.\\DISPLAY1", true, own)});
    // No owner is passed because no second engine works on the ramps in this test.
    auto engine = std::make_shared<DisplayClarityEngine>(std::nullopt, nullptr);
    std::vector<Json> sent;
    // Keeps the payload and ignores the event's name.
    const shell::EventSink sink = [&](const std::string&, const Json& payload) { sent.push_back(payload); };
    const shell::HotkeyToggles toggles{.clarity = clarity_hotkey_toggle(engine)};

    shell::run_hotkey_action("toggle-clarity", toggles, sink);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Json("toggle-clarity"));
    EXPECT_TRUE(engine->status().config.enabled);
    EXPECT_NE(current_ramp("\\\\.\\DISPLAY1"), as_ramp(own));

    shell::run_hotkey_action("toggle-clarity", toggles, sink);
    EXPECT_FALSE(engine->status().config.enabled);
    EXPECT_EQ(current_ramp("\\\\.\\DISPLAY1"), as_ramp(own));

    // A switch-on that reaches no monitor is told as a failure.
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = true; });
    // Clarity is off after the second press, so this third one tries to switch it on and meets the
    // refused write.
    shell::run_hotkey_action("toggle-clarity", toggles, sink);
    ASSERT_EQ(sent.size(), 3u);
    // Stops the test before the lookup below if the payload is the plain string of a success.
    ASSERT_TRUE(sent[2].is_object());
    EXPECT_TRUE(sent[2]["error"].get<std::string>().starts_with("Hinweis: Windows-HDR/ACM"));
    // ... and leaves clarity off, so the next press switches it on.
    EXPECT_FALSE(engine->status().config.enabled);
    // The fourth press must apply again. Had the failed press left clarity enabled, this one would
    // switch it off.
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = false; });
    shell::run_hotkey_action("toggle-clarity", toggles, sink);
    EXPECT_TRUE(engine->status().config.enabled);
    EXPECT_NE(current_ramp("\\\\.\\DISPLAY1"), as_ramp(own));
}

// Calls the links the way the watcher would: colour profile first, then clarity, then both taken
// back.
TEST_F(DisplayLinks, TheWatcherSwitchesColourAndClarityThroughTheLinks) {
    const auto own = calibrated_ramp(40);
    set_monitors({monitor("\\\\.\\DISPLAY1", true, own)});
    // Both engines get the same owner, since both change the ramp of the same monitor.
    auto owner = GammaRampOwner::create();
    auto clarity = std::make_shared<DisplayClarityEngine>(std::nullopt, owner);
    auto colours = std::make_shared<ColorProfileEngine>(owner);
    ColorProfile p;
    p.id = "g";
    p.game_exe = "Game.exe";
    p.hardware_gamma = 1.4f;
    colours->save_profile(p, false);

    games::StudioLinks links;
    shell::link_display_studios(links, clarity, colours);
    // Automatic colour switching is on without any setting having been saved.
    EXPECT_TRUE(links.colour_auto());
    // The profile was saved for Game.exe, so the match ignores case. The game reported afterwards
    // has the caller's spelling and not the profile's.
    EXPECT_TRUE(links.apply_colour_profile_for("game.EXE"));
    EXPECT_EQ(links.colour_game(), "game.EXE");
    shell::DisplayClarityConfig c;
    c.enabled = true;
    EXPECT_TRUE(links.apply_display_clarity(c));
    EXPECT_EQ(clarity->status().applied_monitors.size(), 1u);
    // The monitor's own ramp is checked only after both calls, because clarity and the colour
    // profile each had a change on the screen.
    links.restore_original_gamma();
    links.colour_restore_neutral();
    // The link returns an optional, which is empty again once the colours are neutral.
    EXPECT_FALSE(links.colour_game());
    EXPECT_EQ(current_ramp("\\\\.\\DISPLAY1"), as_ramp(own));
}

} // namespace
