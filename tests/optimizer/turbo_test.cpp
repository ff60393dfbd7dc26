/*
 * Drives the turbo from activation to rollback on a simulated machine and compares three views of
 * it: the returned status, the simulated processes and the journal on disk. The turbo freezes,
 * demotes and pins processes, raises the timer resolution and switches the power plan; the journal
 * holds what is needed to undo that, and the rollback works through it. Engine, watchdog and live
 * monitor are shared by the calls of a test, so a second turbo or rollback builds on the first.
 * Further tests cover the single-process commands, the shortcut, the shutdown, and the switches
 * for VBS and GPU scheduling. Faults placed on named Windows calls show what stays in the journal
 * when a step fails.
 */
#include "optimizer/turbo.hpp"

#include "app/hotkeys.hpp"
#include "app/shutdown.hpp"
#include "app/startup.hpp"
#include "optimizer/gpu_hardware_boost.hpp"
#include "optimizer/process_guard.hpp"
#include "optimizer/ram_boost.hpp"
#include "optimizer/turbo_switches.hpp"
#include "optimizer/vram_monitor.hpp"
#include "optimizer/watchdog.hpp"
#include "optimizer/windows_backup.hpp"
#include "platform/process.hpp"
#include "platform/timer.hpp"
#include "shell/settings.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

using namespace zz;
using namespace zz::optimizer;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// Process ids of the simulated default machine. Some expected texts and one fault name repeat them
// as plain numbers, such as "PID #6400" and "NtResumeProcess:6010", so a change here has to be
// made there too.
constexpr std::uint32_t kChrome = 6010, kChromeTab = 6078, kSpotify = 6400, kOneDrive = 6720, kGame = 7300;
// The plan that is active before the turbo and therefore the one the journal must remember.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

// The part of a process that a rollback has to restore. The defaulted comparison lets whole maps
// be compared before and after.
struct ProcessView {
    std::uint32_t priority;
    std::uint64_t affinity;
    bool suspended;
    bool operator==(const ProcessView&) const = default;
};

// The inherited helpers are made public because the case tables call them through a TurboSim
// reference, which protected access would not allow from a derived test class.
class TurboSim : public zz::testing::SimMachineTest {
  public:
    using SimMachineTest::machine;
    using SimMachineTest::state;
    // Some tests call this again for each row of a table, so everything a row can change is
    // rebuilt here. The base class goes first: the machine and the root directory must exist
    // before the journal path and the watchdog are made.
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) {
            m.hardware.memory.memory_load = 85;
            // Every other powercfg and bcdedit run succeeds.
            m.tools.push_back({.program = "powercfg.exe"});
            m.tools.push_back({.program = "bcdedit.exe"});
        });
        // Without a GPU engine and a RAM engine the turbo leaves those parts out. Tests that need
        // one replace the engine before they call turbo().
        engine = OptimizerEngine::create(nullptr, nullptr);
        journal_path = root() / "rollback_journal.json";
        // Starts with an empty journal in memory and no file on disk. The process id tells the
        // watchdog which program it belongs to.
        wd = std::make_shared<WatchdogManager>(RollbackJournal{}, journal_path, std::nullopt, std::nullopt,
                                               platform::current_process_id(), nullptr);
    }
    // Goes straight to the engine step and bypasses the target check and the stored settings,
    // which activate_turbo_boost adds around it.
    BoostStatus turbo(BoostConfig c) { return apply_turbo_boost(*engine, c, *monitor, *wd, {}); }
    static BoostConfig all_on() {
        BoostConfig c;
        c.suspend_selected_hogs = true;
        c.gpu_boost_profile = GpuBoostProfile::off;
        return c;
    }
    // The processor mask is normalised, so a process that started with 0 and got the full mask
    // back after a rollback compares as equal: both become 0xFFFF.
    std::map<std::uint32_t, ProcessView> processes() {
        std::map<std::uint32_t, ProcessView> out;
        // A mask of 0 means every processor of the machine.
        for (const auto& p : state().processes)
            out[p.pid] = {p.priority_class, p.affinity_mask ? p.affinity_mask : 0xFFFF, p.suspended};
        return out;
    }
    // Reads the file instead of asking the watchdog, since only the file survives a crash. It
    // needs a journal that has been written already; before the first write there is nothing to
    // parse.
    RollbackJournal on_disk() {
        std::ifstream in(journal_path);
        std::stringstream ss;
        ss << in.rdbuf();
        return *load_rollback_journal(ss.str());
    }
    // True when any of the three lists of changes names the process. The recorded identities do
    // not count, since they only describe a process and undo nothing.
    static bool lists_pid(const RollbackJournal& j, std::uint32_t pid) {
        return std::ranges::find(j.suspended_pids, pid) != j.suspended_pids.end() ||
               std::ranges::any_of(j.modified_affinities, [&](auto& e) { return e.pid == pid; }) ||
               std::ranges::any_of(j.modified_priorities, [&](auto& e) { return e.first == pid; });
    }
    // This program with its app window (a browser below it) and that window's helper,
    // 9100 and 9102; window changes the window's process before it is added.
    void add_own_process_tree(const std::function<void(sim::Process&)>& window_change = {}) {
        const auto own = platform::current_process_id();
        machine([&](sim::Machine& m) {
            sim::Process self;
            self.pid = own;
            self.name = "ZizirurIzudur.exe";
            m.processes.push_back(self);
            sim::Process window;
            window.pid = 9100;
            window.parent_pid = own;
            window.name = "msedge.exe";
            if (window_change) window_change(window);
            m.processes.push_back(window);
            // Copied after the callback ran, so the helper shares every property the callback gave
            // the window.
            sim::Process helper = window;
            helper.pid = 9102;
            helper.parent_pid = 9100;
            m.processes.push_back(helper);
        });
    }
    // Nothing left to undo: no frozen, pinned or demoted process, no timer request and no plan to
    // return to. Events and identities may still be present.
    static bool empty_lists(const RollbackJournal& j) {
        return j.suspended_pids.empty() && j.modified_affinities.empty() && j.modified_priorities.empty() &&
               !j.timer_resolution_modified && !j.original_power_plan_guid;
    }

    std::filesystem::path journal_path;
    std::shared_ptr<WatchdogManager> wd;
    // A usable engine from the start; SetUp replaces it so that each table row gets one with no
    // earlier status.
    std::shared_ptr<OptimizerEngine> engine = OptimizerEngine::create(nullptr, nullptr);
    std::shared_ptr<LiveMonitorHandle> monitor = LiveMonitorHandle::create();
};

