/*
 * Runs the desktop program's commands by name against a simulated machine, without a window or a
 * dispatcher. The fixture builds a startup spine, adds the settings and the game watcher to its
 * state registry, and installs an app handle whose callbacks only record. Each test sends its
 * command through the command table and that registry, then looks at the reply and at the engines
 * behind it. The spine has to exist before the other states are added, because it owns the
 * registry.
 */
#include "app/app_handle.hpp"
#include "app/startup.hpp"
#include "games/game_watcher.hpp"
#include "shell/dispatcher.hpp"
#include "shell/settings.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zz;
using namespace zz::shell;

namespace {

class ShellCommands : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        spine = start_spine({"prog"}, root() / "state", 4242, [](auto, const auto&) { return std::nullopt; });
        settings = std::make_shared<SettingsState>();
        // The watcher starts with the same trigger settings as the saved state, so a later
        // difference comes from the save command.
        watcher = std::make_shared<games::GameWatcherEngine>(settings->settings.auto_game_trigger);
        spine.states->manage(settings);
        spine.states->manage(watcher);
        app = std::make_shared<AppHandle>();
        app->show_main_window = [this] { ++shown; };
        app->request_exit = [this](int code) { exit_code = code; };
        set_app_handle(app);
        // These two flags live outside the fixture and would otherwise carry over from the test
        // before.
        started_minimized_flag = false;
        main_window_shown = false;
    }
    void TearDown() override {
        set_app_handle(nullptr);
        SimMachineTest::TearDown();
    }
    // The command runs on the calling thread and its effects are there on return. An unknown name
    // gives an error reply instead of a null command.
    CommandReply call(const std::string& name, Json args = Json::object()) {
        const auto* command = table.find(name);
        if (!command) return fail("no such command " + name);
        return run_command(*command, Invocation{name, std::move(args), {}}, *spine.states);
    }

    CommandTable table = build_command_table();
    StartupSpine spine;
    SharedSettings settings;
    std::shared_ptr<games::GameWatcherEngine> watcher;
    std::shared_ptr<AppHandle> app;
    int shown = 0;
    // The start value differs from every code a test expects, so 0 means that an exit was really
    // asked for.
    int exit_code = -1;
};

} // namespace

TEST_F(ShellCommands, FrontendReadyShowsTheWindowOnceAndNeverWhenStartedInTheTray) {
    EXPECT_EQ(*call("frontend_ready"), Json(nullptr));
    EXPECT_EQ(*call("frontend_ready"), Json(nullptr));
    EXPECT_EQ(shown, 1);

    // The window counts as not shown again, so only the tray flag can hold it back now.
    main_window_shown = false;
    started_minimized_flag = true;
    call("frontend_ready");
    EXPECT_EQ(shown, 1);
}

TEST_F(ShellCommands, WindowsUserNameOrEmptyText) {
    machine([](sim::Machine& m) { m.environment["USERNAME"] = "Spielerin"; });
    EXPECT_EQ(*call("get_windows_username"), Json("Spielerin"));
    ::unsetenv("USERNAME");
    // The name is taken out of the process environment as well as the machine's, so neither can
    // supply it.
    machine([](sim::Machine& m) { m.environment.erase("USERNAME"); });
    EXPECT_EQ(*call("get_windows_username"), Json(""));
}

TEST_F(ShellCommands, QuitMarksTheJournalCleanAndAsksForExit) {
    // Only the watchdog's mark stands in for the full shutdown, which makes it the journal's last
    // event.
    app->graceful_shutdown = [this] { optimizer::watchdog_mark_clean_shutdown(*spine.watchdog); };
    EXPECT_EQ(*call("quit_app_cleanly"), Json(nullptr));
    EXPECT_TRUE(spine.shutdown_flag->set.load());
    EXPECT_EQ(exit_code, 0);
    const auto journal = spine.watchdog->journal();
    EXPECT_TRUE(journal.clean_shutdown);
    EXPECT_EQ(journal.events.back().level, "INFO");
    EXPECT_EQ(journal.events.back().message,
              "Sauberer Shutdown markiert — kein Crash-Rollback erforderlich.");
}

TEST_F(ShellCommands, SaveHandsTheTriggerToTheWatcherAndAFailedReadChangesNothing) {
    auto saved = settings->settings;
    saved.expert_mode = true;
    saved.auto_game_trigger.enabled = false;
    Json args{{"settings", Json(saved)}};
    EXPECT_EQ(*call("save_app_settings", args), Json(nullptr));
    EXPECT_EQ(watcher->status_note(), games::kNotePaused);
    EXPECT_EQ(call("get_app_settings")->at("expert_mode"), true);

    args["settings"].erase("expert_mode");
    // The refused settings also switch the trigger on, so a save applied halfway would show in the
    // watcher.
    args["settings"]["auto_game_trigger"]["enabled"] = true;
    auto refused = call("save_app_settings", args);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("expert_mode"), std::string::npos) << refused.error();
    EXPECT_FALSE(watcher->config().enabled);
}
