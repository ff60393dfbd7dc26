// A process that is killed while it rewrites the journal never leaves a file the
// watchdog cannot read.
#include "optimizer/watchdog.hpp"
#include "platform/whole_file.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

using namespace zz;
using namespace zz::optimizer;

class JournalCrash : public zz::testing::SimMachineTest {};

// Each round forks a writer that rewrites the journal without end, kills it, then loads whatever
// file is left at the shared path.
TEST_F(JournalCrash, FileAlwaysParsesAfterAHardKill) {
    const auto path = root() / "rollback_journal.json";
    std::mt19937 rng(7);
    std::size_t most_events = 0;
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ready[0]);
            // A long journal, so that a write takes a while, rewritten record by record.
            RollbackJournal j;
            // These 200 entries are not touched again, so a complete file must hold all of them.
            for (std::uint32_t i = 0; i < 200; ++i)
                j.modified_affinities.push_back(
                    {i, "process_" + std::to_string(i) + ".exe", ~0ull, 1, "BG-Offload"});
            WatchdogManager m(j, path, std::nullopt, std::nullopt, 1, nullptr);
            // This first write comes before the ready byte, so the parent finds a file even if the
            // kill follows at once.
            watchdog_register_suspend(m, 1);
            (void)!::write(ready[1], "x", 1);
            for (std::uint32_t pid = 2;; ++pid) {
                watchdog_register_suspend(m, pid);
                // Dropping pids 1 to 50 after pid 50, and so on, keeps the pid list short during
                // the endless loop.
                if (pid % 50 == 0)
                    for (std::uint32_t p = pid - 49; p <= pid; ++p)
                        watchdog_unregister_pid(m, p);
            }
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        // A delay of 0 to 20 ms lets the kill land at varying points of the writer's work.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);

        auto text = files::read_file(path);
        ASSERT_TRUE(text) << text.error();
        auto j = load_rollback_journal(*text);
        ASSERT_TRUE(j) << "round " << round << ": " << j.error();
        EXPECT_EQ(j->modified_affinities.size(), 200u);
        most_events = std::max(most_events, j->events.size());
    }
    // The journal starts without events, so a count above one shows that some writer got beyond
    // its first registration.
    EXPECT_GT(most_events, 1u) << "the writer got past its first record";
}
