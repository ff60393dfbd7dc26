/*
 * Tests the watchdog mode from its arguments to its effect. The parsing and path comparison
 * functions are called directly; after that the real program is started as a child process against
 * the simulated machine. Process 5604 is suspended beforehand and listed in the rollback journal,
 * so whether it is resumed shows whether the watchdog replayed that journal. For a replay the
 * state file must be the program's own journal, the journal must belong to the given parent, and
 * that parent must have ended without a clean shutdown.
 */
#include "app/watchdog_mode.hpp"

#include "optimizer/watchdog.hpp"
#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/child_process.hpp"
#include "support/process_wait.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;
using zz::testing::ends_within;

// One leading plus is accepted, a minus is not. 4294967295 is the largest 32-bit value; one more
// is refused instead of wrapping to 0.
TEST(WatchdogMode, ParentPidIsAPlainDecimal) {
    EXPECT_EQ(parse_pid_argument("4242"), 4242u);
    EXPECT_EQ(parse_pid_argument("+4242"), 4242u);
    EXPECT_EQ(parse_pid_argument("4294967295"), 4294967295u);
    for (auto bad : {"-4242", "", "+", "++1", "4294967296", "12a", " 1", "1 ", "0x10", "+-1"})
        EXPECT_FALSE(parse_pid_argument(bad)) << bad;
}

TEST(WatchdogMode, OptionsTakeTheNextArgumentAndTheLastOneDecides) {
    auto a = parse_watchdog_args(
        {"prog", "--watchdog", "--parent-pid", "1", "--state-file", "a", "--state-file", "b"});
    EXPECT_EQ(a.parent_pid, 1u);
    EXPECT_EQ(a.state_file, "b");
    // A later value replaces an earlier one even when it is unusable: "abc" after 4242 leaves no
    // parent pid at all.
    a = parse_watchdog_args(
        {"prog", "--watchdog", "--parent-pid", "4242", "--parent-pid", "abc", "--state-file", "x"});
    EXPECT_FALSE(a.parent_pid);
    a = parse_watchdog_args({"prog", "--watchdog", "--state-file", "x", "--parent-pid"});
    EXPECT_FALSE(a.parent_pid) << "a flag without a value is ignored";
    EXPECT_EQ(a.state_file, "x");
    // Here "--state-file" is consumed as the value of --parent-pid. It is not a number, so the pid
    // stays empty, and it no longer counts as an option, so the state file stays empty too.
    a = parse_watchdog_args({"prog", "--watchdog", "--parent-pid", "--state-file"});
    EXPECT_FALSE(a.parent_pid) << "the next argument is the value, whatever it is";
    EXPECT_FALSE(a.state_file);
}

// Doubled and trailing slashes disappear when a path is split into components. Nothing is
// resolved, though: a ".." stays a component of its own, case counts, and a relative path differs
// from an absolute one.
TEST(WatchdogMode, StateFileIsComparedComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const auto& c : std::vector<Case>{
             {"/u/data/rollback_journal.json", "/u/data/rollback_journal.json", true},
             {"/u/data/rollback_journal.json/", "/u/data/rollback_journal.json", true},
             {"/u//data/rollback_journal.json", "/u/data/rollback_journal.json", true},
             {"/u/data/Rollback_Journal.json", "/u/data/rollback_journal.json", false},
             {"/u/data/../data/rollback_journal.json", "/u/data/rollback_journal.json", false},
             {"u/data/rollback_journal.json", "/u/data/rollback_journal.json", false},
             {"/u/data/other.json", "/u/data/rollback_journal.json", false},
         })
        EXPECT_EQ(same_path_by_components(c.a, c.b), c.same) << c.a;
}

