// The crash replay on the simulated machine: what it puts back, what it leaves
// alone, what it keeps for another try, and the event that says so.
#include "optimizer/watchdog_replay.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <set>

using namespace zz;
using namespace zz::optimizer;
using ::testing::HasSubstr;

namespace {

// The journal records this plan as the original one and the simulated powercfg.exe entry takes it
// as its argument, so both sides of a restore name the same plan.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

// SetUp puts the machine into the state a crash leaves behind, and journal() builds the record
// that matches it. The tests then change one side or the other, run the replay, and compare three
// things: the machine, what is left in the journal, and the returned counts.
class ReplaySim : public zz::testing::SimMachineTest {
  protected:
    // One test runs this again for each of its cases, so it must build the whole state from
    // nothing and not lean on an earlier run.
    void SetUp() override {
        SimMachineTest::SetUp();
        dir_ = root() / "state";
        std::filesystem::create_directories(dir_);
        // Background programs as the turbo leaves them: suspended, pinned, demoted.
        machine([](sim::Machine& m) {
            for (auto& p : m.processes) {
                // Gives each process a start time of its own, which together with the pid makes
                // its identity: 5604 gets 6604, 6010 gets 7010.
                p.start_time = 1000 + p.pid;
                if (p.pid == 5604 || p.pid == 6400) {
                    p.suspended = true;
                    m.control.processes[std::to_string(p.pid)].suspend_count = 1;
                }
                // 0x3 leaves the process on processors 0 and 1 only. 6010 also gets a changed
                // priority, so it has two journal entries under one pid.
                if (p.pid == 6010 || p.pid == 6720) p.affinity_mask = 0x3;
                if (p.pid == 6010) p.priority_class = 0x4000;
            }
            // Must stay the last tool in the list: the case of the refused power plan reaches it
            // through tools.back().
            m.tools.push_back({"powercfg.exe", {"/setactive", kBalanced}, true, 0, ""});
            // Without the GPU library the replay reports the clocks as not restored. The GPU test
            // switches it on for itself.
            m.hardware.nvml.installed = false;
        });
    }
    // A journal that lists those changes, with the identities they were made on.
    RollbackJournal journal() const {
        // The identities are read from the machine as it is at this moment, so a test must call
        // this before it removes a process or reuses a pid.
        RollbackJournal j;
        j.parent_pid = 4242;
        j.started_at_iso = "2024-05-01T10:00:00+00:00";
        j.last_heartbeat_iso = j.started_at_iso;
        j.suspended_pids = {5604, 6400};
        // The third value is the mask to go back to, 0xFFFF for all 16 processors, and the fourth
        // is the one that was set.
        j.modified_affinities = {{6010, "chrome.exe", 0xFFFF, 0x3, "BG-Offload"},
                                 {6720, "OneDrive.exe", 0xFFFF, 0x3, "BG-Offload"}};
        j.modified_priorities = {{6010, 0x20}};
        j.original_power_plan_guid = kBalanced;
        j.timer_resolution_modified = true;
        j.events.push_back({"t", "INFO", "start", std::nullopt});
        // Each pid named in the lists above needs an identity here. A pid without one is replayed
        // with no check of who owns it now.
        for (std::uint32_t pid : {5604u, 6400u, 6010u, 6720u}) {
            const auto& p = process(pid);
            // Keeps the part of the path after the last backslash. With no backslash, npos + 1
            // wraps to 0 and the whole path is taken.
            j.process_identities.push_back({pid, p.path.substr(p.path.find_last_of('\\') + 1), p.start_time});
        }
        return j;
    }
    // Returns a copy of the present state, so it has to be called again after a replay. An unknown
    // pid gives a default Process and no failure.
    sim::Process process(std::uint32_t pid) const {
        for (const auto& p : state().processes)
            if (p.pid == pid) return p;
        return {};
    }
    // A name with a pid after the colon, such as NtResumeProcess:5604, refuses the call for that
    // process alone; the resume of 6400 still works.
    void fault(const std::string& name) {
        machine([&](sim::Machine& m) { m.faults[name] = {5, -1}; });
    }
    // The live process under pid replaced by another program that got the same id.
    void reuse_pid(std::uint32_t pid) {
        machine([&](sim::Machine& m) {
            for (auto& p : m.processes)
                if (p.pid == pid) {
                    // Start time, name and path change while the pid stays: 5604 goes from 6604 to
                    // 6681. Suspension, mask and priority are left as they were, so a test can see
                    // whether the replay touched them.
                    p.start_time += 77;
                    p.name = "notepad.exe";
                    p.path = "C:\\Windows\\notepad.exe";
                }
        });
    }
    std::filesystem::path dir_;
};

TEST_F(ReplaySim, PutsEverythingBackAndEmptiesTheJournal) {
    auto j = journal();
    // The journal is passed by reference and edited in place, so the checks below look at both the
    // returned counts and j itself.
    const auto out = replay_rollback_journal(j, 4242, dir_);
    EXPECT_EQ(out.resumed, 2u);
    EXPECT_EQ(out.affinities_restored, 2u);
    EXPECT_EQ(out.priorities_restored, 1u);
    EXPECT_TRUE(out.power_plan_restored);
    EXPECT_EQ(out.kept, 0u);
    for (std::uint32_t pid : {5604u, 6400u})
        EXPECT_FALSE(process(pid).suspended) << pid;
    EXPECT_EQ(process(6010).affinity_mask, 0xFFFFu);
    EXPECT_EQ(process(6720).affinity_mask, 0xFFFFu);
    EXPECT_EQ(process(6010).priority_class, 0x20u);
    // The plan is the last tool call of the replay. The start of the GUID is enough to tell that
    // the recorded plan was asked for.
    EXPECT_EQ(state().tool_log.back().find("/setactive 381b4222") != std::string::npos, true);

    // What has been undone leaves the journal, identities included, so that a later replay of it
    // finds nothing to undo a second time.
    EXPECT_TRUE(j.suspended_pids.empty());
    EXPECT_TRUE(j.modified_affinities.empty());
    EXPECT_TRUE(j.modified_priorities.empty());
    EXPECT_TRUE(j.process_identities.empty());
    EXPECT_FALSE(j.timer_resolution_modified);
    EXPECT_FALSE(j.original_power_plan_guid);
    // The replay does not turn a crash into a clean exit, and it leaves the last heartbeat of the
    // ended run as it was.
    EXPECT_FALSE(j.clean_shutdown);
    EXPECT_EQ(j.last_heartbeat_iso, "2024-05-01T10:00:00+00:00");
    // The "start" event from journal() plus one RECOVERY event.
    ASSERT_EQ(j.events.size(), 2u);
    EXPECT_EQ(j.events.back().level, "RECOVERY");
    // The text has no count for priorities, though one was restored. "Standard" in brackets means
    // not restored and "OK" means restored, which the English text gives as no and yes.
    EXPECT_EQ(j.events.back().message,
              "Watchdog hat Absturz von PID 4242 erkannt — 2 Prozesse aufgetaut, 2 CPU-Affinitäten, "
              "Energieplan (OK) & GPU-Takt (Standard) wiederhergestellt.");
    EXPECT_EQ(j.events.back().message_en,
              "Recovered after process 4242 stopped unexpectedly. Resumed 2 processes and restored 2 CPU "
              "affinities. Power plan restored: yes. GPU clocks restored: no.");
}

// Each case spoils one thing in an otherwise full replay, which would give 2 resumed, 2
// affinities, 0 kept and "OK".
TEST_F(ReplaySim, CountsOnlyWhatItReallyPutBack) {
    using Setup = std::function<void(sim::Machine&, RollbackJournal&)>;
    const auto refuse = [](std::string name) {
        // The name is captured by value because the returned function runs long after refuse() and
        // its parameter are gone.
        return Setup([name](sim::Machine& m, RollbackJournal&) { m.faults[name] = {5, -1}; });
    };
    struct Case {
        const char* what;
        Setup setup;
        std::uint32_t resumed, affinities;
        // Separates two kinds of shortfall. An entry with nothing left to undo (process exited,
        // original mask 0) is dropped and counts 0; an entry the system refused stays for another
        // try and counts 1.
        std::uint32_t kept;
        // "Standard" covers both a plan that was not recorded and one that was refused; only kept
        // tells them apart, 0 against 1.
        const char* de_plan;
    };
    for (const auto& c : std::vector<Case>{
             {"one suspended process has exited",
              [](sim::Machine&m, RollbackJournal&) {
                  // The process is gone and its suspension with it, so one resume is counted and
                  // nothing is kept.
                  std::erase_if(m.processes, [](auto& p) { return p.pid == 6400; });
              },
              1, 2, 0, "OK"},
             {"an affinity entry without an original mask",
              [](sim::Machine&, RollbackJournal&j) { j.modified_affinities[1].original_mask = 0; }, 2, 1, 0,
              "OK"},
             {"no power plan recorded",
              [](sim::Machine&, RollbackJournal&j) { j.original_power_plan_guid.reset(); }, 2, 2, 0,
              "Standard"},
             {"powercfg refuses the plan",
              [](sim::Machine&m, RollbackJournal&) { m.tools.back().exit_code = 1; }, 2, 2, 1, "Standard"},
             {"a resume is refused", refuse("NtResumeProcess:5604"), 1, 2, 1, "OK"},
             {"an affinity write is refused", refuse("SetProcessAffinityMask:6720"), 2, 1, 1, "OK"},
             {"a priority does not take", refuse("SetPriorityClass:6010"), 2, 2, 1, "OK"},
         }) {
        SCOPED_TRACE(c.what);
        // A new machine for each case. Otherwise the faults of one case and the changes already
        // undone in it would carry over into the next.
        TearDown();
        SetUp();
        auto j = journal();
        // Runs after journal() on purpose: the case may edit the journal, and a process it removes
        // has already been recorded with its identity.
        machine([&](sim::Machine& m) { c.setup(m, j); });
        const auto out = replay_rollback_journal(j, 4242, dir_);
        EXPECT_EQ(out.resumed, c.resumed);
        EXPECT_EQ(out.affinities_restored, c.affinities);
        EXPECT_EQ(out.kept, c.kept);
        EXPECT_THAT(j.events.back().message,
                    HasSubstr(fmt::format("— {} Prozesse aufgetaut, {} CPU-Affinitäten, Energieplan ({})",
                                          c.resumed, c.affinities, c.de_plan)));
        // What failed is still listed, with its process's identity; nothing else is.
        const auto listed = j.suspended_pids.size() + j.modified_affinities.size() +
                            j.modified_priorities.size() + (j.original_power_plan_guid ? 1 : 0);
        // Counts entries and not processes. A refused power plan is one entry too, though no pid
        // belongs to it.
        EXPECT_EQ(listed, c.kept);
        // The start event and RECOVERY make 2; a WARN comes between them when something was kept.
        EXPECT_EQ(j.events.size(), c.kept ? 3u : 2u);
        if (c.kept) {
            EXPECT_EQ(j.events[1].level, "WARN");
        }
        std::set<std::uint32_t> named(j.suspended_pids.begin(), j.suspended_pids.end());
        for (const auto& e : j.modified_affinities)
            named.insert(e.pid);
        for (const auto& p : j.modified_priorities)
            named.insert(p.first);
        std::set<std::uint32_t> identified;
        for (const auto& id : j.process_identities)
            identified.insert(id.pid);
        // Compared as sets because one pid can stand in several lists. With the priority of 6010
        // refused, both sides are {6010}, although its affinity was restored; with the plan
        // refused, both are empty.
        EXPECT_EQ(identified, named);
    }
}

TEST_F(ReplaySim, AReusedPidIsLeftAloneWithAnEvent) {
    auto j = journal();
    // Taken before the pids are reused, then stripped of its identities, for the last check of
    // this test.
    auto old = journal();
    old.process_identities.clear();
    reuse_pid(5604);
    reuse_pid(6010);
    machine([](sim::Machine& m) {
        for (auto& p : m.processes)
            if (p.pid == 6010) p.affinity_mask = 0x1;
    });
    const auto out = replay_rollback_journal(j, 4242, dir_);
    // 6010 has an affinity and a priority entry but is reported once.
    EXPECT_EQ(out.skipped_pids, (std::vector<std::uint32_t>{5604, 6010}));
    EXPECT_TRUE(process(5604).suspended) << "not ours to resume";
    EXPECT_EQ(process(6010).affinity_mask, 0x1u);
    EXPECT_EQ(process(6010).priority_class, 0x4000u);
    // One of two is left in each list: 6400 is resumed and 6720 gets its mask back.
    EXPECT_EQ(out.resumed, 1u);
    EXPECT_EQ(out.affinities_restored, 1u);
    // Its change ended with the process that had it: nothing is kept for it.
    EXPECT_TRUE(j.suspended_pids.empty());
    EXPECT_TRUE(j.modified_affinities.empty());
    // Start, one WARN for each of the two reused pids, then RECOVERY.
    ASSERT_EQ(j.events.size(), 4u);
    EXPECT_EQ(j.events[1].level, "WARN");
    EXPECT_EQ(j.events[1].message,
              "PID 5604 gehört inzwischen zu einem anderen Prozess (notepad.exe) — nicht angetastet.");
    EXPECT_EQ(j.events[1].message_en,
              "Process id 5604 now belongs to another program (notepad.exe); it was left alone.");
    EXPECT_THAT(j.events[2].message, HasSubstr("PID 6010"));
    EXPECT_EQ(j.events[3].level, "RECOVERY");

    // A journal of an older version knows no identities: the id is taken as it is.
    EXPECT_EQ(replay_rollback_journal(old, 4242, dir_).resumed, 2u);
    EXPECT_FALSE(process(5604).suspended);
}

TEST_F(ReplaySim, GpuMarkerIsPutBackAndAFullHistoryGrowsByOne) {
    machine([](sim::Machine& m) {
        m.hardware.nvml.installed = true;
        // The offset a boost left behind. The marker below names 5 as the original, so a restore
        // has to end at 5 and not at 0.
        m.hardware.nvml.graphics_offset_mhz = 150;
    });
    // The GPU change is recorded in a marker file of its own in the state folder, which the replay
    // finds through dir_ and not through the journal.
    ASSERT_TRUE(files::write_file_atomic(
        dir_ / "gpu_hw_boost_rollback.json",
        R"({"active": true, "original_power_limit_mw": 200000, "original_core_offset_mhz": 5})"));
    auto j = journal();
    // Thirty events are already there; the replay must add its own without dropping an old one,
    // which makes 31.
    j.events.assign(30, {"t", "INFO", "x", std::nullopt});
    // 7 is not the parent in the journal (4242), and the replay still runs. The comparison of the
    // two is made in replay_journal_file, before it gets this far.
    const auto out = replay_rollback_journal(j, 7, dir_);
    EXPECT_TRUE(out.gpu_restored);
    EXPECT_EQ(state().hardware.nvml.graphics_offset_mhz, 5);
    // The marker goes once it has been applied, or the next replay would set the clocks again.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "gpu_hw_boost_rollback.json"));
    EXPECT_EQ(j.events.size(), 31u);
    EXPECT_THAT(j.events.back().message, HasSubstr("GPU-Takt (OK)"));
    EXPECT_THAT(*j.events.back().message_en, HasSubstr("GPU clocks restored: yes."));

    // A marker that cannot be applied stays, and the event says no.
    machine([](sim::Machine& m) { m.hardware.nvml.installed = false; });
    ASSERT_TRUE(files::write_file_atomic(dir_ / "gpu_hw_boost_rollback.json",
                                         R"({"active": true, "original_power_limit_mw": 200000})"));
    auto again = journal();
    const auto failed = replay_rollback_journal(again, 7, dir_);
    EXPECT_FALSE(failed.gpu_restored);
    // The marker alone makes this 1. The processes were put back by the first replay, and entries
    // for them are not kept.
    EXPECT_EQ(failed.kept, 1u);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "gpu_hw_boost_rollback.json"));
}