TEST_F(TurboSim, ActivationJournalsEveryChangeAndTheRollbackPutsAllBack) {
    // Taken before the turbo and compared as a whole after the rollback, so a change to a process
    // the test does not name is found too.
    const auto before = processes();
    const auto timer_before = state().hardware.timer.current;
    auto config = all_on();
    config.target_game_pid = kChromeTab; // cs2.exe is under anti-cheat protection
    const auto on = turbo(config);
    ASSERT_TRUE(on.active);
    // The simulated Windows makes the Ultimate Performance plan from its template.
    EXPECT_THAT(on.summary_message, HasSubstr("Turbo AKTIV · Ultimate Performance · "));
    EXPECT_THAT(on.boost_highlights, Contains("Spielaufzeichnung (GameDVR) aus"));
    EXPECT_THAT(on.suspended_pids, Contains(kChrome));
    EXPECT_EQ(on.pinned_game_pid, std::nullopt); // no V-Cache asymmetry, no hybrid cores
    EXPECT_THAT(on.pinned_bg_pids, Contains(kSpotify));
    const auto during = processes();
    EXPECT_TRUE(during.at(kChrome).suspended);
    // 0x4000 is the below-normal class, 0x20 normal and 0x8000 above normal. The background
    // process sinks, the target rises, and Spotify is pinned but keeps its class.
    EXPECT_EQ(during.at(kOneDrive).priority, 0x4000u);
    EXPECT_EQ(during.at(kSpotify).priority, 0x20u); // never demoted
    EXPECT_EQ(during.at(kChromeTab).priority, 0x8000u);
    // Not the chosen target, and still neither frozen, demoted nor pinned.
    EXPECT_EQ(during.at(kGame), before.at(kGame));
    EXPECT_NE(during.at(kSpotify).affinity, before.at(kSpotify).affinity);
    EXPECT_TRUE(state().control.timer_request != 0);
    // What is changed is on disk, with what identifies each process.
    const auto journal = on_disk();
    for (auto pid : {kChrome, kSpotify, kOneDrive, kChromeTab})
        EXPECT_TRUE(lists_pid(journal, pid)) << pid;
    EXPECT_TRUE(journal.timer_resolution_modified);
    EXPECT_EQ(journal.original_power_plan_guid, kBalanced);
    // A process id alone can be reused by Windows, so the rollback needs the identity to recognise
    // the process it changed.
    EXPECT_FALSE(journal.process_identities.empty());

    const auto off = rollback_all_optimizations(*engine, *wd);
    EXPECT_FALSE(off.active);
    EXPECT_TRUE(off.suspended_pids.empty());
    EXPECT_TRUE(off.pinned_bg_pids.empty());
    EXPECT_EQ(off.summary_message, kRollbackDoneSummary);
    // "(OK)" means that a recorded plan was set again. Without one the same line says
    // "(Standard)".
    EXPECT_THAT(off.action_log.back(), HasSubstr("CPU-Affinitäten & Energieplan (OK) wiederhergestellt."));
    EXPECT_GT(off.action_log.size(), 1u); // the turbo's lines stay before it
    EXPECT_EQ(processes(), before);
    EXPECT_EQ(state().hardware.timer.current, timer_before);
    // The last tool that ran is the switch back to the former plan, so no later call can have
    // replaced it.
    EXPECT_THAT(state().tool_log.back(), HasSubstr(std::string("/setactive ") + kBalanced));
    const auto after = on_disk();
    EXPECT_TRUE(empty_lists(after));
    EXPECT_TRUE(after.process_identities.empty());
    EXPECT_EQ(after.events.back().level, "OK");
}

TEST_F(TurboSim, TheHeadlineNamesAPlanOnlyWhenTheTurboSetIt) {
    auto config = all_on();
    config.enable_ultimate_power_plan = false;
    const auto on = turbo(config);
    ASSERT_TRUE(on.active);
    // The label stays empty instead of naming the plan that happened to be active, and the
    // headline has to do without a plan name.
    EXPECT_EQ(on.active_power_plan_label, std::nullopt);
    EXPECT_TRUE(on.summary_message.starts_with("Turbo AKTIV · ")) << on.summary_message;
    EXPECT_EQ(on.summary_message.find("High-Perf"), std::string::npos) << on.summary_message;
    EXPECT_THAT(on.summary_message, HasSubstr(" RAM-Trims "));
    for (const auto& line : on.action_log)
        EXPECT_EQ(line.find("Alle Empfehlungen anwenden"), std::string::npos) << line;
    (void)rollback_all_optimizations(*engine, *wd);
}

// The journal file exists afterwards only because the rollback writes even when it has nothing to
// undo. The counts are zero and the plan reads "Standard", since none was recorded.
TEST_F(TurboSim, RollbackWithNothingAppliedStillWritesItsOkEvent) {
    const auto s = rollback_all_optimizations(*engine, *wd);
    EXPECT_EQ(s.action_log,
              (std::vector<std::string>{
                  "Vollständiges Rollback abgeschlossen: 0 Prozesse aufgetaut, 0 CPU-Affinitäten & "
                  "Energieplan (Standard) wiederhergestellt."}));
    const auto j = on_disk();
    ASSERT_FALSE(j.events.empty());
    EXPECT_EQ(j.events.back().message,
              "Alle aktiven Optimierungen sauber zurückgesetzt — Rollback-Liste leer.");
    EXPECT_EQ(j.events.back().level, "OK");
}

// A repeated activation must not record the already changed state as the original. If it did, the
// rollback would "restore" the demoted class and the narrowed mask.
TEST_F(TurboSim, ASecondTurboChangesNothingTwice) {
    turbo(all_on());
    // Marks where the log of the second run begins, so the first and legitimate plan switch is not
    // counted.
    const auto runs = state().tool_log.size();
    const auto journal = on_disk();
    const auto s = turbo(all_on());
    EXPECT_TRUE(s.active);
    const auto again = on_disk();
    EXPECT_EQ(again.suspended_pids, journal.suspended_pids);
    EXPECT_EQ(again.modified_priorities, journal.modified_priorities);
    EXPECT_EQ(again.modified_affinities.size(), journal.modified_affinities.size());
    const auto log = state().tool_log;
    for (auto i = runs; i < log.size(); ++i)
        EXPECT_THAT(log[i], ::testing::Not(HasSubstr("/setactive"))) << "the plan is switched once";
    // Windows counts suspensions. With a count of 2 the single resume of the rollback would leave
    // the process frozen.
    EXPECT_EQ(state().control.processes.at(std::to_string(kChrome)).suspend_count, 1);
}

