/*
 * Checks that the watcher boosts a game once it appears, follows it, and takes the boost back
 * after a grace period. The tests script a simulated machine: they start and end processes, move a
 * clock of their own in 2 s steps with tick(), and read the outcome from the watcher's status, the
 * optimizer and the simulated priorities. Passes run in the test's own thread there, so results
 * depend on the number of passes and not on real time. The shutdown test is different: it starts
 * the watcher's thread and has to wait for it.
 */
#include "games/game_detection.hpp"
#include "games/game_watcher.hpp"

#include <gtest/gtest.h>

// Blanks around the name and the case of its letters do not matter, but the suffix belongs to the
// name: "cs2" alone is not found.
TEST(KnownGames, LookupFormTrimsAndFoldsAsciiCase) {
    EXPECT_TRUE(zz::games::is_known_game_exe("cs2.exe"));
    EXPECT_TRUE(zz::games::is_known_game_exe(" CS2.EXE\t"));
    EXPECT_TRUE(zz::games::is_known_game_exe("Wuthering Waves.exe"));
    EXPECT_FALSE(zz::games::is_known_game_exe("discord.exe"));
    EXPECT_FALSE(zz::games::is_known_game_exe("cs2"));
}

#include "app/shutdown.hpp"
#include "core/state_registry.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "shell/settings.hpp"
#include "support/sim_machine.hpp"
#include "support/watcher_rig.hpp"

#include <algorithm>
#include <thread>

using namespace zz;
using namespace zz::games;

namespace {

constexpr std::uint32_t kGame = 7300, kSecondGame = 9100;
// The Windows values NORMAL_PRIORITY_CLASS and ABOVE_NORMAL_PRIORITY_CLASS. Neither is 0, which
// priority_of() returns for a process that is not there.
constexpr std::uint32_t kNormal = 0x20, kAboveNormal = 0x8000;

// The simulated machine without its game: the tests start and end games on their
// own script and drive the watcher's passes with their own clock.
class WatcherSim : public zz::testing::SimMachineTest {
  public:
    using SimMachineTest::machine;
    using SimMachineTest::state;
    // Needs a base machine with a process under kGame's id that has at least one GPU entry,
    // because both games are made from that process.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([&](sim::Machine& m) {
            zz::testing::WatcherRig::add_turbo_tools(m);
            const auto it = std::ranges::find(m.processes, kGame, &sim::Process::pid);
            // Copied before the erase, which makes the iterator invalid. The copy keeps the
            // remaining values of the base process, so start() can put a complete process back.
            game = *it;
            m.processes.erase(it);
            // Games without an anti-cheat guard, so the turbo tunes their processes.
            game.name = "cyberpunk2077.exe";
            game.path = "C:\\Games\\Cyberpunk 2077\\bin\\x64\\cyberpunk2077.exe";
            second = game;
            second.pid = kSecondGame;
            second.name = "terraria.exe";
            second.path = "C:\\Games\\Terraria\\terraria.exe";
            second.start_time = game.start_time + 1000;
            second.gpu[0].dedicated_bytes *= 2; // the heavier of the two
        });
        // The rig ends with SetUp; the shared pointers copied from it keep the engines alive for
        // the test.
        const zz::testing::WatcherRig rig(root());
        optimizer = rig.optimizer;
        watchdog = rig.watchdog;
        settings = rig.settings;
        watcher = rig.watcher;
        services = rig.services;
        pass = std::make_unique<GameWatcherPass>(*watcher, services, now);
    }
    void start(const sim::Process& p) {
        machine([&](sim::Machine& m) { m.processes.push_back(p); });
    }
    void end(std::uint32_t pid) {
        machine([&](sim::Machine& m) { std::erase_if(m.processes, [&](auto& p) { return p.pid == pid; }); });
    }
    // One pass, 2 s after the last.
    void tick(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            // The clock moves before the pass. If the first pass without a game starts the grace
            // timer, the n-th one sees 2 * (n - 1) s on it, so the fourth sees 6 s.
            now += kWatcherInterval;
            pass->run(now);
        }
    }
    // Reads the simulated machine and not the watcher's records, so a test sees what really
    // reached the process.
    std::uint32_t priority_of(std::uint32_t pid) {
        for (const auto& p : state().processes)
            if (p.pid == pid) return p.priority_class;
        return 0;
    }
    bool turbo_active() { return optimizer->status().active; }

    sim::Process game, second;
    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    std::shared_ptr<optimizer::WatchdogManager> watchdog;
    std::shared_ptr<shell::SettingsState> settings;
    std::shared_ptr<GameWatcherEngine> watcher;
    WatcherServices services;
    GameWatcherPass::Clock::time_point now{};
    // Declared last and therefore destroyed first, before the watcher and the services it was
    // built from.
    std::unique_ptr<GameWatcherPass> pass;
};

