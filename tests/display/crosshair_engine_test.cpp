/*
 * Runs the crosshair engine against a simulated overlay window and a store file. Commands go to
 * the engine, which cleans the values, saves them and hands the picture to a window on a thread of
 * its own; the tests then read the engine's status, the file and the overlay record. As the window
 * works on that other thread, a test has to wait for the record to reach a state before comparing
 * it. Whether the crosshair is shown is not saved, and showing it for a game does not touch the
 * file.
 */
#include "display/crosshair_engine.hpp"

#include "platform/crosshair_overlay.hpp"
#include "platform/sim/crosshair_overlay_record.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace zz::display {
namespace {
namespace fs = std::filesystem;
using sim::CrosshairOverlayRecord;

// Fixture for engine and overlay together. The engine's own status can be read right after a
// command, while the overlay record follows a little later.
class CrosshairEngineTest : public testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        // The record outlives the single test, so without this reset windows_created and redraws
        // would include those of earlier tests.
        sim::reset_crosshair_overlay_record();
    }
    fs::path file() const { return root() / "crosshair_studio.json"; }
    // Makes a new store object on the same file with each call, so a second engine reads what the
    // first one wrote and shares nothing with it in memory.
    std::shared_ptr<CrosshairStore> store() const { return std::make_shared<CrosshairStore>(file()); }
    std::string stored() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void write_store(const PersistedCrosshairStore& s) const { std::ofstream(file()) << crosshair_store_text(s); }
    // The line length encodes the id's length: "cs" gives 12 and "any" gives 13. A test can thus
    // tell from the live config which profile it came from.
    static CrosshairProfile profile(std::string id, std::optional<std::string> exe) {
        CrosshairProfile p{id, "Profil " + id, std::move(exe), "", {}};
        p.config.line_length = static_cast<std::uint8_t>(10 + id.size());
        return p;
    }
};

// Starting the program must not put anything on the screen, even with an active profile stored
// that fits every game. The id and config are loaded, but no window is made.
TEST_F(CrosshairEngineTest, StartsHiddenWhateverTheStoreHolds) {
    PersistedCrosshairStore s;
    s.config.opacity = 3; // out of range: sanitised on the way in
    s.active_profile_id = "a";
    s.profiles.push_back(profile("a", "*"));
    write_store(s);
    CrosshairOverlayEngine engine(store());
    const auto st = engine.status();
    EXPECT_FALSE(st.enabled);
    EXPECT_EQ(st.status_message, kCrosshairReadyText);
    EXPECT_EQ(st.config.opacity, 15);
    EXPECT_EQ(st.active_profile_id, "a");
    EXPECT_EQ(st.profiles.size(), 1u);
    EXPECT_EQ(st.hotkey_label, "Ctrl+Alt+C");
    ASSERT_EQ(st.monitors.size(), 1u);
    EXPECT_EQ(st.monitors[0].friendly_label, "Display 1 · Primär (2560×1440)");
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, 0u);
    // Checks that the JSON keeps the order in which the fields are written instead of sorting them
    // by name.
    EXPECT_EQ(Json(st).begin().key(), "enabled");
}

TEST_F(CrosshairEngineTest, ShowingStartsOneWindowCentredOnTheDisplay) {
    CrosshairOverlayEngine engine(store());
    EXPECT_EQ(engine.set_enabled(true).status_message, kCrosshairLiveText);
    // A second enable while the crosshair is shown must be harmless: the same status, and still
    // one window in the count below.
    EXPECT_EQ(engine.set_enabled(true).status_message, kCrosshairLiveText);
    auto r = sim::wait_crosshair_overlay([](const auto& r) { return r.visible; });
    EXPECT_EQ(r.windows_created, 1u);
    EXPECT_EQ(r.dpi_awareness, "per_monitor_v2");
    EXPECT_TRUE(r.timer_set);
    // The centre of a 2560×1440 display is 1280, 720. The window's corner lies 128 pixels up and
    // to the left of it, at 1152, 592.
    EXPECT_EQ(r.x, 1280 - 128);
    EXPECT_EQ(r.y, 720 - 128);
    EXPECT_EQ(r.bitmap, render_crosshair_pixels(CrosshairConfig{}).bgra);
    // Waits until both pending drawings are done. Otherwise one of them could arrive later and be
    // counted as the redraw requested next.
    const auto drawn = sim::wait_crosshair_overlay([](const auto& r) { return r.redraws == 2; }).redraws;
    // This call returns after the drawing has finished, so the record can be read right away
    // without waiting.
    platform::redraw_crosshair_and_wait(engine.window());
    EXPECT_EQ(sim::crosshair_overlay_record().redraws, drawn + 1);

    // A secondary display at negative coordinates, with an offset.
    machine([](sim::Machine& m) { m.hardware.monitors.push_back({"\\\\.\\DISPLAY2", {-1920, -1080, 0, 0}, false}); });
    auto c = engine.status().config;
    c.target_monitor = "\\\\.\\DISPLAY2";
    c.offset_x = 60;
    engine.update_config(c);
    // The position on the primary display was positive, so a negative x shows that the window has
    // moved.
    r = sim::wait_crosshair_overlay([](const auto& r) { return r.x < 0; });
    // The centre of this display is -960, -540. With the offset of 60 and the 128 pixels to the
    // corner, the window lands at -1028, -668.
    EXPECT_EQ(r.x, -960 + 60 - 128);
    EXPECT_EQ(r.y, -540 - 128);

    // Hiding kills the timer and keeps the last picture in the window.
    const auto shown = r.bitmap;
    engine.toggle();
    r = sim::wait_crosshair_overlay([](const auto& r) { return !r.visible; });
    EXPECT_FALSE(r.timer_set);
    EXPECT_EQ(r.bitmap, shown);
    EXPECT_EQ(engine.status().status_message, kCrosshairHiddenText);
    EXPECT_EQ(r.windows_created, 1u);
}