// One fault per change the turbo or the rollback makes: the change that failed is
// not in the journal (activation) or keeps its entry (rollback).
TEST_F(TurboSim, EveryFaultPointLeavesTheJournalTellingTheTruth) {
    struct Case {
        const char* name;
        // The name of a Windows call, optionally followed by a colon and a process id that limits
        // the fault to this process. Without an id the fault is not tied to one process.
        std::string fault;
        // Decides when the fault is placed: before the turbo, or after it and before the rollback.
        // The status passed to check comes from that same step.
        bool in_rollback;
        std::function<void(TurboSim&, const BoostStatus&)> check;
    };
    const std::vector<Case> cases = {
        {"open", "OpenProcess:" + std::to_string(kChrome), false,
         [](TurboSim& t, const BoostStatus& s) {
             // A process that could not be opened must not appear in any of the lists.
             EXPECT_FALSE(lists_pid(t.on_disk(), kChrome));
             EXPECT_THAT(s.suspended_pids, ::testing::Not(Contains(kChrome)));
         }},
        {"suspend", "NtSuspendProcess:" + std::to_string(kChrome), false,
         [](TurboSim& t, const BoostStatus& s) {
             const auto j = t.on_disk();
             // Only the frozen list is checked here. A process that could not be frozen may still
             // have been changed in another way and then rightly keeps that entry.
             EXPECT_EQ(std::ranges::count(j.suspended_pids, kChrome), 0);
             EXPECT_THAT(s.suspended_pids, ::testing::Not(Contains(kChrome)));
         }},
        {"affinity", "SetProcessAffinityMask:" + std::to_string(kSpotify), false,
         [](TurboSim& t, const BoostStatus& s) {
             // Again only the list that belongs to the failed change is examined.
             EXPECT_FALSE(std::ranges::any_of(t.on_disk().modified_affinities,
                                              [](auto& e) { return e.pid == kSpotify; }));
             EXPECT_THAT(s.pinned_bg_pids, ::testing::Not(Contains(kSpotify)));
         }},
        {"priority", "SetPriorityClass:" + std::to_string(kOneDrive), false,
         [](TurboSim& t, const BoostStatus&) {
             // The class stayed, but EcoQoS is on: the entry stays so that the rollback
             // switches it off again.
             EXPECT_EQ(t.processes().at(kOneDrive).priority, 0x20u);
             EXPECT_TRUE(t.state().control.processes.at(std::to_string(kOneDrive)).power_throttled);
             EXPECT_TRUE(std::ranges::any_of(t.on_disk().modified_priorities,
                                             [](auto& e) { return e.first == kOneDrive; }));
             // The fault would also hit the rollback, which sets the same priority class, so it is
             // lifted first.
             t.machine([](sim::Machine& m) { m.faults.clear(); });
             rollback_all_optimizations(*t.engine, *t.wd);
             EXPECT_FALSE(t.state().control.processes.at(std::to_string(kOneDrive)).power_throttled);
             EXPECT_TRUE(t.on_disk().modified_priorities.empty());
         }},
        {"timer", "NtSetTimerResolution", false,
         [](TurboSim& t, const BoostStatus& s) {
             // The flag follows what happened, not what was asked for, so the rollback has no
             // timer request to undo. The failure appears as a note in the log and does not stop
             // the turbo.
             EXPECT_FALSE(t.on_disk().timer_resolution_modified);
             EXPECT_THAT(s.action_log, Contains(HasSubstr("Timer-Hinweis: NtSetTimerResolution failed")));
         }},
        {"journal write", "WriteFile", false,
         [](TurboSim& t, const BoostStatus& s) {
             // Nothing that could not be written down was changed.
             for (const auto& [pid, p] : t.processes()) {
                 EXPECT_FALSE(p.suspended) << pid;
                 EXPECT_NE(p.priority, 0x4000u) << pid;
             }
             EXPECT_TRUE(s.suspended_pids.empty());
             EXPECT_THAT(s.action_log, Contains(HasSubstr("Journal-Hinweis: ")));
         }},
        {"resume", "NtResumeProcess:" + std::to_string(kChrome), true,
         [](TurboSim& t, const BoostStatus& s) {
             // One process that stays frozen keeps the whole turbo marked as active, so that the
             // user can start the rollback again.
             EXPECT_TRUE(s.active);
             EXPECT_THAT(s.suspended_pids, Contains(kChrome));
             EXPECT_EQ(t.on_disk().suspended_pids, std::vector<std::uint32_t>{kChrome});
             EXPECT_THAT(s.summary_message, HasSubstr("Rollback unvollständig — 1 ausstehende"));
             // An incomplete rollback ends with WARN in the journal, a complete one with OK.
             EXPECT_EQ(t.on_disk().events.back().level, "WARN");
             // The next attempt finishes the job.
             const auto again = rollback_all_optimizations(*t.engine, *t.wd);
             EXPECT_FALSE(again.active);
             EXPECT_TRUE(t.on_disk().suspended_pids.empty());
             EXPECT_FALSE(t.processes().at(kChrome).suspended);
         }},
        {"affinity undo", "SetProcessAffinityMask:" + std::to_string(kSpotify), true,
         [](TurboSim& t, const BoostStatus& s) {
             EXPECT_THAT(s.pinned_bg_pids, Contains(kSpotify));
             const auto j = t.on_disk();
             // The other masks were restored and their entries removed. Exactly one entry remains,
             // so a single failure does not hold up the rest.
             ASSERT_EQ(j.modified_affinities.size(), 1u);
             EXPECT_EQ(j.modified_affinities[0].pid, kSpotify);
         }},
        {"plan undo", "CreateProcessW", true,
         [](TurboSim& t, const BoostStatus& s) {
             // powercfg could not be started. The text is the same as when no plan was recorded,
             // so the journal entry below is what tells the two situations apart.
             EXPECT_THAT(s.action_log.back(), HasSubstr("Energieplan (Standard)"));
             EXPECT_EQ(t.on_disk().original_power_plan_guid, kBalanced);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a new machine, journal and engine. The order keeps the calls balanced,
        // because the test framework has already run SetUp once and will run TearDown once more at
        // the end.
        TearDown();
        SetUp();
        // The first number is the Windows error code, 5 for access denied. The -1 keeps the call
        // failing until the faults are cleared.
        if (!c.in_rollback) machine([&](sim::Machine& m) { m.faults[c.fault] = {5, -1}; });
        auto s = turbo(all_on());
        if (c.in_rollback) {
            // Placed after the turbo, so the activation succeeds. The count of 1 lets only one
            // call fail, which is why the resume case can finish on its second rollback.
            machine([&](sim::Machine& m) { m.faults[c.fault] = {5, 1}; });
            s = rollback_all_optimizations(*engine, *wd);
        }
        c.check(*this, s);
        // The faults go away before the next row tears the machine down.
        machine([](sim::Machine& m) { m.faults.clear(); });
    }
}

TEST_F(TurboSim, ARollbackLeavesAReusedProcessIdAlone) {
    turbo(all_on());
    // Chrome ended and another program got its id while the turbo was on.
    machine([](sim::Machine& m) {
        for (auto& p : m.processes)
            if (p.pid == kChrome) {
                // Only the number is kept. Name, path and start time now differ from the recorded
                // identity, and the mask 0x3 would visibly change if the rollback wrote the old
                // one.
                p = {};
                p.pid = kChrome;
                p.name = p.path = "other.exe";
                p.start_time = 999;
                p.affinity_mask = 0x3;
            }
        // The record of the suspended predecessor goes as well, because a new process starts
        // without a suspend count.
        m.control.processes.erase(std::to_string(kChrome));
    });
    const auto s = rollback_all_optimizations(*engine, *wd);
    // An entry whose process no longer exists is settled, not outstanding, so it does not keep the
    // turbo active.
    EXPECT_FALSE(s.active);
    EXPECT_EQ(processes().at(kChrome).affinity, 0x3u);
    const auto j = on_disk();
    EXPECT_FALSE(lists_pid(j, kChrome));
    // The entry is not dropped silently: a warning with the process id stays among the events.
    EXPECT_TRUE(std::ranges::any_of(j.events, [](const WatchdogEvent& e) {
        return e.level == "WARN" && e.message.find(std::to_string(kChrome)) != std::string::npos;
    }));
}

TEST_F(TurboSim, AfterTheShutdownBeganNoTurboStarts) {
    // After this call the engine turns down new changes, both from the turbo and from the
    // single-process switch. Otherwise a late click could freeze something after the final
    // rollback.
    refuse_new_optimizations(*engine);
    const auto before = processes();
    const auto s = turbo(all_on());
    EXPECT_FALSE(s.active);
    EXPECT_EQ(processes(), before);
    // Asks the watchdog's journal in memory, since a refused turbo need not have written a file.
    EXPECT_TRUE(empty_lists(wd->journal()));
    EXPECT_FALSE(toggle_suspend_single_process(*engine, *wd, kOneDrive));
}

TEST_F(TurboSim, CustomSelectionSuspendsOnlyItsReclaimableRows) {
    auto c = all_on();
    // The id that does not qualify is skipped and the turbo runs with the rest.
    c.custom_suspend_pids = std::vector<std::uint32_t>{kSpotify, kGame};
    EXPECT_EQ(turbo(c).suspended_pids,
              std::vector<std::uint32_t>{kSpotify}); // the game is no reclaimable row
    // Spotify has to run again before the next turbo, or its old suspension could be mistaken for
    // a new one.
    rollback_all_optimizations(*engine, *wd);
    // An empty selection is not the same as no selection. It means "freeze nothing" and must not
    // fall back to the automatic choice.
    c.custom_suspend_pids = std::vector<std::uint32_t>{};
    EXPECT_TRUE(turbo(c).suspended_pids.empty());
}

TEST_F(TurboSim, TimerNoteFollowsTheWindowsBuildAndTheGlobalSetting) {
    constexpr const char* kThisProgramOnly =
        "System-Timer: Unter diesem Windows gilt er nur für ZizirurIzudur";
    constexpr const char* kAfterRestart = "wirkt aber erst nach einem Neustart";
    struct Case {
        const char* build;
        std::optional<std::uint32_t> global;
        std::uint64_t written; // FILETIME of the kernel key
        const char* note;      // nullptr: the standard note
    };
    const auto now = platform::system_time_filetime();
    // FILETIME counts steps of 100 nanoseconds, so an hour is 3600 times 10,000,000 steps.
    const std::uint64_t hour = 36000000000ull;
    // The global setting takes effect only if it was written before the last boot. With a boot one
    // hour ago, a key written two hours ago is in force, while one written 30 minutes ago still
    // waits for a restart. The older build gets the standard note without the setting.
    const std::vector<Case> cases = {
        {"19045", std::nullopt, 0, kThisProgramOnly},
        {"19045", 1, now - 2 * hour, nullptr}, // written before the boot an hour ago
        {"19045", 1, now - hour / 2, kAfterRestart},
        {"18363", std::nullopt, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        TearDown();
        SetUp();
        machine([&](sim::Machine& m) {
            m.registry["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"]
                      ["CurrentBuildNumber"] = {{"type", "REG_SZ"}, {"data", c.build}};
            if (c.global) {
                m.registry["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel"]
                          ["GlobalTimerResolutionRequests"] = {{"type", "REG_DWORD"}, {"data", *c.global}};
                m.control.default_key_write_time = c.written;
            }
        });
        // Trimming, pinning and the GPU are switched off because this test looks only at the timer
        // messages.
        const auto s = turbo(BoostConfig{.trim_working_sets = false,
                                         .pin_bg_to_offload_cores = false,
                                         .gpu_boost_profile = GpuBoostProfile::off});
        // The standard note is a highlight, while the two special notes go to the action log.
        // Looking in the highlights alone keeps them apart, although one special note begins with
        // the same words.
        const bool standard =
            std::ranges::any_of(s.boost_highlights, [](auto& h) { return h.starts_with("System-Timer: "); });
        // The standard note must also be missing whenever a special one applies, so the user does
        // not read two contradicting statements.
        EXPECT_EQ(standard, c.note == nullptr);
        if (c.note) {
            EXPECT_THAT(s.action_log, Contains(HasSubstr(c.note)));
        }
    }
}

TEST_F(TurboSim, SingleSuspensionTogglesAndIsJournaledOnlyInBetween) {
    // The result is the new state: true for frozen, false for running again. A failure is a
    // separate outcome and equals neither.
    ASSERT_EQ(toggle_suspend_single_process(*engine, *wd, kOneDrive), true);
    EXPECT_EQ(on_disk().suspended_pids, std::vector<std::uint32_t>{kOneDrive});
    EXPECT_TRUE(engine->status().active);
    ASSERT_EQ(toggle_suspend_single_process(*engine, *wd, kOneDrive), false);
    EXPECT_TRUE(on_disk().suspended_pids.empty());
    EXPECT_TRUE(engine->status().active); // resuming does not clear the mark
    EXPECT_FALSE(processes().at(kOneDrive).suspended);

    machine([](sim::Machine& m) { m.faults["OpenProcess:" + std::to_string(kOneDrive)] = {5, -1}; });
    const auto refused = toggle_suspend_single_process(*engine, *wd, kOneDrive);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("OpenProcess(SUSPEND, 6720) fehlgeschlagen"));
    // An entry for a process that was not frozen would make a later rollback resume something it
    // never stopped.
    EXPECT_TRUE(on_disk().suspended_pids.empty());
}

// The page can never freeze or trim the program that would have to undo it.
TEST_F(TurboSim, ProtectedProcessesAreRefusedBeforeAnythingChanges) {
    const auto own = platform::current_process_id();
    add_own_process_tree();
    struct Case {
        std::uint32_t pid;
        const char* reason;
    };
    // The five ids cover the program itself, the helper two levels below it, two critical system
    // processes and an id that does not exist. The reason must match, not just the refusal.
    for (const auto& c : std::vector<Case>{{own, "gehört zu ZizirurIzudur selbst"},
                                           {9102, "gehört zu ZizirurIzudur selbst"},
                                           {2100, "systemkritischer Windows-Prozess"},
                                           {4, "systemkritischer Windows-Prozess"},
                                           {4242, "läuft nicht (mehr)"}}) {
        SCOPED_TRACE(c.pid);
        const auto suspended = toggle_suspend_single_process(*engine, *wd, c.pid);
        ASSERT_FALSE(suspended);
        EXPECT_THAT(suspended.error(), HasSubstr(c.reason));
        const auto trimmed = trim_single_process(*engine, c.pid);
        ASSERT_FALSE(trimmed);
        EXPECT_THAT(trimmed.error(), HasSubstr(c.reason));
        BoostConfig config;
        // The same rule applies to the game as a target and, further down, to the list of
        // processes to freeze.
        config.target_game_pid = c.pid;
        EXPECT_THAT(check_boost_targets(config).error(), HasSubstr(c.reason));
        config.target_game_pid.reset();
        // One unsuitable id rejects the whole list, even though Spotify alone would be accepted.
        config.custom_suspend_pids = std::vector<std::uint32_t>{kSpotify, c.pid};
        EXPECT_THAT(check_boost_targets(config).error(), HasSubstr(c.reason));
    }
    EXPECT_TRUE(wd->journal().suspended_pids.empty());
    for (const auto& p : state().processes)
        EXPECT_FALSE(p.suspended);
    // The counterpart with suitable ids: it shows that the refusals above come from the ids and
    // not from the configuration itself.
    BoostConfig fine;
    fine.target_game_pid = kGame;
    fine.custom_suspend_pids = std::vector<std::uint32_t>{kSpotify};
    EXPECT_TRUE(check_boost_targets(fine));
}

TEST_F(TurboSim, ActivationCommandRefusesAStaleTargetAndKeepsTheStoredOptions) {
    shell::SettingsState settings;
    BoostConfig config = all_on();
    config.target_game_pid = 4242;
    const auto r = activate_turbo_boost(*engine, config, settings, *monitor, *wd);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("Turbo nicht gestartet — Spielprozess: PID #4242 läuft nicht (mehr)."));
    // The refusal comes before the options are stored. The configuration passed in differs from
    // the default at least in its target, so a stored copy would be noticed.
    EXPECT_EQ(settings.settings.boost_config, BoostConfig{});
    EXPECT_FALSE(engine->status().active);
}

TEST_F(TurboSim, TrimOneByOneCountsAndLogs) {
    machine([](sim::Machine& m) {
        // The working set that remains after the trim, 40 MiB. The process begins with 240 MiB,
        // which gives the 200 MiB expected below.
        m.control.processes[std::to_string(kSpotify)].working_set_after_trim = std::int64_t{40} << 20;
    });
    const auto freed = trim_single_process(*engine, kSpotify);
    ASSERT_TRUE(freed);
    // The result is in bytes: 200 times 1,048,576. The log line divides by the same factor and
    // prints "200.0 MB".
    EXPECT_EQ(*freed, 200ull << 20);
    const auto s = engine->status();
    EXPECT_EQ(s.trimmed_process_count, 1u);
    EXPECT_EQ(s.action_log.back(), "Einzel-Trim PID #6400: 200.0 MB Working-Set freigegeben.");
    // Both languages are filled by the same call, each in its own list.
    EXPECT_EQ(s.action_log_en.back(), "Single trim PID #6400: 200.0 MB of working set freed.");
}

TEST_F(TurboSim, EveryLineOfTheLogHasItsEnglishTwin) {
    // A process suspended and resumed by hand, then the whole turbo.
    ASSERT_EQ(toggle_suspend_single_process(*engine, *wd, kSpotify), true);
    ASSERT_EQ(toggle_suspend_single_process(*engine, *wd, kSpotify), false);
    const auto s = engine->status();
    ASSERT_EQ(s.action_log_en.size(), 2u);
    EXPECT_EQ(s.action_log_en[0], "PID #6400 cleanly suspended (watchdog-protected).");
    EXPECT_EQ(s.action_log_en[1], "PID #6400 resumed again.");
    const auto on = turbo(all_on());
    ASSERT_TRUE(on.active);
    ASSERT_EQ(on.action_log_en.size(), on.action_log.size());
    // An English entry can be empty without changing the size of the list, so each one is checked
    // for content.
    for (std::size_t i = 0; i < on.action_log.size(); ++i)
        EXPECT_TRUE(on.action_log_en[i]) << on.action_log[i];
}

TEST_F(TurboSim, CleanShutdownRollsBackThenMarksTheJournal) {
    StateRegistry states;
    // The shutdown finds the engine and the watchdog through the registry, so both have to be
    // registered before it is called.
    states.manage(engine);
    states.manage(wd);
    turbo(all_on());
    shell::graceful_shutdown(states);
    const auto j = on_disk();
    EXPECT_TRUE(j.clean_shutdown);
    EXPECT_TRUE(empty_lists(j));
    ASSERT_GE(j.events.size(), 2u);
    // The order of the last two events matters: first the OK of the rollback, then the INFO of the
    // clean end. Marked the other way round, a crash in between would leave changes behind under a
    // journal that claims to be clean.
    EXPECT_EQ(j.events[j.events.size() - 2].level, "OK");
    EXPECT_EQ(j.events.back().level, "INFO");
    for (const auto& p : state().processes)
        EXPECT_FALSE(p.suspended);
    // The shutdown also closes the engine for new turbos, even though this test goes on using it.
    EXPECT_FALSE(turbo(all_on()).active);
}

} // namespace