// With a grace of 6 s the passes after the game's end see 0, 2, 4 and 6 s on the timer, so the
// fourth rolls back. The outer cases show the limits: 0 takes two passes just like 2 s, and 31
// takes sixteen, which is 30 s on the timer. The cases share one watcher, so each also shows that
// a rollback leaves it ready for the next game.
TEST_F(WatcherSim, AGameIsBoostedWhenFoundAndRolledBackAfterExactlyTheGracePeriod) {
    // Configured grace, then the passes after the game's end until the rollback: the
    // first pass without the game starts the timer.
    const std::vector<std::pair<std::uint64_t, int>> cases = {{0, 2}, {2, 2}, {6, 4}, {31, 16}};
    for (const auto& [grace, passes_to_rollback] : cases) {
        watcher->set_config({true, false, grace});
        tick();
        EXPECT_FALSE(turbo_active()) << "no game yet";
        start(game);
        tick();
        auto s = watcher->status();
        ASSERT_TRUE(turbo_active()) << grace;
        EXPECT_EQ(s.active_game_name, "cyberpunk2077.exe");
        EXPECT_EQ(s.active_game_pid, kGame);
        EXPECT_TRUE(s.auto_boosted);
        EXPECT_EQ(s.status_note, "cyberpunk2077.exe erkannt, Optimierungen eingeschaltet.");
        EXPECT_EQ(s.session_hints_game, "cyberpunk2077");
        EXPECT_EQ(priority_of(kGame), kAboveNormal);
        EXPECT_EQ(optimizer->locked([](auto& t) { return t.tuned_game_pid; }), kGame);
        tick(3); // alive: only followed, not boosted again
        end(kGame);
        // Stops one pass before the rollback, where 2 s remain in every case. For 31 that is the
        // fifteenth pass with 28 s gone, which leaves 2 s only because the grace counts as 30 s.
        tick(passes_to_rollback - 1);
        EXPECT_TRUE(turbo_active()) << grace << ": rolled back too early";
        EXPECT_EQ(watcher->status().grace_remaining_secs, 2u) << grace;
        EXPECT_TRUE(watcher->status().auto_boosted);
        tick();
        s = watcher->status();
        EXPECT_FALSE(turbo_active()) << grace;
        EXPECT_FALSE(s.auto_boosted);
        EXPECT_EQ(s.active_game_name, std::nullopt);
        EXPECT_EQ(s.status_note, kNoteRolledBack);
        EXPECT_EQ(s.session_hints_game, "cyberpunk2077") << "the last session stays visible";
    }
    // One session for each of the four cases; the passes that merely follow a running game add
    // none.
    EXPECT_EQ(watcher->status().sessions_triggered, 4u);
    // Pins the order of the fields, and that a missing game is written as null instead of being
    // left out.
    EXPECT_TRUE(Json(watcher->status()).dump().starts_with(
        R"({"enabled":true,"auto_apply_display_clarity":false,"active_game_name":null,"active_game_pid":null,)"
        R"("auto_boosted":false,"sessions_triggered":4,"status_note":)"));
}

