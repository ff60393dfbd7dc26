// The start-up's journal block, the watchdog child (the real program) and the
// heartbeat check, on the simulated machine with real processes.
#include "optimizer/watchdog.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/child_process.hpp"
#include "support/process_wait.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace zz;
using namespace zz::optimizer;
using namespace std::chrono_literals;
using zz::testing::ends_within;
using zz::testing::ForkedChild;

namespace {

// Has the form start_watchdog_manager expects of a spawner, and names the program to run, since
// the running executable here is the test.
std::optional<platform::ProcessHandle> real_watchdog(std::uint32_t parent,
                                                     const std::optional<std::filesystem::path>& path) {
    return spawn_watchdog_from(ZZ_PROGRAM_PATH, parent, path);
}

// User plus system clock ticks the process has used.
long cpu_ticks(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The program name in brackets may itself hold spaces or brackets, so the line is cut at the
    // last one. Two characters further on is field 3, which is why the loop starts at 3; fields 14
    // and 15 are user and system time. The process must still exist, as an empty line cannot be
    // cut.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Keeps the order of the events, so one comparison checks both how many there are and in which
// order they were noted.
std::vector<std::string> levels(const std::vector<WatchdogEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.level);
    return out;
}

// Joins a simulated machine to real processes: parent_ plays the app, and the watchdogs started
// for it are real children that end when it does. The tests end parent_ to play a crash while the
// test process lives on to look at the result.
class WatchdogSim : public zz::testing::SimMachineTest {
  protected:
    // The program's own state folder on this machine: a watchdog acts only on the
    // journal there.
    std::filesystem::path state_dir() {
        auto dir = shell::DataDirs().state_dir();
        EXPECT_TRUE(dir);
        std::filesystem::create_directories(*dir);
        return *dir;
    }
    // Reads the file afresh, to tell what was written from what the manager only holds in memory.
    // It returns a value, so it cannot use ASSERT; after a failed check it goes on with an empty
    // journal.
    RollbackJournal on_disk() {
        auto text = files::read_file(state_dir() / "rollback_journal.json");
        EXPECT_TRUE(text);
        auto j = load_rollback_journal(text ? *text : "");
        EXPECT_TRUE(j);
        return j ? *j : RollbackJournal{};
    }
    // The watchdogs of this test's parent replay once it ends: they must be done
    // before the machine goes.
    void TearDown() override {
        // Comes first because the watchdogs wait for this process; before it ends, the loop below
        // would wait for children that have no reason to leave.
        parent_.end();
        // Arguments in /proc are separated by zero bytes. The one after the pid keeps parent 123
        // from matching a watchdog of 1234.
        const std::string wanted = std::string("--parent-pid") + '\0' + parent_id_ + '\0';
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(in)), {});
            // Also passes over entries that are no process: they have no command line to match, so
            // the conversion of the folder name to a number is reached only for a watchdog.
            if (line.find("--watchdog") == std::string::npos || line.find(wanted) == std::string::npos) continue;
            const auto pid = static_cast<std::uint32_t>(std::stoul(entry.path().filename().string()));
            // Waits at most 500 times 10 ms, about 5 seconds for each watchdog, so one that hangs
            // cannot hold up the tests for good.
            for (int i = 0; i < 500 && sim::host_process_alive(pid); ++i)
                std::this_thread::sleep_for(10ms);
        }
        SimMachineTest::TearDown();
    }
    ForkedChild parent_{[] {}};
    // Must stay below parent_: members are initialized in the order they are declared, and this
    // one reads its pid.
    const std::string parent_id_ = std::to_string(parent_.pid());
};

} // namespace

