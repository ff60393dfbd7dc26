// The clean shutdown on the simulated machine with the real engines: what it stops,
// what it puts back, what it tells the watchdog, and that nothing running beside it
// changes anything after it.
#include "app/hotkeys.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "app/watchdog_mode.hpp"
#include "app/watcher_links.hpp"
#include "display/color_studio.hpp"
#include "display/crosshair_engine.hpp"
#include "display/display_clarity.hpp"
#include "display/display_sim.hpp"
#include "framegen/gpu_framegen.hpp"
#include "games/game_watcher.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/turbo.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/sim/crosshair_overlay_record.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "shell/dispatcher.hpp"
#include "shell/settings.hpp"
#include "support/watcher_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using zz::testing::as_ramp;
using zz::testing::calibrated_ramp;

namespace {

const std::string kD1 = "\\\\.\\DISPLAY1";
// The process with this id is turned into a game in SetUp.
constexpr std::uint32_t kGame = 7300;

// What the program may change on the machine for the time being.
struct Observed {
    // Per process: id, priority class, affinity mask and whether it is suspended.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, bool>> processes;
    std::string power_plan;
    std::uint32_t timer = 0;
    std::vector<std::vector<std::uint16_t>> ramps;
    std::vector<std::int32_t> vibrance;
    std::vector<float> colour_effect;
    bool operator==(const Observed&) const = default;
};

// Two readings are equal only if every listed value is, so one taken before a change and one after
// the undo can be compared directly. The order of the lists counts too; it follows the machine's
// own.
Observed observe(const sim::Machine& m) {
    Observed o;
    // A process's own mask of 0 reads as every processor of the system.
    for (const auto& p : m.processes)
        o.processes.emplace_back(p.pid, p.priority_class,
                                 p.affinity_mask ? p.affinity_mask : m.control.system_affinity_mask, p.suspended);
    o.power_plan = m.power.active;
    o.timer = m.hardware.timer.current;
    for (const auto& mon : m.hardware.monitors)
        o.ramps.push_back(mon.gamma_ramp);
    for (const auto& d : m.hardware.nvapi.displays)
        o.vibrance.push_back(d.current_level);
    o.colour_effect = m.hardware.magnification.effect;
    return o;
}

// The condition is tried every 10 ms and once more after the limit, so one that comes true during
// the last sleep still counts. It runs at least once even with a limit of zero.
template <class F> bool eventually(F f, std::chrono::milliseconds limit = 8s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Runs body again and again on a thread of its own until stopped.
class Repeat {
  public:
    explicit Repeat(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              // The flag is looked at only between two rounds, so a round that has begun is
              // finished before the thread ends.
              while (!stop_.load()) {
                  body();
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Repeat() { stop(); }
    // It may be called again after an explicit stop, as the destructor does, because a joined
    // thread is no longer joinable. Once it returns, the body does not run any more, and what the
    // body refers to may go.
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

  private:
    // The flag has to stay above the thread: members are made in this order, and the thread reads
    // the flag as soon as it starts.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The fixture joins the real engines to one registry, which is what graceful_shutdown gets to work
// from. Tests that need a hotkey manager add their own.
class Shutdown : public zz::testing::DisplaySim {
  protected:
    void SetUp() override {
        DisplaySim::SetUp();
        // The overlay record is kept apart from the machine, so windows counted by an earlier test
        // have to be cleared here.
        sim::reset_crosshair_overlay_record();
        // The display's own ramp is kept as a member because the tests compare against it after
        // the exit.
        own_ = calibrated_ramp(40);
        set_monitors({monitor(kD1, true, own_)});
        machine([](sim::Machine& m) {
            zz::testing::WatcherRig::add_turbo_tools(m);
            m.hardware.nvapi.installed = true;
            m.hardware.nvapi.displays = {{.name = kD1, .max_level = 63, .current_level = 0}};
            m.hardware.magnification.installed = true;
            // A game without an anti-cheat guard, so the turbo tunes its process.
            for (auto& p : m.processes)
                if (p.pid == kGame) {
                    p.name = "cyberpunk2077.exe";
                    p.path = "C:\\Games\\Cyberpunk 2077\\bin\\x64\\cyberpunk2077.exe";
                }
        });
        // The rig is only a builder: the engines are held by shared pointers, which the fixture
        // takes over before the rig goes.
        const zz::testing::WatcherRig rig(root());
        optimizer = rig.optimizer;
        watchdog = rig.watchdog;
        settings = rig.settings;
        watcher = rig.watcher;
        services = rig.services;
        live = services.monitor;
        // Clarity and the colour profiles both write the display's ramp, so they share one owner.
        // It lets one engine's change be taken back while the other's stays, which the tests with
        // and without reset-on-exit rely on.
        auto owner = display::GammaRampOwner::create();
        clarity = std::make_shared<display::DisplayClarityEngine>(std::nullopt, owner);
        colours = std::make_shared<display::ColorProfileEngine>(owner);
        crosshair = std::make_shared<display::CrosshairOverlayEngine>();
        framegen = std::make_shared<framegen::GpuFrameGenEngine>();
        link_display_studios(services.studios, clarity, colours);
        link_crosshair_studio(services.studios, crosshair);
        // The registry's answer is checked for each state, because one that was not accepted would
        // be missing from the shutdown and the tests would prove less than they say.
        for (auto s : {states.manage(optimizer), states.manage(watchdog), states.manage(watcher),
                       states.manage(clarity), states.manage(colours), states.manage(crosshair),
                       states.manage(framegen), states.manage(flag), states.manage(settings)})
            ASSERT_TRUE(s);
    }
    void TearDown() override {
        // The engines end their threads before the machine goes.
        watcher->stop();
        DisplaySim::TearDown();
    }
    // The profile moves both the gamma ramp and the vibrance away from the machine's start, so
    // each can be checked after the exit.
    static display::ColorProfile profile() {
        display::ColorProfile p;
        p.id = "p";
        p.name = "Profil";
        p.hardware_gamma = 1.3f;
        p.digital_vibrance = 80;
        p.saturation = 140;
        return p;
    }
    static DisplayClarityConfig lift() {
        DisplayClarityConfig c;
        c.enabled = true;
        c.shadow_lift = 0.4f;
        return c;
    }
    // The journal is read from the file and not from the manager's memory, since the file is what
    // outlives the program. A missing file gives an empty journal.
    optimizer::RollbackJournal on_disk() const {
        const auto text = files::read_file(root() / "rollback_journal.json");
        return text ? *optimizer::load_rollback_journal(*text) : optimizer::RollbackJournal{};
    }
    bool turbo_active() const { return optimizer->status().active; }
    void changes_in_flight(std::chrono::milliseconds wait);
    void colours_at_exit(bool reset);

    std::vector<std::uint16_t> own_;
    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    std::shared_ptr<optimizer::WatchdogManager> watchdog;
    std::shared_ptr<SettingsState> settings;
    std::shared_ptr<games::GameWatcherEngine> watcher;
    std::shared_ptr<optimizer::LiveMonitorHandle> live;
    std::shared_ptr<display::DisplayClarityEngine> clarity;
    std::shared_ptr<display::ColorProfileEngine> colours;
    std::shared_ptr<display::CrosshairOverlayEngine> crosshair;
    std::shared_ptr<framegen::GpuFrameGenEngine> framegen;
    std::shared_ptr<ShutdownFlag> flag = std::make_shared<ShutdownFlag>();
    games::WatcherServices services;
    StateRegistry states;
};

// A watcher pass, the turbo shortcut, the colour studio and a pool command all keep
// changing things while the exit runs: afterwards the machine reads back as before.
// With time to end, every worker ends and the journal is clean; a watcher pass that
// outlasts the wait is named, the journal stays unclean, and its late changes are
// refused all the same.
void Shutdown::changes_in_flight(std::chrono::milliseconds wait) {
    {
        // The starting state is read before any engine has changed anything; the profile saved
        // next is stored without being applied.
        const auto before = observe(state());
        ASSERT_TRUE(colours->save_profile(profile(), false).profiles.size() == 1);
        // The watcher's pass sleeps 1.2 s inside its turbo and then lifts the shadows.
        services.turbo_settle = 1200ms;
        watcher->set_config({true, true, 6});
        // The services are handed over here, so the settle time has to be set before this call.
        ASSERT_TRUE(watcher->start(services));
        // Once the turbo is active the watcher's pass is in its 1.2 s sleep, so the exit is sure
        // to begin in the middle of a pass.
        ASSERT_TRUE(eventually([&] { return turbo_active(); }));

        const auto turbo = turbo_toggle(optimizer, settings, live, watchdog, flag);
        Repeat hotkey([&] { (void)turbo(); });
        Repeat studio([&] {
            (void)colours->preview_profile(profile());
            (void)clarity->apply(lift());
        });
        CommandTable table;
        // The command changes the same things as the other workers but comes in through the
        // dispatcher, which makes it the one that can be refused at the door.
        table.add(
            "boost_and_colour", CommandThread::Pool,
            [this](const std::shared_ptr<optimizer::OptimizerEngine>& opt) -> CommandReply {
                (void)optimizer::apply_turbo_boost(*opt, settings->settings.boost_config, *live, *watchdog, 50ms);
                (void)colours->preview_profile(profile());
                return Json(nullptr);
            },
            shell::state<optimizer::OptimizerEngine>());
        auto pool = std::make_shared<threads::WorkerPool>(2, "test-pool");
        // The registry is a member of the fixture, so this pointer gets a deleter that does
        // nothing; an ordinary one would delete an object it does not own.
        auto states_handle = std::shared_ptr<const StateRegistry>(&states, [](const StateRegistry*) {});
        Dispatcher dispatcher(std::make_shared<const CommandTable>(std::move(table)), states_handle,
                              [](std::function<void()> job) { job(); }, pool);
        // The command itself replies with success, so a failed reply is the sign that it was
        // turned away. The counter is atomic because replies arrive on other threads.
        std::atomic<int> refused{0};
        Repeat pool_calls([&] {
            dispatcher.invoke({"boost_and_colour", Json::object(), [&](CommandReply r) {
                                   if (!r) refused.fetch_add(1);
                               }});
        });
        // The workers get time to make changes before the exit begins; otherwise there might be
        // nothing in flight to undo.
        std::this_thread::sleep_for(100ms);

        // The flag goes up before the shutdown starts, so no new pool command can slip in while
        // the running ones are waited for.
        flag->set.exchange(true);
        // About 1.1 s of the watcher's sleep is left at this point. A wait of 3000 ms covers it
        // and the thread ends in time; a wait of 150 ms runs out while the pass is still asleep.
        graceful_shutdown(states, wait);
        // Everything beside it goes on trying for a while.
        std::this_thread::sleep_for(300ms);
        // The workers are stopped only now, after they have kept trying beyond the exit. Stopping
        // them earlier would leave the refusal of late changes untested.
        hotkey.stop();
        studio.stop();
        pool_calls.stop();
        pool.reset();
        // The watcher's pass ends by itself after its sleep.
        ASSERT_TRUE(eventually([&] { return watcher->status().auto_boosted; }));
        // The pass has one more step after its turbo, the shadow lift, and this pause gives it
        // time to be tried.
        std::this_thread::sleep_for(50ms);

        const auto after = observe(state());
        // The fields are compared one by one, so a failure says which setting was left behind.
        EXPECT_EQ(after.processes, before.processes);
        EXPECT_EQ(after.power_plan, before.power_plan);
        EXPECT_EQ(after.timer, before.timer);
        EXPECT_EQ(after.ramps, before.ramps);
        EXPECT_EQ(after.vibrance, before.vibrance);
        EXPECT_EQ(after.colour_effect, before.colour_effect);
        EXPECT_GT(refused.load(), 0);
        const auto j = on_disk();
        // The machine is the same in both runs; only the journal tells whether every thread ended
        // within the wait.
        if (wait == 3000ms) {
            EXPECT_TRUE(j.clean_shutdown);
            EXPECT_EQ(j.events.back().level, "INFO");
        } else {
            EXPECT_FALSE(j.clean_shutdown);
            EXPECT_EQ(j.events.back().level, "WARN");
            EXPECT_THAT(j.events.back().message, HasSubstr("Thread „game-watcher“ nicht beendet"));
        }
    }
}

TEST_F(Shutdown, ChangesInFlightLeaveNothingChangedBehindTheExit) {
    changes_in_flight(3000ms);
}

TEST_F(Shutdown, AWatcherPassThatOutlastsTheWaitIsNamedAndChangesNothingLater) {
    changes_in_flight(150ms);
}

// Nothing applied: the history ends with the rollback's "OK" and the shutdown's
// "INFO"; the hotkey thread has ended, and a crosshair without a window gets nothing
// posted but is switched off.
TEST_F(Shutdown, NothingAppliedEndsCleanWithTheHotkeysGoneAndTheCrosshairOff) {
    auto hk = std::make_shared<GlobalHotkeysManager>();
    states.manage(hk);
    // The thread is started without shortcuts; the next line waits until it reports its
    // registration, so that the shutdown has a live thread to end.
    ASSERT_TRUE(start_hotkey_thread(hk, {}, {}));
    ASSERT_TRUE(eventually([&] { return hk->registered.load(); }));
    crosshair->set_enabled(false);
    machine([](sim::Machine& m) { m.faults["CreateWindowExW"] = {1407, 1}; });
    crosshair->set_enabled(true); // the window could not be made: no window
    // The fault is cleared before the exit. If it stayed, the last part of this test could not
    // tell a crosshair that is held back from a window that merely failed to open.
    machine([](sim::Machine& m) { m.faults.clear(); });
    ASSERT_EQ(crosshair->window(), 0u);
    // The count serves as a baseline: it has to stay the same through the exit and through the
    // later attempt to switch the crosshair on.
    const auto made = sim::crosshair_overlay_record().windows_created;

    graceful_shutdown(states);

    const auto j = on_disk();
    EXPECT_TRUE(j.clean_shutdown);
    // Two events are needed before the last but one can be read; with fewer, the index would wrap
    // around.
    ASSERT_GE(j.events.size(), 2u);
    EXPECT_EQ(j.events[j.events.size() - 2].level, "OK");
    EXPECT_EQ(j.events.back().level, "INFO");
    EXPECT_EQ(j.events.back().message, "Sauberer Shutdown markiert — kein Crash-Rollback erforderlich.");
    EXPECT_EQ(j.events.back().message_en, "ZizirurIzudur shut down cleanly.");
    EXPECT_FALSE(hk->registered.load());
    EXPECT_TRUE(state().hotkeys.registered.empty());
    EXPECT_FALSE(crosshair->status().enabled);
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, made);
    // Afterwards nothing shows the crosshair or starts frame generation again.
    crosshair->set_enabled(true);
    EXPECT_EQ(sim::crosshair_overlay_record().windows_created, made);
    // Frame generation answers with its status, and a start after the exit leaves it not running.
    EXPECT_FALSE(framegen->start({}).running);
}

// A hotkey manager whose thread never started: nothing to wait for, still clean.
TEST_F(Shutdown, AHotkeyThreadThatNeverStartedIsNotWaitedFor) {
    auto hk = std::make_shared<GlobalHotkeysManager>();
    states.manage(hk);
    const auto started = std::chrono::steady_clock::now();
    graceful_shutdown(states);
    // The bound lies between a shutdown that skips the 2 s wait and one that sits through it, with
    // room for the rest of the work.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the 2 s wait for a thread that is not there";
    EXPECT_TRUE(on_disk().clean_shutdown);
}

// The colour profile goes only with reset-on-exit; clarity's lift always goes.
void Shutdown::colours_at_exit(bool reset) {
    {
        colours->set_reset_on_exit(reset);
        // Here the profile is applied as it is saved, so the ramp changes at once.
        colours->save_profile(profile(), true);
        const auto coloured = current_ramp(kD1);
        ASSERT_NE(coloured, as_ramp(own_));
        // The lift goes on top of the profile, which makes three different ramps: the display's
        // own, the coloured one and the lifted one.
        clarity->apply(lift());
        ASSERT_NE(current_ramp(kD1), coloured);

        graceful_shutdown(states);
        // The lifted ramp may not survive in either case. With reset the display's own comes back;
        // without it the coloured one does, as if clarity had never run.
        EXPECT_EQ(current_ramp(kD1), reset ? as_ramp(own_) : coloured);
        // The two sides have to agree: the vibrance level is 0 after a reset and must still be
        // above or below 0 without one.
        EXPECT_EQ(state().hardware.nvapi.displays[0].current_level == 0, reset);
        EXPECT_TRUE(on_disk().clean_shutdown);
    }
}

TEST_F(Shutdown, ResetOnExitPutsTheColoursBackAndClarityGoes) {
    colours_at_exit(true);
}

TEST_F(Shutdown, WithoutResetOnExitTheColourProfileStaysButClarityGoes) {
    colours_at_exit(false);
}

// A gamma ramp that cannot be put back leaves the journal unclean, naming it, and
// the watchdog puts it back once the application has ended.
TEST_F(Shutdown, AFailedUndoLeavesTheJournalToTheWatchdog) {
    const auto dir = DataDirs().state_dir();
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(*dir);
    constexpr std::uint32_t kEndedApp = 424242; // no process of the machine
    // This test needs a journal in the program's real state folder under a chosen process id,
    // because the watchdog run below is pointed at that file. The fixture's own watchdog writes
    // elsewhere.
    auto wd = optimizer::start_watchdog_manager(dir, kEndedApp, nullptr);
    // The smaller registry also shows that the shutdown does without the states that are not in
    // it, such as the watcher, the crosshair and the flag.
    StateRegistry with_own_journal;
    with_own_journal.manage(wd);
    with_own_journal.manage(optimizer);
    with_own_journal.manage(colours);
    with_own_journal.manage(clarity);
    // The colours are left out of the undo, so the ramp named in the journal is the one clarity
    // changed.
    colours->set_reset_on_exit(false);
    clarity->apply(lift());
    ASSERT_NE(current_ramp(kD1), as_ramp(own_));
    // The fault comes after the lift, which needs a working driver to be written; only the undo is
    // meant to fail.
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = true; });

    graceful_shutdown(with_own_journal);
    auto j = wd->journal();
    EXPECT_FALSE(j.clean_shutdown);
    EXPECT_EQ(j.events.back().level, "WARN");
    EXPECT_THAT(j.events.back().message, HasSubstr("Display-Gamma auf " + kD1));
    // The lift is still on the display, so the recovery below has something real to put back.
    EXPECT_NE(current_ramp(kD1), as_ramp(own_));

    // The driver takes ramps again, as it might by the time the watchdog gets its turn.
    machine([](sim::Machine& m) { m.hardware.monitors[0].gamma_write_fails = false; });
    const auto file = *optimizer::rollback_journal_path(dir);
    // The watchdog runs within the test. Its parent id belongs to no process, so the application
    // counts as ended and the unclean journal is worked off at once.
    EXPECT_EQ(run_watchdog_mode({"prog", "--watchdog", "--parent-pid", std::to_string(kEndedApp), "--state-file",
                                 file.string()}),
              0);
    EXPECT_EQ(current_ramp(kD1), as_ramp(own_));
    // The file is read again because the watchdog mode worked on it directly, not through the
    // manager made above.
    j = *optimizer::load_rollback_journal(*files::read_file(file));
    EXPECT_EQ(j.events.back().level, "RECOVERY");
}

TEST(ShutdownFlagGate, PoolCommandsAreCountedUntilTheyEndAndRefusedOnceTheFlagIsSet) {
    ShutdownFlag flag;
    ASSERT_TRUE(flag.command_started("scan_texture_folder"));
    ASSERT_TRUE(flag.command_started("run_ping_test"));
    flag.command_ended("run_ping_test");
    // Raising the flag bars new commands but does not forget those already counted;
    // scan_texture_folder is still running here.
    flag.set.exchange(true);
    EXPECT_FALSE(flag.command_started("run_ping_test"));
    // When the wait runs out, the names still running are returned. The ended run_ping_test is not
    // among them, and neither is its refused second start.
    EXPECT_EQ(flag.wait_for_commands(20ms), std::vector<std::string>{"scan_texture_folder"});
    std::thread ends([&] {
        std::this_thread::sleep_for(50ms);
        flag.command_ended("scan_texture_folder");
    });
    // The 5 s are only an upper limit; an empty list means that the last command ended in time.
    EXPECT_TRUE(flag.wait_for_commands(5s).empty());
    // The thread uses the flag by reference, so it has to be joined before the flag goes.
    ends.join();
}

TEST(ShutdownFlagGate, TheDispatcherRunsNoCommandOnceTheExitHasBegun) {
    auto states = std::make_shared<StateRegistry>();
    auto flag = std::make_shared<ShutdownFlag>();
    // The dispatcher is given nothing but the registry, so the flag has to be in it for the exit
    // to be noticed.
    states->manage(flag);
    int ran = 0;
    CommandTable table;
    table.add("ui_change", CommandThread::Ui, [&]() -> CommandReply { return Json(++ran); });
    table.add("pool_change", CommandThread::Pool, [&]() -> CommandReply { return Json(++ran); });
    Dispatcher dispatcher(std::make_shared<const CommandTable>(std::move(table)), states,
                          [](std::function<void()> job) { job(); }, std::make_shared<threads::WorkerPool>(1));
    std::vector<CommandReply> replies;
    std::mutex mutex;
    const auto call = [&](const char* name) {
        // A pool command replies on a worker thread. Waiting for each reply keeps the replies in
        // call order, so indexes 2 and 3 are the calls made after the flag, and keeps the promise
        // alive until it has been answered.
        std::promise<void> answered;
        dispatcher.invoke({name, Json::object(), [&](CommandReply r) {
                               std::lock_guard lock(mutex);
                               replies.push_back(std::move(r));
                               answered.set_value();
                           }});
        answered.get_future().wait();
    };
    call("ui_change");
    call("pool_change");
    flag->set.exchange(true);
    call("ui_change");
    call("pool_change");
    // Each command ran once before the flag and neither ran after it, so the refusal comes before
    // the handler is entered.
    EXPECT_EQ(ran, 2);
    ASSERT_EQ(replies.size(), 4u);
    // The refusal holds for commands on the UI thread as well as for those on the pool.
    EXPECT_FALSE(replies[2]);
    EXPECT_EQ(replies[2].error(), "ZizirurIzudur wird beendet — der Befehl wird nicht mehr ausgeführt.");
    EXPECT_FALSE(replies[3]);
}

} // namespace