TEST_F(WatcherSim, DisplayClarityIsPutBackAfterTheGameOnlyWhenItWasApplied) {
    // Whether the apply reached a monitor, and the gamma restores after the game.
    for (const auto& [reached, restores] : {std::pair{true, 1}, std::pair{false, 0}}) {
        int applies = 0, restored = 0;
        services.studios.apply_display_clarity = [&, reached](const shell::DisplayClarityConfig& c) {
            EXPECT_TRUE(c.enabled);
            ++applies;
            return reached;
        };
        services.studios.restore_original_gamma = [&] { ++restored; };
        // Built anew once both callbacks are in place, so this round's passes work with them.
        pass = std::make_unique<GameWatcherPass>(*watcher, services, now);
        watcher->set_config({true, true, 0});
        start(game);
        tick();
        ASSERT_TRUE(turbo_active());
        EXPECT_EQ(applies, 1);
        end(kGame);
        tick(2);
        EXPECT_FALSE(turbo_active());
        EXPECT_EQ(restored, restores) << "reached a monitor: " << reached;
    }
}

// The boost carries over to the second game: session count and note stay as the first game left
// them, while the active pid, the hints' label and the tuned process change.
TEST_F(WatcherSim, ASecondGameDuringTheGraceIsTunedWithoutASecondBoost) {
    start(game);
    tick();
    end(kGame);
    tick();
    start(second);
    tick();
    auto s = watcher->status();
    EXPECT_EQ(s.active_game_pid, kSecondGame);
    EXPECT_EQ(s.sessions_triggered, 1u);
    EXPECT_EQ(s.status_note, "cyberpunk2077.exe erkannt, Optimierungen eingeschaltet.");
    EXPECT_EQ(s.session_hints_game, "terraria");
    EXPECT_EQ(optimizer->locked([](auto& t) { return t.tuned_game_pid; }), kSecondGame);
    EXPECT_EQ(priority_of(kSecondGame), kAboveNormal);
    // Five passes are 10 s, longer than the default grace of 6 s, so a timer still running would
    // show up here.
    tick(5); // the grace timer was cleared: nothing goes back while it runs
    EXPECT_TRUE(turbo_active());
    end(kSecondGame);
    tick(4);
    EXPECT_FALSE(turbo_active());
    EXPECT_EQ(priority_of(kSecondGame), 0u) << "ended";
}

TEST_F(WatcherSim, RetargetingGivesTheFormerGameItsPriorityBackFirst) {
    // The turbo switched on by hand for the first game, while the heavier second one runs.
    start(game);
    auto c = settings->settings.boost_config;
    c.target_game_pid = kGame;
    (void)optimizer::apply_turbo_boost(*optimizer, c, *services.monitor, *watchdog, {});
    ASSERT_EQ(priority_of(kGame), kAboveNormal);
    start(second);
    tick();
    EXPECT_EQ(priority_of(kGame), kNormal) << "the former game still runs: its priority goes back";
    EXPECT_EQ(priority_of(kSecondGame), kAboveNormal);
    // The journal entry has to go together with the priority, or it would stand for a change that
    // is already undone.
    const auto journal = watchdog->journal();
    EXPECT_TRUE(std::ranges::none_of(journal.modified_priorities, [](auto& e) { return e.first == kGame; }));
    const auto s = watcher->status();
    EXPECT_TRUE(s.auto_boosted) << "an active turbo is taken over";
    EXPECT_EQ(s.sessions_triggered, 1u);
    end(kSecondGame);
    end(kGame);
    tick(4);
    EXPECT_FALSE(turbo_active());
}

TEST_F(WatcherSim, AFollowedGameIsTheProcessThatWasFoundNotJustItsId) {
    start(game);
    tick();
    // The game ends and another process gets its id.
    end(kGame);
    // The new owner of the id differs in name and start time, so the test does not tell which of
    // them gives it away. Without GPU entries it shows no video memory of its own either.
    auto other = game;
    other.name = "notepad.exe";
    other.gpu.clear();
    other.start_time += 77;
    start(other);
    tick(4);
    EXPECT_FALSE(turbo_active()) << "the id's new owner is not the game";
    EXPECT_EQ(watcher->status().active_game_pid, std::nullopt);
}