TEST_F(WatchdogSim, StartNotesAnUncleanPreviousRunAndWritesAFreshJournal) {
    RollbackJournal unclean;
    unclean.parent_pid = 999;
    // Differs from the unclean journal in the flag alone, so the flag is what decides about the
    // note.
    RollbackJournal clean = unclean;
    clean.clean_shutdown = true;
    struct Case {
        std::string name;
        std::optional<std::string> previous;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"unclean", serialize_rollback_journal(unclean),
         "Vorherige Session (PID 999) wurde unsauber beendet — Watchdog-Recovery abgeschlossen."},
        {"clean", serialize_rollback_journal(clean), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"not json", std::string("{\"parent_pid\": 9"), std::nullopt},
    };
    const auto own = static_cast<std::uint32_t>(parent_.pid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = state_dir() / "rollback_journal.json";
        // The round before left a journal of its own here, which would spoil the case that needs
        // none.
        std::filesystem::remove(file);
        if (c.previous) {
            ASSERT_TRUE(files::write_file_atomic(file, *c.previous));
        }
        // The previous journal has to be in place before this call, which reads it and then writes
        // the new one over it.
        auto manager = start_watchdog_manager(state_dir(), own, real_watchdog);
        const auto status = manager->status();
        // A missing or unreadable journal gives no note, the same as a clean one: only a readable
        // journal can tell that a run ended badly.
        EXPECT_EQ(status.last_recovery_note, c.note);
        ASSERT_TRUE(status.armed);
        const auto j = on_disk();
        EXPECT_EQ(j.parent_pid, own);
        EXPECT_FALSE(j.clean_shutdown);
        EXPECT_EQ(j.started_at_iso, j.last_heartbeat_iso);
        // Both events are on disk, so the journal was written again after the child started. The
        // unclean run had changed nothing, so no catch-up event stands between them.
        ASSERT_EQ(levels(j.events), (std::vector<std::string>{"INFO", "OK"}));
        EXPECT_EQ(j.events[0].timestamp_iso, j.started_at_iso);
        EXPECT_EQ(j.events[0].message,
                  "Watchdog-Rollback-Journal initialisiert (Parent PID " + std::to_string(own) + ").");
        EXPECT_EQ(j.events[0].message_en,
                  "Recovery log initialized for app process " + std::to_string(own) + ".");
        // There is a pid to read because the check for armed above would have ended the test
        // otherwise.
        const auto child = std::to_string(*status.watchdog_pid);
        EXPECT_EQ(j.events[1].message, "Externer Crash-Watchdog gestartet & scharfgeschaltet (Watchdog PID " +
                                           child + ", 0 % CPU im Wait-Mode).");
        EXPECT_EQ(j.events[1].message_en, "Crash recovery is active (watchdog PID " + child + ").");
    }
}

TEST_F(WatchdogSim, StartCatchesUpOnWhatThePreviousRunLeftChanged) {
    machine([](sim::Machine& m) {
        for (auto& p : m.processes) {
            // Has to agree with the identities listed in the journal below, 6104 for 5604 and 6900
            // for 6400; otherwise the pids would count as reused and be left alone.
            p.start_time = 500 + p.pid;
            if (p.pid == 5604 || p.pid == 6400) p.suspended = true;
        }
        // Only 6400 is refused, so that one start shows a success and a leftover side by side.
        m.faults["NtResumeProcess:6400"] = {5, -1};
    });
    RollbackJournal previous;
    previous.parent_pid = 999;
    previous.suspended_pids = {5604, 6400};
    previous.process_identities = {{5604, "Discord.exe", 500 + 5604}, {6400, "Spotify.exe", 500 + 6400}};
    ASSERT_TRUE(files::write_file_atomic(state_dir() / "rollback_journal.json", serialize_rollback_journal(previous)));
    auto manager = start_watchdog_manager(state_dir(), static_cast<std::uint32_t>(parent_.pid()), real_watchdog);
    for (const auto& p : state().processes) {
        // Only 5604 is checked here; the refused 6400 shows up in the journal instead.
        if (p.pid == 5604) {
            EXPECT_FALSE(p.suspended);
        }
    }
    const auto j = on_disk();
    // The catch-up is noted after the journal is set up and before the watchdog starts. Its level
    // is WARN as one change is left over.
    ASSERT_EQ(levels(j.events), (std::vector<std::string>{"INFO", "WARN", "OK"}));
    // Of two suspended processes one was resumed and one refused, hence 1 and 1. No plan was
    // recorded, which reads as "Standard".
    EXPECT_EQ(j.events[1].message, "Beim Start nachgeholt (PID 999): 1 Prozesse aufgetaut, 0 CPU-Affinitäten, 0 "
                                   "Prioritäten, Energieplan (Standard) wiederhergestellt. 1 Änderung(en) ließen "
                                   "sich nicht zurücknehmen.");
    // What could not be put back is carried into this run's journal, for its
    // watchdog, its shutdown and the next start.
    EXPECT_EQ(j.suspended_pids, std::vector<std::uint32_t>{6400});
    // The identity travels with the pid. Without it a later replay could not tell 6400 from
    // another program that got the same id.
    ASSERT_EQ(j.process_identities.size(), 1u);
    EXPECT_EQ(j.process_identities[0].pid, 6400u);
    // The entry comes from run 999 but now belongs to this run, whose watchdog acts only on a
    // journal with its own parent pid.
    EXPECT_EQ(j.parent_pid, static_cast<std::uint32_t>(parent_.pid()));
}