// The start of the window thread has to be guarded against two callers at once; otherwise both
// could find no window and make one each.
TEST_F(CrosshairEngineTest, TwoEnablesAtOnceMakeOneThread) {
    CrosshairOverlayEngine engine(store());
    std::thread a([&] { engine.set_enabled(true); });
    std::thread b([&] { engine.set_enabled(true); });
    a.join();
    b.join();
    sim::wait_crosshair_overlay([](const auto& r) { return r.visible; });
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, 1u);
}

TEST_F(CrosshairEngineTest, ChangesWhileHiddenAreStoredAndDrawNothing) {
    CrosshairOverlayEngine engine(store());
    CrosshairConfig c;
    c.style = "Chevron"; // not a style: classic
    c.line_length = 30;
    const auto st = engine.update_config(c);
    EXPECT_EQ(st.config.style, "classic");
    EXPECT_EQ(st.status_message, kCrosshairReadyText);
    // The file must hold the cleaned config, not the one passed in: the unknown style is already
    // replaced there.
    EXPECT_EQ(parse_crosshair_store(stored()).value().config, st.config);
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, 0u);
    EXPECT_EQ(engine.window(), 0u);
}

TEST_F(CrosshairEngineTest, ProfilesSaveSelectAndDelete) {
    CrosshairOverlayEngine engine(store());
    // The id is empty once slashes and blanks are removed, and so is the name ".." once the pair
    // of dots is gone. Both then take their fixed replacement texts.
    auto p = profile(" / / ", std::nullopt);
    p.name = "..";
    auto st = engine.save_profile(p);
    ASSERT_EQ(st.profiles.size(), 1u);
    EXPECT_EQ(st.profiles[0].id, "xhair_custom");
    EXPECT_EQ(st.profiles[0].name, "Custom Crosshair");
    EXPECT_EQ(st.status_message, "Profil 'Custom Crosshair' gespeichert.");
    EXPECT_EQ(st.active_profile_id, "xhair_custom");
    // The same cleaned id replaces the entry.
    p.config.line_length = 33;
    st = engine.save_profile(p);
    ASSERT_EQ(st.profiles.size(), 1u);
    EXPECT_EQ(st.config.line_length, 33);

    engine.save_profile(profile("b", "cs2.exe"));
    const auto file_before = stored();
    // An unknown id changes neither the active profile nor the file. "b" is active because saving
    // a profile also selects it.
    st = engine.select_profile("nope");
    EXPECT_EQ(st.active_profile_id, "b");
    EXPECT_EQ(stored(), file_before);
    st = engine.select_profile("xhair_custom");
    EXPECT_EQ(st.status_message, "Profil 'Custom Crosshair' geladen.");
    EXPECT_EQ(st.config.line_length, 33);

    // Deleting the active profile clears the id and leaves the crosshair as it is.
    st = engine.delete_profile("xhair_custom");
    EXPECT_FALSE(st.active_profile_id);
    EXPECT_EQ(st.config.line_length, 33);
    EXPECT_EQ(st.status_message, "Profil entfernt.");
    ASSERT_EQ(st.profiles.size(), 1u);
    EXPECT_EQ(parse_crosshair_store(stored()).value().profiles, st.profiles);
    st = engine.delete_profile("nope");
    EXPECT_EQ(st.status_message, "Profil entfernt.");
    EXPECT_EQ(st.profiles.size(), 1u);

    // A new engine reads it all back; shown is never stored.
    engine.set_enabled(true);
    engine.set_auto_show(false);
    CrosshairOverlayEngine again(store());
    const auto read = again.status();
    EXPECT_FALSE(read.enabled);
    EXPECT_FALSE(read.auto_show_in_game);
    EXPECT_EQ(read.profiles, st.profiles);
    EXPECT_EQ(read.config, st.config);
}