TEST_F(ReplaySim, JournalFileIsReplayedOnlyWhenUnclean) {
    const auto file = dir_ / "rollback_journal.json";
    // No file exists yet; a missing journal and a broken one give the same result.
    EXPECT_EQ(replay_journal_file(file, 4242, dir_), ReplayFileResult::unreadable);
    ASSERT_TRUE(files::write_file_atomic(file, "{broken"));
    EXPECT_EQ(replay_journal_file(file, 4242, dir_), ReplayFileResult::unreadable);

    auto clean = journal();
    clean.clean_shutdown = true;
    const auto clean_text = serialize_rollback_journal(clean);
    ASSERT_TRUE(files::write_file_atomic(file, clean_text));
    EXPECT_EQ(replay_journal_file(file, 4242, dir_), ReplayFileResult::clean_shutdown);
    // The text is compared whole, so even a rewrite with the same meaning would be noticed.
    EXPECT_EQ(*files::read_file(file), clean_text);
    EXPECT_TRUE(process(5604).suspended);

    ASSERT_TRUE(files::write_file_atomic(file, serialize_rollback_journal(journal())));
    EXPECT_EQ(replay_journal_file(file, 4242, dir_), ReplayFileResult::replayed);
    // Read back from disk: the emptied lists and the RECOVERY event must reach the file, not just
    // the journal in memory.
    const auto back = load_rollback_journal(*files::read_file(file));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->suspended_pids.empty());
    EXPECT_EQ(back->events.back().level, "RECOVERY");
    EXPECT_FALSE(process(5604).suspended);
}

TEST_F(ReplaySim, AJournalOfAnotherRunIsLeftAlone) {
    // The watchdog of an earlier run (e.g. before a restart) ends after the new run
    // wrote its journal: the new run's changes are not its to undo.
    const auto file = dir_ / "rollback_journal.json";
    const auto text = serialize_rollback_journal(journal());
    ASSERT_TRUE(files::write_file_atomic(file, text));
    // The journal is unclean and was written by 4242, so the pid is the one thing that holds the
    // replay back.
    EXPECT_EQ(replay_journal_file(file, 5555, dir_), ReplayFileResult::other_run);
    EXPECT_EQ(*files::read_file(file), text);
    EXPECT_TRUE(process(5604).suspended);
    EXPECT_EQ(process(6010).priority_class, 0x4000u);
}

} // namespace