TEST_F(WatchdogSim, WatchdogThatCannotStartIsOnlyInMemoryUntilTheNextWrite) {
    // The second number is how often the call fails: once here, where the other faults use -1.
    machine([](sim::Machine& m) { m.faults["CreateProcessW"] = {5, 1}; });
    auto manager = start_watchdog_manager(state_dir(), 1234, real_watchdog);
    auto s = manager->status();
    EXPECT_FALSE(s.armed);
    EXPECT_FALSE(s.watchdog_pid);
    ASSERT_EQ(levels(s.events), (std::vector<std::string>{"INFO", "WARN"}));
    EXPECT_EQ(s.events[1].message,
              "Watchdog-Kindprozess konnte nicht gestartet werden (In-Process-Fallback aktiv).");
    EXPECT_EQ(s.events[1].message_en, "The external watchdog could not start. Recovery runs inside the app.");
    // The journal was written before the attempt to start the child, and the failure does not
    // cause another write, so the file still ends at INFO.
    EXPECT_EQ(levels(on_disk().events), std::vector<std::string>{"INFO"});
    // A registered change writes the whole journal, which takes the waiting WARN along and puts
    // its own INFO after it.
    watchdog_register_suspend(*manager, 50);
    EXPECT_EQ(levels(on_disk().events), (std::vector<std::string>{"INFO", "WARN", "INFO"}));
    EXPECT_FALSE(spawn_watchdog_from("", 1, state_dir() / "j.json")) << "no own executable path";
}

TEST_F(WatchdogSim, WithoutAStateFolderNothingIsWrittenAndNoChildStarts) {
    bool asked = false;
    // Wrapped to record the call. The manager asks for a watchdog even without a folder, and it is
    // the spawner that declines when it gets no path.
    auto manager = start_watchdog_manager(std::nullopt, 1234, [&](std::uint32_t p, const auto& path) {
        asked = true;
        return spawn_watchdog(p, path);
    });
    EXPECT_TRUE(asked);
    const auto s = manager->status();
    EXPECT_FALSE(s.armed);
    EXPECT_EQ(s.state_file_path, "");
    EXPECT_EQ(levels(s.events), (std::vector<std::string>{"INFO", "WARN"}));
    EXPECT_TRUE(state().tool_log.empty()) << "nothing was started";
    // state_dir() creates the folder itself, so only the absence of the journal says anything
    // here.
    EXPECT_FALSE(std::filesystem::exists(state_dir() / "rollback_journal.json"));
}

TEST_F(WatchdogSim, ChildIsTheProgramWaitingForItsParentAtNoCpuCost) {
    const auto journal = state_dir() / "rollback_journal.json";
    int ours[2];
    ASSERT_EQ(::pipe(ours), 0); // inheritable, as a socket of the bridge might be
    auto child = real_watchdog(static_cast<std::uint32_t>(parent_.pid()), journal);
    ASSERT_TRUE(child);
    ASSERT_EQ(state().tool_log.size(), 1u);
    // The pid follows directly after --parent-pid. TearDown finds the watchdogs by this pair, so a
    // change in the arguments must be made there too.
    EXPECT_EQ(state().tool_log[0], "\"" + std::string(ZZ_PROGRAM_PATH) + "\" --watchdog --parent-pid " +
                                       std::to_string(parent_.pid()) + " --state-file " + journal.string() +
                                       "  [CREATE_NO_WINDOW]");
    // Gives the child time to become the program, so that the open files looked at below are those
    // it really runs with.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(platform::process_still_running(*child));
    // The link names the pipe and not one end of it, so a single name finds either end in the
    // child.
    const auto pipe_name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(ours[0]));
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd"))
        EXPECT_NE(std::filesystem::read_symlink(fd.path()), pipe_name) << "the child holds nothing of ours";
    ::close(ours[0]);
    ::close(ours[1]);
    // Measured as a difference, so the cost of starting up does not count. At the usual 100 ticks
    // a second a spinning wait would use about 70 in 700 ms; one tick is allowed for rounding.
    const long before = cpu_ticks(child->pid());
    std::this_thread::sleep_for(700ms);
    EXPECT_LE(cpu_ticks(child->pid()) - before, 1) << "the wait must not spin";
    EXPECT_TRUE(platform::process_still_running(*child));
    parent_.end();
    // The other half of the wait: it costs nothing, yet it still notices the end of the parent.
    EXPECT_TRUE(ends_within(*child, 5s));
}