// Saves the two profiles in both orders. The game's own entry must win because it names the game,
// not because it happens to come first in the list.
TEST_F(CrosshairEngineTest, TheGamesOwnProfileComesBeforeTheOneForEveryGame) {
    for (bool any_first : {true, false}) {
        sim::reset_crosshair_overlay_record();
        std::filesystem::remove(file());
        CrosshairOverlayEngine engine(store());
        if (any_first) engine.save_profile(profile("any", "*"));
        engine.save_profile(profile("cs", "CS2.exe"));
        if (!any_first) engine.save_profile(profile("any", "*"));
        engine.set_enabled(false);
        // Taken after the last manual change. The comparisons below show that switching for a game
        // stays in memory and leaves the user's stored choice alone.
        const auto file_before = stored();

        engine.show_for_game("cs2.exe");
        auto st = engine.status();
        EXPECT_TRUE(st.enabled);
        EXPECT_EQ(st.active_profile_id, "cs");
        EXPECT_EQ(st.auto_switched_for_game, "cs2.exe");
        EXPECT_EQ(st.status_message, "Fadenkreuz 'Profil cs' für cs2.exe eingeblendet.");
        // Further cycles of the same game show nothing again, even after the user hid it.
        engine.set_enabled(false);
        // The watcher calls this again while the game runs. The game is recognised despite the
        // other letter case, so a crosshair the user has hidden stays hidden.
        engine.show_for_game("CS2.EXE");
        EXPECT_FALSE(engine.status().enabled);
        EXPECT_EQ(stored(), file_before);

        // After the game: hidden, the game's profile stays live.
        engine.hide_after_game();
        st = engine.status();
        EXPECT_FALSE(st.enabled);
        EXPECT_FALSE(st.auto_switched_for_game);
        EXPECT_EQ(st.status_message, kCrosshairGameOverText);
        // 12 is 10 plus the two letters of "cs": hiding does not bring back the config from before
        // the game.
        EXPECT_EQ(st.config.line_length, 12);
        EXPECT_EQ(stored(), file_before);

        // No profile names this game, so the "*" entry applies. It also shows that hide_after_game
        // cleared the remembered game and the next one can switch again.
        engine.show_for_game("valorant.exe");
        EXPECT_EQ(engine.status().active_profile_id, "any");
        EXPECT_TRUE(sim::wait_crosshair_overlay([](const auto& r) { return r.visible; }).visible);
        engine.hide_after_game();
        EXPECT_FALSE(sim::wait_crosshair_overlay([](const auto& r) { return !r.visible; }).visible);
    }
}

// Goes through the reasons for not showing: no profile, the switch turned off, and a profile that
// names no game. Hiding after a game is tied to having shown it for that game.
TEST_F(CrosshairEngineTest, AutomaticShowNeedsTheSwitchAndAProfile) {
    CrosshairOverlayEngine engine(store());
    engine.show_for_game("cs2.exe");
    EXPECT_FALSE(engine.status().enabled);
    engine.save_profile(profile("cs", "cs2.exe"));
    engine.set_auto_show(false);
    engine.show_for_game("cs2.exe");
    EXPECT_FALSE(engine.status().enabled);
    // A profile without a game is never shown automatically.
    engine.set_auto_show(true);
    engine.save_profile(profile("free", std::nullopt));
    engine.show_for_game("other.exe");
    EXPECT_FALSE(engine.status().enabled);
    EXPECT_FALSE(engine.shown_for_game());
    // The hide does nothing when the watcher did not show it.
    engine.set_enabled(true);
    engine.hide_after_game();
    EXPECT_TRUE(engine.status().enabled);
}

TEST_F(CrosshairEngineTest, ShutdownClosesTheWindowForGood) {
    CrosshairOverlayEngine engine(store());
    engine.set_enabled(true);
    sim::wait_crosshair_overlay([](const auto& r) { return r.visible; });
    engine.close_for_shutdown();
    // A handle of 0 marks the window as destroyed, not just hidden.
    auto r = sim::wait_crosshair_overlay([](const auto& r) { return r.handle == 0; });
    EXPECT_EQ(r.handle, 0u);
    EXPECT_FALSE(r.visible);
    EXPECT_FALSE(engine.status().enabled);
    // Nothing opens it again in this process, and the status says so.
    const auto st = engine.set_enabled(true);
    EXPECT_FALSE(st.enabled);
    EXPECT_EQ(st.status_message, "Fadenkreuz-Overlay konnte nicht geöffnet werden: Das Programm wird beendet.");
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, 1u);
}