namespace {

// Works without an engine, watchdog or journal, because the switches are called directly and
// change the registry and the boot entry.
class RestartSwitchesSim : public zz::testing::SimMachineTest {};

TEST_F(RestartSwitchesSim, VbsNeedsAdminAndReportsABootEntryThatDidNotChange) {
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(toggle_vbs_gaming_boost(true).error(), "VBS Gaming Boost requires Administrator privileges.");
    machine([](sim::Machine& m) {
        m.elevated = true;
        // Only the call that turns the hypervisor off fails. The general entry after it accepts
        // the rest, including "auto", so switching back succeeds.
        m.tools.push_back({.program = "bcdedit.exe",
                           .args = {"/set", "hypervisorlaunchtype", "off"},
                           .match_args = true,
                           .exit_code = 1});
        m.tools.push_back({.program = "bcdedit.exe"});
    });
    const auto failed = toggle_vbs_gaming_boost(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "bcdedit konnte den Hypervisor-Start nicht umstellen (Code 1).");
    ASSERT_TRUE(toggle_vbs_gaming_boost(false));
    EXPECT_THAT(state().tool_log, Contains(HasSubstr("bcdedit.exe\" /set hypervisorlaunchtype auto")));
    // Switching it back on puts back what the first call turned off, as it was.
    const auto reg = state().registry;
    const auto& guard = reg.at("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard");
    EXPECT_EQ(guard.at("EnableVirtualizationBasedSecurity").at("data"), 1);
    EXPECT_FALSE(guard.contains("RequirePlatformSecurityFeatures")); // there was none
}

TEST_F(RestartSwitchesSim, SwitchingVbsBackOnRestoresMemoryIntegrityAsItWas) {
    const std::string hvci = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\"
                             "HypervisorEnforcedCodeIntegrity";
    const std::string guard = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
    machine([&](sim::Machine& m) {
        m.tools.push_back({.program = "bcdedit.exe"});
        // Both values exist before the switch is used. The 3 is there to show that the old value
        // returns and not a fixed 1.
        m.registry[hvci]["Enabled"] = Json{{"type", "REG_DWORD"}, {"data", 1}};
        m.registry[guard]["RequirePlatformSecurityFeatures"] = Json{{"type", "REG_DWORD"}, {"data", 3}};
    });
    ASSERT_TRUE(toggle_vbs_gaming_boost(true));
    // Switching off also reaches memory integrity, which has its own key below the scenarios.
    EXPECT_EQ(state().registry.at(hvci).at("Enabled").at("data"), 0);
    ASSERT_TRUE(toggle_vbs_gaming_boost(false));
    EXPECT_EQ(state().registry.at(hvci).at("Enabled").at("data"), 1);
    EXPECT_EQ(state().registry.at(guard).at("RequirePlatformSecurityFeatures").at("data"), 3);
}

TEST_F(TurboSim, EveryLastingValueTheTurboWritesIsInTheBackupFirst) {
    // One of the values exists beforehand with 0 and the others do not. The restore therefore has
    // to show both ways: write back an old value and delete one that was new.
    machine([](sim::Machine& m) {
        m.registry["HKEY_CURRENT_USER\\System\\GameConfigStore"]["GameDVR_FSEBehaviorMode"] =
            Json{{"type", "REG_DWORD"}, {"data", 0}};
    });
    auto config = all_on();
    config.target_game_pid = kChromeTab;
    turbo(config);
    const auto backup = load_windows_backup();
    ASSERT_TRUE(backup);
    // Compares the value name only, not its key, which is enough because the test looks for
    // particular names.
    auto held = [&](std::string_view name) {
        return std::ranges::find(backup->registry, name, &RegValue::name) != backup->registry.end();
    };
    for (const auto* name : {"GameDVR_FSEBehaviorMode", "GameDVR_HonorUserFSEBehaviorMode",
                             "GameDVR_DXGIHonorFSEWindowsCompatible", "HwSchMode", "Enabled"})
        EXPECT_TRUE(held(name)) << name;
    // The game's own graphics-settings entry, as it was before (there was none).
    EXPECT_TRUE(held("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"));
    // The registry is checked after both steps, the rollback from the journal and the restore from
    // the backup.
    rollback_all_optimizations(*engine, *wd);
    ASSERT_TRUE(restore_windows_settings_task());
    const auto reg = state().registry;
    const auto& store = reg.at("HKEY_CURRENT_USER\\System\\GameConfigStore");
    // An old value of 0 must come back as 0. Treating it like a missing value would delete it.
    EXPECT_EQ(store.at("GameDVR_FSEBehaviorMode").at("data"), 0);
    EXPECT_FALSE(store.contains("GameDVR_HonorUserFSEBehaviorMode"));
    EXPECT_FALSE(reg.at("HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences")
                     .contains("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"));
}

TEST_F(RestartSwitchesSim, HagsWritesTheModeAndNamesTheCodeWithoutAdmin) {
    // The result is the new state, and the mode is stored as 2 when scheduling is switched on.
    ASSERT_EQ(toggle_hags_scheduling(true), true);
    EXPECT_EQ(state()
                  .registry.at("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers")
                  .at("HwSchMode")
                  .at("data"),
              2);
    // Without elevation opening the key fails, and the message carries the Windows code 5 for
    // access denied.
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(toggle_hags_scheduling(false).error(),
              "GraphicsDrivers Registry-Key konnte nicht geöffnet werden (Admin nötig, Code 5).");
}

} // namespace

