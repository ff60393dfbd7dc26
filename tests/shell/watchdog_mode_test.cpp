/*
 * Checks how the watchdog command line is parsed and how long a watchdog run lasts. Parsing is
 * tested on plain argument lists, where a bad or absent value leaves its option empty. The run is
 * tested against a real forked child in the role of the parent: it must block while that child
 * lives and return 0 once it is gone.
 */
#include "shell/watchdog_mode.hpp"

#include "support/child_process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace zz;
using namespace zz::shell;
using namespace std::chrono_literals;

TEST(WatchdogMode, ParentPidIsAPlainDecimal) {
    EXPECT_EQ(parse_pid_argument("4242"), 4242u);
    EXPECT_EQ(parse_pid_argument("+4242"), 4242u);
    EXPECT_EQ(parse_pid_argument("4294967295"), 4294967295u);
    // At most one plus sign may precede the digits. 4294967296 is one above the largest 32-bit
    // value, and spaces, hex and trailing letters refuse the whole text.
    for (auto bad : {"-4242", "", "+", "++1", "4294967296", "12a", " 1", "1 ", "0x10", "+-1"})
        EXPECT_FALSE(parse_pid_argument(bad)) << bad;
}

TEST(WatchdogMode, OptionsTakeTheNextArgumentAndTheLastOneDecides) {
    auto a = parse_watchdog_args(
        {"prog", "--watchdog", "--parent-pid", "1", "--state-file", "a", "--state-file", "b"});
    EXPECT_EQ(a.parent_pid, 1u);
    EXPECT_EQ(a.state_file, "b");
    a = parse_watchdog_args(
        {"prog", "--watchdog", "--parent-pid", "4242", "--parent-pid", "abc", "--state-file", "x"});
    EXPECT_FALSE(a.parent_pid);
    a = parse_watchdog_args({"prog", "--watchdog", "--state-file", "x", "--parent-pid"});
    EXPECT_FALSE(a.parent_pid) << "a flag without a value is ignored";
    EXPECT_EQ(a.state_file, "x");
    // --state-file is consumed as the pid's value, so it fails to parse and no longer counts as a
    // flag.
    a = parse_watchdog_args({"prog", "--watchdog", "--parent-pid", "--state-file"});
    EXPECT_FALSE(a.parent_pid) << "the next argument is the value, whatever it is";
    EXPECT_FALSE(a.state_file);
}

class WatchdogModeSim : public zz::testing::SimMachineTest {};

TEST_F(WatchdogModeSim, WaitsForALiveParentAndEndsAtOnceOtherwise) {
    EXPECT_EQ(run_watchdog_mode({"prog", "--watchdog"}), 0);
    zz::testing::ForkedChild parent([] {});
    // Kept as text because end() resets the object's pid to -1 and the last call needs the old
    // one.
    const auto pid = std::to_string(parent.pid());
    auto done = std::async(std::launch::async, [&] {
        return run_watchdog_mode({"prog", "--watchdog", "--parent-pid", pid, "--state-file", "j.json"});
    });
    EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
    parent.end();
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    // The same id again: that process has ended and been collected.
    EXPECT_EQ(run_watchdog_mode({"prog", "--watchdog", "--parent-pid", pid, "--state-file", "j.json"}), 0);
}