TEST_F(CrosshairEngineTest, AFailedWindowIsNoLiveCrosshairAndTheNextEnableTriesAgain) {
    CrosshairOverlayEngine engine(store());
    // One window creation fails with error 1407. The number has to appear in the status, and the
    // second enable goes through because the fault is used up by then.
    machine([](sim::Machine& m) { m.faults["CreateWindowExW"] = {1407, 1}; });
    auto st = engine.set_enabled(true);
    EXPECT_FALSE(st.enabled);
    EXPECT_TRUE(st.status_message.starts_with("Fadenkreuz-Overlay konnte nicht geöffnet werden: ")) << st.status_message;
    EXPECT_NE(st.status_message.find("1407"), std::string::npos) << st.status_message;
    st = engine.set_enabled(true);
    EXPECT_TRUE(st.enabled);
    EXPECT_EQ(st.status_message, kCrosshairLiveText);
    EXPECT_TRUE(sim::wait_crosshair_overlay([](const auto& r) { return r.visible; }).visible);
}

// The shortcut gets its answer from toggle_crosshair and not from the status, so a refused window
// must come back as an error with the same text.
TEST_F(CrosshairEngineTest, TheShortcutsSwitchReportsAWindowThatDidNotOpen) {
    CrosshairOverlayEngine engine(store());
    ASSERT_TRUE(toggle_crosshair(engine));
    EXPECT_TRUE(engine.status().enabled);
    ASSERT_TRUE(toggle_crosshair(engine));
    EXPECT_FALSE(engine.status().enabled);
    engine.close_for_shutdown();
    const auto refused = toggle_crosshair(engine);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Fadenkreuz-Overlay konnte nicht geöffnet werden: Das Programm wird beendet.");
}

TEST_F(CrosshairEngineTest, AnEnableAfterTheThreadEndedStartsItAgain) {
    CrosshairOverlayEngine engine(store());
    engine.set_enabled(true);
    sim::wait_crosshair_overlay([](const auto& r) { return r.visible; });
    // The window goes away by itself (closed from outside).
    platform::post_crosshair_close(engine.window());
    sim::wait_crosshair_overlay([](const auto& r) { return r.handle == 0; });
    // The record says that the window is gone, but the engine notices the end of its thread
    // separately. Enabling before window() is 0 could still count on the old thread.
    while (engine.window() != 0)
        std::this_thread::yield();
    engine.set_enabled(false);
    const auto st = engine.set_enabled(true);
    EXPECT_EQ(st.status_message, kCrosshairLiveText);
    const auto r = sim::wait_crosshair_overlay([](const auto& r) { return r.visible; });
    // The second window proves that a new thread was started and the closed window was not taken
    // for a live one.
    EXPECT_EQ(r.windows_created, 2u);
}

TEST_F(CrosshairEngineTest, APictureThatCannotBeHandedOverHidesTheWindow) {
    CrosshairOverlayEngine engine(store());
    engine.set_enabled(true);
    // The first drawing and the one the enable asked for.
    sim::wait_crosshair_overlay([](const auto& r) { return r.redraws == 2; });
    // Set only after both drawings are done, so that the single failure hits the redraw caused by
    // the config change below.
    machine([](sim::Machine& m) { m.faults["CreateDIBSection"] = {8, 1}; });
    auto c = engine.status().config;
    c.line_length = 20;
    engine.update_config(c);
    // A window that cannot take the new picture is hidden, timer included, rather than left
    // showing a picture that no longer matches the settings.
    const auto r = sim::wait_crosshair_overlay([](const auto& r) { return !r.visible; });
    EXPECT_FALSE(r.visible);
    EXPECT_FALSE(r.timer_set);
    EXPECT_TRUE(engine.status().status_message.starts_with("Fadenkreuz konnte nicht gezeichnet werden"));
}

// Four threads change the config at once. Which change comes last is open, but the file and the
// engine's memory must agree on it, and that rests on the store refusing a save with an older
// change number.
TEST_F(CrosshairEngineTest, TwoWritersAtOnceLeaveTheLaterStateInTheFile) {
    CrosshairOverlayEngine engine(store());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                CrosshairConfig c;
                // Each thread uses its own range of ten, up to 39, which is below the limit of 40,
                // so the clamp does not make values of different threads equal at the top.
                c.line_length = static_cast<std::uint8_t>(t * 10 + i % 10);
                engine.update_config(c);
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(parse_crosshair_store(stored()).value().config, engine.status().config);
}

TEST_F(CrosshairEngineTest, AFailedSaveIsShown) {
    CrosshairOverlayEngine engine(store());
    // One write fails with error 112. The change still stands in memory, but the status must say
    // that it was not saved, and no half-written file may be left behind.
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {112, 1}; });
    const auto st = engine.set_auto_show(false);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(st.status_message.starts_with("Fadenkreuz-Einstellungen konnten nicht gespeichert werden: "))
        << st.status_message;
}

} // namespace
} // namespace zz::display