namespace {

TEST_F(TurboSim, ShortcutSwitchesTheTurboOnAndOffUntilTheShutdown) {
    auto settings = std::make_shared<shell::SettingsState>();
    settings->settings.boost_config = all_on();
    auto flag = std::make_shared<shell::ShutdownFlag>();
    // The returned function keeps the shared settings and the flag and reads them on each call.
    // That is why the changes to the settings and the flag further down take effect without
    // building it again.
    const auto toggle = shell::turbo_toggle(engine, settings, monitor, wd, flag);
    ASSERT_TRUE(toggle());
    EXPECT_TRUE(engine->status().active);
    ASSERT_TRUE(toggle());
    EXPECT_FALSE(engine->status().active);
    // Switching off by shortcut is a full rollback, so the journal must have nothing left to undo.
    EXPECT_TRUE(empty_lists(on_disk()));
    // A stored game id from an earlier session is a failure, not a turbo on a stranger.
    settings->settings.boost_config.target_game_pid = 4242;
    EXPECT_THAT(toggle().error(), HasSubstr("PID #4242 läuft nicht (mehr)."));
    settings->settings.boost_config.target_game_pid.reset();
    // The flag alone stops the shortcut; neither a rollback nor a change to the engine is needed
    // for that.
    flag->set.exchange(true);
    EXPECT_THAT(toggle().error(), HasSubstr("wird beendet"));
    EXPECT_FALSE(engine->status().active);
}

} // namespace

