/*
 * Covers the steps of a normal start: reading the minimized switch, building the context on a
 * separate thread, turning a failed build into an exit code, and wiring the shared state. The
 * thread test inspects the running thread itself, and the failure test runs in a child process
 * because the tested call ends its process.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

using namespace zz;
using namespace zz::shell;

TEST(Startup, MinimizedOnlyForTheExactWord) {
    EXPECT_TRUE(started_minimized({"prog", "--minimized"}));
    EXPECT_TRUE(started_minimized({"prog", "--x", "--minimized", "--y"}));
    EXPECT_FALSE(started_minimized({"prog"}));
    EXPECT_FALSE(started_minimized({"prog", "--Minimized"}));
    EXPECT_FALSE(started_minimized({"prog", "--minimized=1"}));
    EXPECT_FALSE(started_minimized({"prog", "--minimized "}));
    EXPECT_FALSE(started_minimized({"prog", "-minimized"}));
}

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    // Starts at 0 so that a callback that did not run fails the size check. Both locals are
    // captured by reference, so run_on_context_thread has to finish the callback before it
    // returns.
    std::size_t stack = 0;
    std::thread::id builder;
    ASSERT_TRUE(run_on_context_thread([&] {
        builder = std::this_thread::get_id();
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }));
    EXPECT_NE(builder, std::this_thread::get_id());
    EXPECT_GE(stack, kContextThreadStack);
}

TEST(StartupDeathTest, ContextThatThrowsPrintsOneLineAndExitsWithItsCode) {
    // This style starts the test binary afresh for the dying statement instead of continuing from
    // a bare fork, which matters once threads exist in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((void)shell::run_context_build([] { throw std::runtime_error("icon not loadable"); }),
                ::testing::ExitedWithCode(shell::kContextFailedExitCode),
                "Creating the generated application context failed: icon not loadable");
}

TEST(Startup, SpineRegistersTheWatchdogAndTheShutdownFlag) {
    auto spine = start_spine({"prog", "--minimized"}, std::nullopt, 4242, nullptr);
    EXPECT_TRUE(spine.started_minimized);
    EXPECT_EQ(spine.states->get<optimizer::WatchdogManager>(), spine.watchdog);
    ASSERT_EQ(spine.states->get<ShutdownFlag>(), spine.shutdown_flag);
    EXPECT_FALSE(spine.shutdown_flag->set.load());
    // A second flag is refused and the first stays registered, so holders of the spine's pointer
    // keep sharing one flag.
    EXPECT_FALSE(spine.states->manage(std::make_shared<ShutdownFlag>())) << "one value per type";
    EXPECT_EQ(spine.states->get<ShutdownFlag>(), spine.shutdown_flag);
    EXPECT_EQ(spine.watchdog->status().parent_pid, 4242u);
}