TEST_F(WatchdogSim, HeartbeatConfirmsRestartsAndRetries) {
    const auto parent = static_cast<std::uint32_t>(parent_.pid());
    auto manager = start_watchdog_manager(state_dir(), parent, real_watchdog);
    const auto first = manager->status();
    ASSERT_TRUE(first.armed);

    // With the child alive the check keeps it, under the same pid, and adds one OK event.
    auto s = verify_watchdog_heartbeat(*manager);
    EXPECT_TRUE(s.armed);
    EXPECT_EQ(s.watchdog_pid, first.watchdog_pid);
    EXPECT_EQ(s.events.back().level, "OK");
    const auto pid = std::to_string(*first.watchdog_pid);
    EXPECT_EQ(s.events.back().message,
              "Heartbeat OK — Watchdog PID " + pid + " aktiv, Rollback-Journal synchronisiert.");
    EXPECT_EQ(s.events.back().message_en,
              "Watchdog PID " + pid + " responded. The recovery log is up to date.");
    EXPECT_EQ(s.events.back().timestamp_iso, s.last_heartbeat_iso);
    // The check also writes the journal, so the heartbeat in the file moves along with the one in
    // memory.
    EXPECT_EQ(on_disk().last_heartbeat_iso, s.last_heartbeat_iso);

    // The watchdog ends with its parent; the next check starts a new one.
    parent_.end();
    // Time for the first watchdog to leave. If it were still running, the check would confirm it
    // and not start another.
    std::this_thread::sleep_for(200ms);
    s = verify_watchdog_heartbeat(*manager);
    ASSERT_TRUE(s.armed);
    // The new watchdog is given the same parent, which has already ended, so it will not stay for
    // long.
    EXPECT_NE(s.watchdog_pid, first.watchdog_pid);
    EXPECT_EQ(s.events.back().message,
              "Watchdog neu gestartet (PID " + std::to_string(*s.watchdog_pid) + ").");
    EXPECT_EQ(s.events.back().message_en,
              "Watchdog restarted (PID " + std::to_string(*s.watchdog_pid) + ").");

    std::this_thread::sleep_for(300ms); // that one ends at once: its parent is gone
    // Fails a single start, which leaves the check after this one free to succeed.
    machine([](sim::Machine& m) { m.faults["CreateProcessW"] = {5, 1}; });
    s = verify_watchdog_heartbeat(*manager);
    EXPECT_FALSE(s.armed);
    // The pid of the ended watchdog is cleared, so the status does not go on naming a process that
    // is gone.
    EXPECT_FALSE(s.watchdog_pid);
    EXPECT_EQ(s.events.back().message, "Der Watchdog konnte nicht neu gestartet werden.");
    EXPECT_EQ(s.events.back().message_en, "The watchdog could not restart.");
    // Position 0 means the text begins this way, which fixes the order of the first two keys and
    // that a missing pid is written as null and not left out.
    EXPECT_EQ(json::dump_compact(to_json_value(s)).find(R"({"armed":false,"watchdog_pid":null,)"), 0u);

    s = verify_watchdog_heartbeat(*manager);
    EXPECT_TRUE(s.armed) << "the next check tries again";
    // Equal counts show that the file has caught up with the manager, including the event of the
    // failed restart.
    EXPECT_EQ(on_disk().events.size(), s.events.size());
}