// While the trigger is off, 20 s without the game change nothing, and the status even keeps the
// ended game's pid. Switched on again, the watcher rolls back within the four passes that 6 s
// need.
TEST_F(WatcherSim, TriggerSwitchedOffMidGameLeavesTheBoostAloneUntilItIsOnAgain) {
    start(game);
    tick();
    auto s = watcher->set_config({false, false, 6});
    EXPECT_EQ(s.status_note, kNotePaused);
    end(kGame);
    tick(10);
    EXPECT_TRUE(turbo_active());
    EXPECT_EQ(watcher->status().active_game_pid, kGame);
    s = watcher->set_config({true, false, 6});
    EXPECT_EQ(s.status_note, kNotePaused) << "a game is still active: the note stays";
    tick(4);
    EXPECT_FALSE(turbo_active());
}

TEST_F(WatcherSim, BenchmarkPauseSkipsEveryPass) {
    watcher->benchmark_paused = true;
    start(game);
    tick(5);
    EXPECT_FALSE(turbo_active());
    EXPECT_EQ(watcher->status().active_game_pid, std::nullopt);
    watcher->benchmark_paused = false;
    tick();
    EXPECT_TRUE(turbo_active());
}

TEST_F(WatcherSim, TheShutdownEndsTheWatcherBeforeItsRollbackAndNothingBoostsAfter) {
    StateRegistry states;
    states.manage(optimizer);
    states.manage(watchdog);
    states.manage(watcher);
    start(game);
    // Taken before the thread starts, so this is the priority the shutdown has to bring back.
    const auto before = priority_of(kGame);
    ASSERT_TRUE(watcher->start(services));
    // The thread's first pass comes 2 s after its start.
    for (int i = 0; i < 100 && !turbo_active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(turbo_active());
    shell::graceful_shutdown(states);
    EXPECT_FALSE(turbo_active());
    EXPECT_EQ(priority_of(kGame), before);
    // A pass after the shutdown (the game still runs, the watcher believes nothing
    // is boosted) changes nothing.
    watcher->state.auto_boosted = false;
    tick(3);
    EXPECT_FALSE(turbo_active());
    EXPECT_EQ(priority_of(kGame), before);
}

// The result of the save callback decides. On failure its error is passed on and the settings, the
// file and the watcher keep the former trigger; on success all of them hold the new one. `former`
// has to equal the fixture's defaults, because nothing here sets it before the first comparison.
TEST_F(WatcherSim, AFailedSettingsSaveLeavesSettingsFileAndWatcherOnTheFormerTrigger) {
    const shell::AutoGameTriggerConfig former{true, false, 6}, wanted{false, false, 12};
    const auto file = root() / "settings.json";
    ASSERT_TRUE(shell::save_settings(settings->settings, file));
    const auto refused =
        update_game_watcher_config(*settings, *watcher, wanted, [](auto&) -> Result<void> { return fail("gesperrt"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "gesperrt");
    EXPECT_EQ(settings->settings.auto_game_trigger, former);
    EXPECT_EQ(watcher->config(), former);
    EXPECT_EQ(shell::load_settings(file).auto_game_trigger, former);

    const auto done = update_game_watcher_config(*settings, *watcher, wanted,
                                                 [&](auto& s) { return shell::save_settings(s, file); });
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->enabled);
    EXPECT_EQ(done->status_note, kNotePaused);
    EXPECT_EQ(settings->settings.auto_game_trigger, wanted);
    EXPECT_EQ(watcher->config(), wanted);
    EXPECT_EQ(shell::load_settings(file).auto_game_trigger, wanted);
}

} // namespace

TEST_F(WatcherSim, AThreadThatCannotBeMadeIsAnErrorAndTheNextStartWorks) {
    // The fault hits one call only: the second start() succeeds without it being cleared.
    machine([](sim::Machine& m) { m.faults["CreateThread"] = {8, 1}; });
    const auto refused = watcher->start(services);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Auto-Game-Trigger"), std::string::npos) << refused.error();
    ASSERT_TRUE(watcher->start(services));
    watcher->stop();
}