// The real program in watchdog mode on the simulated machine.
class WatchdogModeSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        auto dir = DataDirs().state_dir();
        ASSERT_TRUE(dir);
        // The folder has to exist before write_journal() can place a file in it.
        std::filesystem::create_directories(*dir);
        journal_ = *optimizer::rollback_journal_path(dir);
        machine([](sim::Machine& m) {
            for (auto& p : m.processes)
                if (p.pid == 5604) p.suspended = true;
        });
    }
    // Returns the running child, so the caller can check whether it is still waiting or has ended.
    // A failed start is recorded as a test failure and yields an empty handle.
    platform::ProcessHandle watchdog(std::uint32_t parent, const std::filesystem::path& file) {
        auto child = platform::start_process_without_window(
            ZZ_PROGRAM_PATH,
            {"--watchdog", "--parent-pid", std::to_string(parent), "--state-file", file.string()});
        EXPECT_TRUE(child);
        return child ? std::move(*child) : platform::ProcessHandle();
    }
    // The parent pid in the journal is separate from the one on the command line; a test that
    // expects a replay has to pass the same pid to both.
    void write_journal(bool clean, std::uint32_t parent_pid = 4242) {
        optimizer::RollbackJournal j;
        j.parent_pid = parent_pid;
        j.clean_shutdown = clean;
        j.suspended_pids = {5604};
        ASSERT_TRUE(files::write_file_atomic(journal_, optimizer::serialize_rollback_journal(j)));
    }
    // Reads the machine anew on each call, since the watchdog changes it from another process. A
    // missing process 5604 counts as not suspended.
    bool suspended() const {
        for (const auto& p : state().processes)
            if (p.pid == 5604) return p.suspended;
        return false;
    }
    std::filesystem::path journal_;
};

TEST_F(WatchdogModeSim, WaitsForTheParentThenReplaysTheOwnJournal) {
    zz::testing::ForkedChild parent([] {});
    write_journal(false, static_cast<std::uint32_t>(parent.pid()));
    const auto pid = std::to_string(parent.pid());
    // The added slash shows that the path is matched by components, not as text.
    auto wd = watchdog(static_cast<std::uint32_t>(parent.pid()), journal_.string() + "/");
    // Gives the watchdog time to act too early. Still running, with 5604 still suspended, means
    // that it is waiting for the parent.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(platform::process_still_running(wd));
    EXPECT_TRUE(suspended());
    parent.end();
    ASSERT_TRUE(ends_within(wd, 5s));
    EXPECT_FALSE(suspended());
    const auto back = optimizer::load_rollback_journal(*files::read_file(journal_));
    ASSERT_TRUE(back);
    // After the replay the journal is written back with an empty list, so the same processes are
    // not resumed a second time.
    EXPECT_TRUE(back->suspended_pids.empty());
    // A find result of 0 means that the message begins with this text; whatever follows is left
    // open.
    EXPECT_EQ(back->events.back().message.find("Watchdog hat Absturz von PID " + pid +
                                               " erkannt — 1 Prozesse aufgetaut"),
              0u);
}

TEST_F(WatchdogModeSim, AnyOtherFileOrACleanJournalIsLeftAlone) {
    zz::testing::ForkedChild parent([] {});
    const auto pid = static_cast<std::uint32_t>(parent.pid());
    // Another file with the journal's name and content: ends at once, without waiting.
    const auto elsewhere = root() / "rollback_journal.json";
    write_journal(false);
    std::filesystem::copy_file(journal_, elsewhere);
    auto wd = watchdog(pid, elsewhere);
    EXPECT_TRUE(ends_within(wd, 5s));
    EXPECT_TRUE(suspended());
    EXPECT_EQ(*files::read_file(elsewhere), *files::read_file(journal_));

    write_journal(true);
    // Text alone would not reveal a rewrite with identical content, so the modification time is
    // compared as well.
    const auto before = std::filesystem::last_write_time(journal_);
    const auto text = *files::read_file(journal_);
    // Ended before the next start, since a watchdog given its own journal would otherwise wait for
    // this parent.
    parent.end();
    auto clean = watchdog(pid, journal_);
    EXPECT_TRUE(ends_within(clean, 5s)) << "the parent has ended: no wait";
    EXPECT_TRUE(suspended());
    EXPECT_EQ(std::filesystem::last_write_time(journal_), before) << "not rewritten";
    EXPECT_EQ(*files::read_file(journal_), text);

    // The journal of another run (a restart wrote it after this watchdog's parent
    // ended) is not this watchdog's to undo.
    write_journal(false, pid + 1);
    const auto other_run = *files::read_file(journal_);
    auto stale = watchdog(pid, journal_);
    EXPECT_TRUE(ends_within(stale, 5s));
    EXPECT_TRUE(suspended());
    EXPECT_EQ(*files::read_file(journal_), other_run);

    // Without a parent pid and a state file there is nothing to watch, so the program has to end
    // by itself.
    auto bare = platform::start_process_without_window(ZZ_PROGRAM_PATH, {"--watchdog"});
    ASSERT_TRUE(bare);
    EXPECT_TRUE(ends_within(*bare, 5s));
}
