// The tray icon on the simulated machine: what it shows, and what each click does.
#include "app/tray.hpp"

#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "games/game_watcher.hpp"
#include "platform/whole_file.hpp"
#include "shell/settings.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;

namespace {

// Builds a tray whose effects end in recorders: page events, window shows, shutdowns and the exit
// code. Tray input is handled apart from the test's own thread, so recorders write under the mutex
// and notify, and tests wait on the condition variable or call settle().
class Tray : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        context = std::make_shared<TrayContext>();
        context->settings = std::make_shared<SettingsState>();
        context->watcher = std::make_shared<games::GameWatcherEngine>(AutoGameTriggerConfig{});
        context->shutdown = std::make_shared<ShutdownFlag>();
        context->settings_file = root() / "settings.json";
        context->sink = [this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(name, "hotkey-action");
            events.push_back(payload);
            changed.notify_all();
        };
        app = std::make_shared<AppHandle>();
        app->show_main_window = [this] {
            std::lock_guard lock(mutex);
            ++shown;
            changed.notify_all();
        };
        app->graceful_shutdown = [this] {
            std::lock_guard lock(mutex);
            // Copies the flag at the moment of the call, so a test can tell whether it was set
            // before the shutdown began and not just at some time. There is no notify here; tests
            // wait for the exit code, which is recorded afterwards.
            flag_at_shutdown = context->shutdown->set.load();
            ++shutdowns;
        };
        app->request_exit = [this](int code) {
            std::lock_guard lock(mutex);
            exit_code = code;
            changed.notify_all();
        };
        set_app_handle(app);
    }
    void TearDown() override {
        // The tray goes first, while the context, the app handle and the simulated machine its
        // callbacks use still exist.
        tray.reset();
        set_app_handle(nullptr);
        SimMachineTest::TearDown();
    }

    void build() {
        // The job runner calls each job on the spot, so no event loop is needed.
        auto built = build_tray(context, [](std::function<void()> job) { job(); });
        ASSERT_TRUE(built) << built.error();
        tray = std::move(*built);
    }
    // Queues an input for the icon and returns at once; the effect comes later. The item matters
    // for "menu" events and stays empty for the others.
    void click(const std::string& event, const std::string& item = "") {
        machine([&](sim::Machine& m) { m.tray.inputs.push_back({std::string(kTrayId), event, item}); });
    }
    // Waits until the clicks made so far are taken and handled.
    void settle() {
        // Polls for at most 250 × 10 ms = 2.5 s until the queue is empty, then goes on either way
        // and leaves the verdict to the caller's checks.
        for (int i = 0; i < 250; ++i) {
            if (state().tray.inputs.empty()) break;
            std::this_thread::sleep_for(10ms);
        }
        // An empty queue means the last input was taken, not that its handler has finished, hence
        // the extra pause.
        std::this_thread::sleep_for(50ms);
    }
    // n counts from 1: wait_event(2) waits until two events exist and returns events[1]. After
    // five seconds it returns the string "timeout", which matches no expected action.
    Json wait_event(std::size_t n) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 5s, [&] { return events.size() >= n; })) return Json("timeout");
        return events[n - 1];
    }

    std::shared_ptr<TrayContext> context;
    std::shared_ptr<AppHandle> app;
    std::unique_ptr<platform::TrayIcon> tray;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> events;
    // Atomic so that tests can read them without the lock. The value -1 means that no exit was
    // requested yet, which sets it apart from the expected code 0.
    std::atomic<int> shown{0}, shutdowns{0}, exit_code{-1};
    std::atomic<bool> flag_at_shutdown{false};
};

} // namespace

TEST_F(Tray, ShowsItsIconMenuAndTooltipUntilItIsRemoved) {
    build();
    auto icons = state().tray.icons;
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].id, "main-tray");
    EXPECT_EQ(icons[0].tooltip, "Kestova Studio (KST) v14.6.15 — Max Game FPS, 240Hz Sonvaro, 3D Audio, 300% "
                                "Color Studio, Crosshair & 8000Hz Pad");
    EXPECT_FALSE(icons[0].menu_on_left_click);
    EXPECT_GT(icons[0].picture_bytes, 0u);
    std::vector<std::pair<std::string, std::string>> menu;
    for (const auto& e : icons[0].menu)
        menu.emplace_back(e.id, e.label);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"tray_show", "Fenster öffnen / Open Window"},
        {"tray_toggle_turbo", "Turbo-Boost umschalten (Ctrl+Alt+T)"},
        {"tray_toggle_crosshair", "Fadenkreuz umschalten (Ctrl+Alt+C)"},
        {"tray_toggle_trigger", "Auto-Game-Trigger umschalten"},
        {"", ""},
        {"tray_exit", "Beenden & Alles zurücksetzen / Exit"},
    };
    EXPECT_EQ(menu, expected);
    // The icon lives as long as this object; destroying it takes the icon off the machine.
    tray.reset();
    EXPECT_TRUE(state().tray.icons.empty());
}

