// The simulated machine's game script, alone and with the game watcher watching.
#include "platform/sim/game_script.hpp"

#include "games/game_watcher.hpp"
#include "optimizer/optimizer.hpp"
#include "optimizer/watchdog.hpp"
#include "platform/process.hpp"
#include "platform/process_control.hpp"
#include "platform/process_list.hpp"
#include "support/sim_machine.hpp"
#include "support/watcher_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace zz;

namespace {

// kCs2 is the game that already runs on the default machine; kGame is free there until a script
// starts it.
constexpr std::uint32_t kGame = 9100, kCs2 = 7300;
constexpr std::uint64_t kGameWindow = 0x90090;
// Windows file times count steps of 100 ns from 1601; this is the value for 1 January 1970. One
// millisecond is 10,000 steps, hence the factor in the start times below.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// A game without an anti-cheat guard, so the turbo tunes its process.
sim::ScriptedProcess cyberpunk() {
    // It carries all that a game brings along: GPU use, a window in front, a connection and its
    // traffic. The tests can then check that each of these goes away again at the end.
    sim::ScriptedProcess p;
    p.pid = kGame;
    p.parent_pid = 5120;
    p.name = "cyberpunk2077.exe";
    p.path = "C:\\Games\\Cyberpunk 2077\\bin\\x64\\cyberpunk2077.exe";
    p.working_set_bytes = 6000ull << 20;
    p.gpu = {{"0x00000000_0x0000D2F5", 7000ull << 20, 200ull << 20, 95}};
    p.window = kGameWindow;
    p.window_title = "Cyberpunk 2077";
    p.window_class = "W2ViewportClass";
    p.window_rect = {0, 0, 2560, 1440};
    p.foreground = true;
    p.tcp = {{.pid = kGame, .state = "established", .local = "192.168.178.20", .local_port = 50700,
              .remote = "34.117.59.81", .remote_port = 443}};
    p.traffic = {{.pid = kGame, .remote = "34.117.59.81", .remote_port = 443, .up_bps = 900, .down_bps = 4000}};
    return p;
}

// A repeat of 0 makes a one-time event. An end event carries the process as well, because its id
// and name decide what is ended.
sim::ScriptEvent event(std::uint64_t at_ms, std::string action, sim::ScriptedProcess p, std::uint64_t repeat = 0) {
    return {.at_ms = at_ms, .action = std::move(action), .process = std::move(p), .repeat_ms = repeat};
}

// Null when no process has the id. The result points into the machine's process list, so the tests
// look it up again after each run of the script.
const sim::Process* find(const sim::Machine& m, std::uint32_t pid) {
    const auto it = std::ranges::find(m.processes, pid, &sim::Process::pid);
    return it == m.processes.end() ? nullptr : &*it;
}

bool has_window(const sim::Machine& m, std::uint64_t hwnd) {
    return std::ranges::any_of(m.windows, [&](auto& w) { return w.hwnd == hwnd; });
}

// Works on any rows with a pid: connections, traffic and windows alike.
template <class Rows> bool any_of_pid(const Rows& rows, std::uint32_t pid) {
    return std::ranges::any_of(rows, [&](auto& r) { return r.pid == pid; });
}

TEST(GameScript, AGameStartsWithItsWindowAndConnectionsAndEndsWithThemOnTime) {
    auto m = sim::default_machine();
    m.script.events = {event(1000, "start", cyberpunk()), event(5000, "end", cyberpunk())};
    // Taken after the events were set, so the snapshot includes them. It serves both for the check
    // that nothing happens too early and, with two fields changed, for the state after the game.
    const auto before = Json(m);

    EXPECT_FALSE(sim::apply_due_script_events(m, 999));
    EXPECT_EQ(Json(m), before) << "nothing due: nothing changes";

    ASSERT_TRUE(sim::apply_due_script_events(m, 1000));
    const auto* game = find(m, kGame);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->name, "cyberpunk2077.exe");
    EXPECT_EQ(game->parent_pid, 5120u);
    // The start time comes from the event: 1000 ms * 10,000 steps are added to the value for 1970.
    EXPECT_EQ(game->start_time, kUnixEpochAsFileTime + 1000 * 10'000) << "started when it fell due";
    EXPECT_EQ(game->gpu.size(), 1u);
    EXPECT_TRUE(has_window(m, kGameWindow));
    EXPECT_EQ(m.foreground_window, kGameWindow);
    EXPECT_TRUE(any_of_pid(m.network.tcp, kGame));
    EXPECT_TRUE(any_of_pid(m.network.traffic, kGame));
    EXPECT_EQ(m.script.events.size(), 1u) << "a one-time event is used up";

    // One millisecond before the end nothing is due, and the call says so by returning false.
    EXPECT_FALSE(sim::apply_due_script_events(m, 4999));
    ASSERT_TRUE(sim::apply_due_script_events(m, 5000));
    EXPECT_EQ(find(m, kGame), nullptr);
    EXPECT_FALSE(has_window(m, kGameWindow));
    EXPECT_EQ(m.foreground_window, 0u) << "its window was in front";
    EXPECT_FALSE(any_of_pid(m.network.tcp, kGame));
    EXPECT_FALSE(any_of_pid(m.network.traffic, kGame));
    EXPECT_TRUE(m.script.events.empty());
    // The whole machine is compared, so a window or connection left behind would show. Only two
    // things may differ from before: the events are used up, and the foreground is 0, since no
    // other window is brought to the front.
    auto rest = Json(m);
    auto expected = before;
    expected["script"]["events"] = Json::array();
    expected["foreground_window"] = 0;
    EXPECT_EQ(rest, expected) << "everything else is as before the game";
}

TEST(GameScript, EventsThatFindNothingToDoChangeNothingAndAreUsedUp) {
    // Has the id of the running game but another name. A start must not replace that game, and an
    // end must not hit it.
    auto stranger = cyberpunk();
    stranger.pid = kCs2; // the id of the game that runs, for another program
    // Without a name only the id counts. With "end" this row stops cs2, so in the "pause" case it
    // is the unknown action alone that spares the game.
    auto nameless = stranger;
    nameless.name.clear();
    const struct {
        const char* what;
        sim::ScriptEvent event;
        bool cs2_stays;
    } cases[] = {
        {"a start for an id that already runs", event(0, "start", stranger), true},
        {"the end of a game that never started", event(0, "end", cyberpunk()), true},
        {"the end of an id another program holds", event(0, "end", stranger), true},
        {"an unknown action", event(0, "pause", nameless), true},
        {"an end without a name ends whatever holds the id", event(0, "end", nameless), false},
    };
    for (const auto& c : cases) {
        auto m = sim::default_machine();
        // A copy and not a pointer, because the script may remove the process before the values
        // are compared.
        const auto cs2 = *find(m, kCs2);
        m.script.events = {c.event};
        // Expected is the same machine with nothing but the event list emptied.
        auto expected = Json(m);
        expected["script"]["events"] = Json::array();
        // The result is true even where no process changes, because using up the event is itself a
        // change to the machine.
        EXPECT_TRUE(sim::apply_due_script_events(m, 10)) << c.what;
        EXPECT_TRUE(m.script.events.empty()) << c.what;
        if (c.cs2_stays) {
            EXPECT_EQ(Json(m), expected) << c.what;
            ASSERT_NE(find(m, kCs2), nullptr) << c.what;
            EXPECT_EQ(find(m, kCs2)->start_time, cs2.start_time) << c.what;
            EXPECT_FALSE(has_window(m, kGameWindow)) << c.what;
        } else {
            EXPECT_EQ(find(m, kCs2), nullptr) << c.what;
            EXPECT_FALSE(any_of_pid(m.windows, kCs2)) << c.what;
        }
    }
}

TEST(GameScript, ALoopThatFellBehindCatchesUpToWhereItWouldBeNow) {
    auto m = sim::default_machine();
    // Runs from 0 to 50 of every 100.
    m.script.events = {event(0, "start", cyberpunk(), 100), event(50, "end", cyberpunk(), 100)};
    // By 1030 the start has been due at 0, 100 and so on up to 1000, and the end at 50 up to 950.
    // The latest of them decides, so the game runs.
    ASSERT_TRUE(sim::apply_due_script_events(m, 1030));
    ASSERT_NE(find(m, kGame), nullptr) << "the last start (1000) came after the last end (950)";
    // The start time is that of the event at 1000, not the 1030 at which the script caught up.
    EXPECT_EQ(find(m, kGame)->start_time, kUnixEpochAsFileTime + 1000 * 10'000);
    // Many starts were missed, but only one process may be left from them.
    EXPECT_EQ(std::ranges::count_if(m.processes, [](auto& p) { return p.pid == kGame; }), 1);
    // Repeating events stay in the list and move to their first time after now: 1100 for the
    // start, 1050 for the end.
    ASSERT_EQ(m.script.events.size(), 2u);
    EXPECT_EQ(m.script.events[0].at_ms, 1100u);
    EXPECT_EQ(m.script.events[1].at_ms, 1050u);
    EXPECT_FALSE(sim::apply_due_script_events(m, 1049));
    // Applied 25 ms late, the end of 1050 still takes effect.
    ASSERT_TRUE(sim::apply_due_script_events(m, 1075));
    EXPECT_EQ(find(m, kGame), nullptr);
    ASSERT_TRUE(sim::apply_due_script_events(m, 1100));
    EXPECT_EQ(find(m, kGame)->start_time, kUnixEpochAsFileTime + 1100 * 10'000) << "a new process, same id";
}

TEST(GameScript, TheDemoEndsTheGameAtOnceAndPlaysItOnALoop) {
    auto m = sim::default_machine();
    // Copied before the demo ends the game, for comparison with the process the script starts
    // later.
    const auto cs2 = *find(m, kCs2);
    constexpr std::uint64_t t0 = 1'800'000'000'000;
    m.script = sim::demo_game_script(t0, "run-1");
    EXPECT_EQ(m.script.demo_run, "run-1");
    // At t0 itself the game is already ended, so the demo opens with a machine on which it does
    // not run.
    sim::apply_due_script_events(m, t0);
    EXPECT_EQ(find(m, kCs2), nullptr);
    EXPECT_EQ(m.foreground_window, 0u);
    // When it is away, when it runs: 20 s after the start for 60 s, every 90 s.
    // Each moment with the start of the game that runs then (0: none runs).
    const std::pair<std::uint64_t, std::uint64_t> timeline[] = {{19'999, 0},       {20'000, 20'000},
                                                                {79'999, 20'000},  {80'000, 0},
                                                                {109'999, 0},      {110'000, 110'000},
                                                                {169'999, 110'000}, {170'000, 0}};
    // Each change is tested one millisecond before and at its moment. The second round is the
    // first moved by 90 s: start at 20 + 90 = 110, end at 80 + 90 = 170. The same machine is used
    // throughout, so each step builds on the one before.
    for (const auto& [after, started] : timeline) {
        const bool running = started != 0;
        sim::apply_due_script_events(m, t0 + after);
        const auto* game = find(m, kCs2);
        ASSERT_EQ(game != nullptr, running) << after;
        if (!game) continue;
        // The scripted game must look like the one the machine had: same path, memory and number
        // of GPU entries. Only its start time is new.
        EXPECT_EQ(game->path, cs2.path);
        EXPECT_EQ(game->working_set_bytes, cs2.working_set_bytes);
        EXPECT_EQ(game->gpu.size(), cs2.gpu.size());
        EXPECT_EQ(game->start_time, kUnixEpochAsFileTime + (t0 + started) * 10'000) << after;
        EXPECT_EQ(m.foreground_window, 0x30030u) << after;
        EXPECT_TRUE(any_of_pid(m.network.tcp, kCs2)) << after;
    }
}

// The process reads of the platform play the script on the stored machine.
class GameScriptSim : public zz::testing::SimMachineTest {
  protected:
    // Holds the machine's clock at a fixed time, so that the tests and not the real time decide
    // when an event falls due.
    void clock(std::uint64_t ms) {
        machine([&](sim::Machine& m) {
            m.script.clock_held = true;
            m.script.clock_ms = ms;
        });
    }
    // A failed listing counts as not listed.
    bool listed(std::uint32_t pid) {
        const auto list = platform::list_processes();
        return list && std::ranges::any_of(*list, [&](auto& p) { return p.pid == pid; });
    }
    // The whole text of machine.lock, used as a mark: if it is the same before and after, the
    // machine was not written in between.
    std::string generation() {
        std::ifstream in(root() / "machine.lock");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(GameScriptSim, ProcessReadsSeeTheGameStartAndEndOnTheMachinesClock) {
    // The clock is held before the events are set, so none of them can fall due against the real
    // time.
    clock(9'999);
    machine([](sim::Machine& m) {
        m.script.events = {event(10'000, "start", cyberpunk()), event(40'000, "end", cyberpunk())};
    });
    // Read after the last write by the test itself, so any later change would come from the reads.
    const auto written = generation();
    EXPECT_FALSE(listed(kGame));
    EXPECT_FALSE(platform::process_identity(kGame));
    EXPECT_EQ(generation(), written) << "reads with nothing due do not write the machine";
    EXPECT_FALSE(platform::open_process(kGame, platform::kProcessQueryLimitedInformation));

    clock(10'000);
    // Opening the process is the first read after the clock moved, so it must play the script
    // itself and cannot rely on an earlier listing having done so.
    const auto opened = platform::open_process(kGame, platform::kProcessQueryLimitedInformation);
    EXPECT_TRUE(opened) << "the first read after the start time sees the game";
    const auto identity = platform::process_identity(kGame);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->image_name, "cyberpunk2077.exe");
    EXPECT_TRUE(listed(kGame));

    clock(40'000);
    // At the end time it is the identity read that comes first and has to play the end event.
    EXPECT_FALSE(platform::process_identity(kGame));
    EXPECT_FALSE(listed(kGame));
    // Both events are gone from the stored machine, so the effect of the reads was written back
    // and not only seen by them.
    EXPECT_TRUE(state().script.events.empty());
}

TEST_F(GameScriptSim, TheRunCommandsVariablePutsTheDemoOnTheMachineOncePerRun) {
    ASSERT_TRUE(listed(kCs2)) << "without the variable the machine keeps its game";
    EXPECT_TRUE(state().script.events.empty());
    // The process id makes the run name differ from that of another test process.
    const std::string run = "test-run-" + std::to_string(platform::current_process_id());
    ::setenv("ZZ_SIM_DEMO_GAME", run.c_str(), 1);
    // Setting the variable changes nothing by itself; the next process read picks it up and puts
    // the demo on the machine.
    EXPECT_FALSE(listed(kCs2)) << "the demo starts without its game";
    const auto script = state().script;
    EXPECT_EQ(script.demo_run, run);
    ASSERT_EQ(script.events.size(), 2u);
    EXPECT_FALSE(listed(kCs2));
    // The same run name must not create the script again: a new one would have later event times,
    // and on a live machine the loop would never get past its opening pause.
    EXPECT_EQ(Json(state().script), Json(script)) << "read again: the loop goes on where it is";
    // The next run starts the loop afresh.
    machine([](sim::Machine& m) { m.script.events.clear(); });
    ::setenv("ZZ_SIM_DEMO_GAME", (run + "-next").c_str(), 1);
    // The events were cleared, so the two found below can only come from a demo set up for the new
    // run name.
    EXPECT_FALSE(listed(kCs2));
    EXPECT_EQ(state().script.demo_run, run + "-next");
    EXPECT_EQ(state().script.events.size(), 2u);
    ::unsetenv("ZZ_SIM_DEMO_GAME");
}

// The game watcher, its passes driven by the same clock as the script.
class ScriptedWatcher : public zz::testing::SimMachineTest {
  public:
    // The machine is prepared before the rig is built on its folder. The default game is removed,
    // so that the watcher has no known game to boost until the script starts one, and the clock is
    // held for pass_at to move.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([&](sim::Machine& m) {
            zz::testing::WatcherRig::add_turbo_tools(m);
            std::erase_if(m.processes, [](auto& p) { return p.pid == kCs2; });
            m.script.clock_held = true;
        });
        rig = std::make_unique<zz::testing::WatcherRig>(root());
        optimizer = rig->optimizer;
        watcher = rig->watcher;
        pass = std::make_unique<games::GameWatcherPass>(*watcher, rig->services, start);
    }
    // Moves the machine's clock to t seconds and runs the pass of that moment.
    void pass_at(std::uint64_t t) {
        // Both clocks get the same t, the machine's in milliseconds and the pass's as an offset
        // from start. The script is written first, so the pass sees the processes of its own
        // moment; if the two drifted apart, the grace period would be measured against the wrong
        // end of the game.
        machine([&](sim::Machine& m) { m.script.clock_ms = t * 1000; });
        pass->run(start + std::chrono::seconds(t));
    }
    bool turbo_active() { return optimizer->status().active; }
    std::uint32_t priority_of(std::uint32_t pid) {
        const auto* p = find(state(), pid);
        return p ? p->priority_class : 0;
    }

    // The pass is built from the watcher and the rig's services. Members are destroyed in reverse
    // order, so being declared last it goes first, while those still exist.
    std::unique_ptr<zz::testing::WatcherRig> rig;
    std::shared_ptr<optimizer::OptimizerEngine> optimizer;
    std::shared_ptr<games::GameWatcherEngine> watcher;
    // The origin of the pass's time; the tests only use offsets from it.
    games::GameWatcherPass::Clock::time_point start{};
    std::unique_ptr<games::GameWatcherPass> pass;
};

TEST_F(ScriptedWatcher, AScriptedGameIsBoostedRolledBackAfterTheGraceAndBoostedAgainWhenItReturns) {
    // Runs from 10 s to 40 s of every 60 s.
    machine([](sim::Machine& m) {
        m.script.events = {event(10'000, "start", cyberpunk(), 60'000), event(40'000, "end", cyberpunk(), 60'000)};
    });
    // Passes at 2, 4, 6 and 8 s, all before the first start at 10 s.
    for (std::uint64_t t = 2; t < 10; t += 2) pass_at(t);
    EXPECT_FALSE(turbo_active());
    EXPECT_EQ(watcher->status().status_note, games::kNoteWaiting);

    for (int round = 1; round <= 2; ++round) {
        // Round 1 starts at 0 s and round 2 at 60 s, the length of the loop, so the same offsets
        // fit both.
        const std::uint64_t base = (round - 1) * 60;
        pass_at(base + 10);
        auto s = watcher->status();
        ASSERT_TRUE(turbo_active()) << round << ": boosted at the first pass that sees the game";
        EXPECT_EQ(s.active_game_pid, kGame);
        // The counter goes up by one for each return of the game, not for each pass that sees it.
        EXPECT_EQ(s.sessions_triggered, static_cast<std::uint32_t>(round));
        EXPECT_EQ(s.status_note, "cyberpunk2077.exe erkannt, Optimierungen eingeschaltet.");
        EXPECT_EQ(priority_of(kGame), 0x8000u);
        // Passes from 12 to 38 s after the base while the game keeps running; none of them may
        // count as a new session.
        for (std::uint64_t t = base + 12; t < base + 40; t += 2) pass_at(t);
        EXPECT_EQ(watcher->status().sessions_triggered, static_cast<std::uint32_t>(round)) << "boosted once";

        // The grace period lasts 6 s from the pass that first misses the game: at 44 s 2 s are
        // left, and at 46 s the turbo is rolled back.
        pass_at(base + 40); // the game has ended: the grace period starts
        pass_at(base + 42);
        pass_at(base + 44);
        EXPECT_TRUE(turbo_active()) << round << ": rolled back before the grace period was over";
        EXPECT_EQ(watcher->status().grace_remaining_secs, 2u);
        pass_at(base + 46);
        s = watcher->status();
        EXPECT_FALSE(turbo_active()) << round;
        EXPECT_FALSE(s.auto_boosted);
        EXPECT_EQ(s.active_game_pid, std::nullopt);
        EXPECT_EQ(s.status_note, games::kNoteRolledBack);
        // A leftover entry would mean that a changed priority is still waiting to be restored, and
        // it would carry over into the next round.
        EXPECT_TRUE(rig->watchdog->journal().modified_priorities.empty()) << round << ": the journal is empty again";
        // The last pass is at 68 s, just before the next start at 70 s, so the turbo must stay off
        // for the whole pause.
        for (std::uint64_t t = base + 48; t < base + 70; t += 2) pass_at(t);
        EXPECT_FALSE(turbo_active()) << "nothing runs in the pause";
    }
}

} // namespace