namespace {

TEST_F(TurboSim, CallOfDutyGetsTheHighestLimitWithDx12StableClocksAndTheRollbackTurnsItOff) {
    machine([](sim::Machine& m) {
        // The game is not set as the target anywhere in this test, so the turbo has to find it
        // among the running processes.
        sim::Process cod;
        cod.pid = 8800;
        cod.parent_pid = 4312;
        cod.name = "cod.exe";
        cod.path = "C:\\Games\\Call of Duty\\cod.exe";
        cod.start_time = 42;
        cod.gpu = {{"0x00000000_0x0000D2F5", 4000ull << 20, 100ull << 20, 80}}; // the live rows are GPU users
        m.processes.push_back(cod);
    });
    // SetUp built an engine without a GPU part. The replacement has to be in place before the
    // turbo runs, and its state directory lies below the test's own root.
    auto gpu = std::make_shared<GpuHardwareBoostEngine>(nvml_load(), root() / "state");
    engine = OptimizerEngine::create(gpu, nullptr);
    auto c = all_on();
    c.gpu_boost_profile = GpuBoostProfile::turbo;
    const auto s = turbo(c);
    EXPECT_THAT(s.action_log, Contains("Call of Duty erkannt: höheres Leistungslimit, Takte bleiben DX12-stabil."));
    EXPECT_THAT(s.action_log, Contains("MAX 220W DX12-Stabil: Power 220 W · GPU +60 MHz · VRAM +400 MHz"));
    EXPECT_THAT(s.boost_highlights, Contains("GPU Power: 200W → 220W"));
    EXPECT_THAT(s.boost_highlights, Contains("GPU +60 MHz · VRAM +400 MHz"));
    // The driver counts in milliwatts, so 220,000 is the 220 W named in the log, 10 percent above
    // the 200 W the card started with.
    EXPECT_EQ(state().hardware.nvml.power_limit_mw, 220'000u);

    rollback_all_optimizations(*engine, *wd);
    // The limit and the clock offset return to their starting values, and the profile kept by the
    // GPU engine must agree with the hardware.
    EXPECT_EQ(state().hardware.nvml.power_limit_mw, 200'000u);
    EXPECT_EQ(state().hardware.nvml.graphics_offset_mhz, 0);
    EXPECT_EQ(gpu->locked([](GpuBoostState& g) { return g.active_profile; }), GpuBoostProfile::off);
}

TEST_F(TurboSim, TheTurboLeavesTheProgramsOwnProcessTreeRunningAtItsPriority) {
    // The app window is a browser under the program; its helpers hold GPU memory, so
    // the live rows sort them as reclaimable.
    sim::Process browser;
    add_own_process_tree([&](sim::Process& window) {
        window.priority_class = 0x20;
        window.working_set_bytes = 400ull << 20;
        window.start_time = 11;
        window.gpu = {{"0x00000000_0x0000D2F5", 300ull << 20, 80ull << 20, 3}};
        browser = window;
    });
    machine([&](sim::Machine& m) {
        // Only the id and the parent differ from the protected window, so a different treatment
        // can come only from the ancestry.
        browser.pid = 9200; // the same browser, started by the user
        browser.parent_pid = 4312;
        m.processes.push_back(browser);
    });
    auto config = all_on();
    config.trim_working_sets = true;
    const auto s = turbo(config);
    ASSERT_TRUE(s.active);
    // One copy of the machine for the whole loop; the reference to the control records and the
    // iterators point into it.
    const auto machine_now = state();
    const auto& control = machine_now.control.processes;
    for (const std::uint32_t pid : {9100u, 9102u}) {
        SCOPED_TRACE(pid);
        const auto p = std::ranges::find(machine_now.processes, pid, &sim::Process::pid);
        ASSERT_NE(p, machine_now.processes.end());
        EXPECT_FALSE(p->suspended);
        EXPECT_EQ(p->priority_class, 0x20u);
        EXPECT_EQ(p->working_set_bytes, 400ull << 20);
        // Reads the raw mask. The processes() helper would turn 0 into 0xFFFF and hide that a full
        // mask had been written explicitly.
        EXPECT_EQ(p->affinity_mask, 0u); // the window keeps its processors

        const auto c = control.find(std::to_string(pid));
        // A process without a control record was not touched through these calls, which is as good
        // as a record with zero values.
        if (c != control.end()) {
            EXPECT_FALSE(c->second.power_throttled);
            EXPECT_EQ(c->second.suspend_count, 0u);
        }
        EXPECT_THAT(s.suspended_pids, ::testing::Not(Contains(pid)));
    }
    // The same browser outside the program's tree is the turbo's to freeze.
    EXPECT_THAT(s.suspended_pids, Contains(9200u));
    rollback_all_optimizations(*engine, *wd);
}

TEST_F(TurboSim, APriorityClassThatCannotBeReadIsNotChanged) {
    // A class of 0 is what reading it gives when that fails.
    machine([](sim::Machine& m) {
        // Covers both directions of a priority change: OneDrive would be lowered and the chosen
        // target raised.
        for (auto& p : m.processes)
            if (p.pid == kOneDrive || p.pid == kChromeTab) p.priority_class = 0;
    });
    auto config = all_on();
    config.target_game_pid = kChromeTab;
    turbo(config);
    EXPECT_EQ(processes().at(kOneDrive).priority, 0u);
    EXPECT_EQ(processes().at(kChromeTab).priority, 0u);
    const auto j = on_disk();
    // Without the old class a rollback would have nothing to return to, so the change is left out
    // and no entry is made.
    EXPECT_FALSE(std::ranges::any_of(j.modified_priorities,
                                     [](auto& e) { return e.first == kOneDrive || e.first == kChromeTab; }));
    // Power throttling belongs to the same step and must stay off as well. A missing control
    // record also satisfies this.
    EXPECT_FALSE(state().control.processes.contains(std::to_string(kOneDrive)) &&
                 state().control.processes.at(std::to_string(kOneDrive)).power_throttled);
}

TEST_F(TurboSim, AShutdownWhoseRollbackFailsLeavesTheJournalUncleanWithWhatIsLeft) {
    struct Case {
        const char* name;
        // Runs after the turbo, so the activation succeeds and only the undoing during the
        // shutdown fails.
        std::function<void(TurboSim&)> fault;
        // A part of the last journal message, which has to name what could not be undone.
        const char* left;
    };
    const std::vector<Case> cases = {
        {"resume", [](TurboSim& t) { t.machine([](sim::Machine& m) { m.faults["NtResumeProcess:6010"] = {5, -1}; }); },
         "1 eingefrorene Prozesse"},
        {"power plan",
         [](TurboSim& t) {
             t.machine([](sim::Machine& m) {
                 // Placed in front of the general powercfg entry, which would otherwise report
                 // success. Only the switch back to the former plan ends with code 1.
                 m.tools.insert(m.tools.begin(), {"powercfg.exe", {"/setactive", kBalanced}, true, 1, ""});
             });
         },
         "Energieplan 381b4222"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Made anew for each row, because SetUp has just replaced the engine and the watchdog.
        StateRegistry states;
        states.manage(engine);
        states.manage(wd);
        turbo(all_on());
        c.fault(*this);
        shell::graceful_shutdown(states);
        const auto j = on_disk();
        // The mark stays off and the entries stay in place, so a later start can tell that
        // something is left and what it is.
        EXPECT_FALSE(j.clean_shutdown);
        EXPECT_EQ(j.events.back().level, "WARN");
        EXPECT_THAT(j.events.back().message, HasSubstr(c.left));
        EXPECT_FALSE(empty_lists(j));
    }
}

TEST_F(TurboSim, AGpuThatKeepsItsBoostMakesTheRollbackIncomplete) {
    auto gpu = std::make_shared<GpuHardwareBoostEngine>(nvml_load(), root() / "state");
    engine = OptimizerEngine::create(gpu, nullptr);
    auto c = all_on();
    c.gpu_boost_profile = GpuBoostProfile::turbo;
    ASSERT_TRUE(turbo(c).active);
    ASSERT_NE(gpu->locked([](GpuBoostState& g) { return g.active_profile; }), GpuBoostProfile::off);
    // Set only after the boost is active, so the card keeps its raised limit when the rollback
    // tries to lower it.
    machine([](sim::Machine& m) { m.hardware.nvml.failing = {{"nvmlDeviceSetPowerManagementLimit", 3}}; });
    const auto off = rollback_all_optimizations(*engine, *wd);
    // The GPU counts like any other outstanding change, even when the processes and the plan are
    // already restored.
    EXPECT_TRUE(off.active);
    EXPECT_NE(off.summary_message, kRollbackDoneSummary);
    EXPECT_THAT(off.action_log, ::testing::Not(Contains(HasSubstr("Vollständiges Rollback"))));
    EXPECT_THAT(off.action_log.back(), HasSubstr("GPU: "));
    StateRegistry states;
    states.manage(engine);
    states.manage(wd);
    // The GPU engine is registered too, so the shutdown can reach it. It makes a further attempt,
    // fails again and names the GPU in the journal.
    states.manage(gpu);
    shell::graceful_shutdown(states);
    EXPECT_FALSE(on_disk().clean_shutdown);
    EXPECT_THAT(on_disk().events.back().message, HasSubstr("GPU"));
    // Once the GPU takes its values again, the next switch-off completes.
    machine([](sim::Machine& m) { m.hardware.nvml.failing.clear(); });
    // A rollback stays possible after the shutdown has closed the engine for new turbos.
    EXPECT_FALSE(rollback_all_optimizations(*engine, *wd).active);
}

} // namespace

TEST_F(TurboSim, AfterAPreloadTheStandbyListKeepsTheGamesFiles) {
    // Elevated, at 85 % RAM load: the purge would run.
    machine([](sim::Machine& m) { m.elevated = true; });
    auto config = all_on();
    config.purge_standby_ram = true;
    // The run without a preload is the control: it shows that the purge would happen under these
    // conditions.
    for (const bool preloaded : {false, true}) {
        auto ram = std::make_shared<RamBoostEngine>(std::nullopt);
        // An empty result is enough. What counts is that a preload was stored, not what it
        // contains.
        if (preloaded) ram->store_preload(RamPreloadResult{});
        engine = OptimizerEngine::create(nullptr, ram);
        // The counter belongs to the machine and keeps growing over both runs, so only the
        // difference is compared.
        const auto purges_before = state().control.standby_purges;
        const auto on = turbo(config);
        EXPECT_EQ(state().control.standby_purges - purges_before, preloaded ? 0u : 1u) << preloaded;
        EXPECT_EQ(on.standby_ram_purged, !preloaded);
        if (preloaded) {
            EXPECT_THAT(on.action_log, Contains("Standby-RAM bleibt erhalten: Das Spiel muss nichts nachladen."));
        }
        // Both runs share the machine and the journal. Without this rollback the second turbo
        // would start on top of the first.
        rollback_all_optimizations(*engine, *wd);
    }
}