TEST_F(Tray, AnIconThatCannotBeAddedFailsTheSetup) {
    machine([](sim::Machine& m) { m.faults["Shell_NotifyIconW"] = {5, 1}; });
    auto built = build_tray(context, [](std::function<void()> job) { job(); });
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().find("Tray-Symbol"), std::string::npos) << built.error();
}

// Five other icon events and an unknown menu item must leave the count at 0. The left release and
// the show item then add one each, giving 2.
TEST_F(Tray, TheShowItemAndALeftReleaseShowTheWindowOtherClicksDoNothing) {
    build();
    for (const auto* event : {"right_up", "double_click", "left_down", "move", "right_down"})
        click(event);
    click("menu", "no_such_item");
    settle();
    EXPECT_EQ(shown, 0);
    click("left_up");
    click("menu", "tray_show");
    settle();
    EXPECT_EQ(shown, 2);
    // The event list is a plain vector, so unlike the counters it needs the lock for reading.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(events.empty());
}

TEST_F(Tray, TogglesSendTheirActionOrTheirFailure) {
    int turbo_calls = 0;
    context->toggles.turbo = [&]() -> Result<void> {
        // Just the second call fails. The first click therefore yields the bare string
        // "toggle-turbo" and the second an object with action and error. Waiting for each event
        // before the next click keeps the numbering fixed.
        if (++turbo_calls == 2) return fail("Der Boost konnte nicht gestartet werden.");
        return {};
    };
    build();
    click("menu", "tray_toggle_turbo");
    EXPECT_EQ(wait_event(1), Json("toggle-turbo"));
    click("menu", "tray_toggle_turbo");
    EXPECT_EQ(wait_event(2),
              (Json{{"action", "toggle-turbo"}, {"error", "Der Boost konnte nicht gestartet werden."}}));
    // No crosshair in this build: the page hears why instead of a switch.
    click("menu", "tray_toggle_crosshair");
    const auto crosshair = wait_event(3);
    EXPECT_EQ(crosshair.at("action"), "toggle-crosshair");
    EXPECT_TRUE(crosshair.contains("error"));
    // The turbo does not store its configuration.
    EXPECT_FALSE(std::filesystem::exists(context->settings_file));
}

TEST_F(Tray, TheTriggerToggleChangesOnlyItsSwitchInTheSettingsFile) {
    // These two values must come back from the file, so the save has to start from the live
    // settings and not from defaults.
    context->settings->settings.minimize_to_tray = false;
    context->settings->settings.auto_game_trigger.grace_period_secs = 17;
    build();
    click("menu", "tray_toggle_trigger");
    EXPECT_EQ(wait_event(1), Json("toggle-trigger"));
    EXPECT_FALSE(context->watcher->config().enabled);
    // The file is read once the event has arrived, so this relies on the save being finished
    // before the page is told.
    const auto saved = load_settings(context->settings_file);
    auto expected = context->settings->settings;
    EXPECT_FALSE(saved.auto_game_trigger.enabled);
    // Comparing whole settings, with the switch as the one field set by hand, catches any other
    // field that changed on the way.
    expected.auto_game_trigger.enabled = false;
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(saved.auto_game_trigger.grace_period_secs, 17u);
    EXPECT_FALSE(saved.minimize_to_tray);
}

// A failed save does not roll the switch back: the watcher and the settings in memory both stay
// off, and the page gets the plain action without an error.
TEST_F(Tray, AFailingSaveLeavesTheTriggerSwitchedAndStillTellsThePage) {
    // A folder where the file should be: it cannot be written.
    std::filesystem::create_directories(context->settings_file);
    build();
    click("menu", "tray_toggle_trigger");
    EXPECT_EQ(wait_event(1), Json("toggle-trigger"));
    EXPECT_FALSE(context->watcher->config().enabled);
    EXPECT_FALSE(context->settings->settings.auto_game_trigger.enabled);
}

TEST_F(Tray, ExitSetsTheShutdownFlagBeforeTheCleanShutdownAndEndsWithZero) {
    build();
    click("menu", "tray_exit");
    {
        std::unique_lock lock(mutex);
        // The exit request is the last step of the sequence, so once its code is there the
        // shutdown count and the copied flag are final.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return exit_code != -1; }));
    }
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(flag_at_shutdown);
    EXPECT_EQ(exit_code, 0);
}

// The end of the session takes the same route as the exit item: flag, clean shutdown, exit code 0.
// The direct second call then finds the shutdown done and leaves the count at 1.
TEST_F(Tray, TheEndOfTheSessionRunsTheCleanShutdownOnceBeforeItReturns) {
    build();
    click("end_session");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return exit_code != -1; }));
    }
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(flag_at_shutdown);
    EXPECT_EQ(exit_code, 0);
    // A shutdown that already ran (the user chose "Beenden" first) is not run again.
    on_end_session(*context);
    EXPECT_EQ(shutdowns, 1);
}
