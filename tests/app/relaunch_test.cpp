// Relaunching the program: the single instance passes to the new copy, and a
// refused start leaves everything as it was.
#include "app/relaunch.hpp"

#include "app/app_handle.hpp"
#include "app/start_modes.hpp"
#include "app/startup.hpp"
#include "platform/process.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::shell;

namespace {

// The fixture makes the test process itself the running desktop program: it holds the
// single-instance mutex, and its app handle only records what would otherwise end the process.
class Relaunch : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        retake_single_instance();
        auto app = std::make_shared<AppHandle>();
        app->graceful_shutdown = [this] { ++shutdowns; };
        app->request_exit = [this](int code) { exit_code = code; };
        set_app_handle(app);
    }
    // The handle goes first because its callbacks capture this fixture; the mutex is given back so
    // that the next test can take it again.
    void TearDown() override {
        set_app_handle(nullptr);
        release_single_instance();
        SimMachineTest::TearDown();
    }
    // A mutex that is missing from the machine and one without an owner both give an empty list,
    // so an empty result means that nobody holds the instance.
    std::vector<std::uint32_t> mutex_owners() {
        const auto m = state();
        auto it = m.mutexes.find(std::string(kSingleInstanceMutex));
        return it == m.mutexes.end() ? std::vector<std::uint32_t>{} : it->second.owners;
    }
    int shutdowns = 0;
    std::optional<int> exit_code;
};

TEST_F(Relaunch, TheElevatedCopyFindsTheInstanceFreeAndThisOneEndsCleanly) {
    // Without this starting point the later check for an empty owner list would prove nothing
    // about a release.
    ASSERT_EQ(mutex_owners(), std::vector<std::uint32_t>{platform::current_process_id()});
    ShutdownFlag flag;
    ASSERT_TRUE(relaunch_as_admin(flag));
    const auto m = state();
    ASSERT_EQ(m.launch.started.size(), 1u);
    EXPECT_EQ(m.launch.started[0].verb, "runas");
    EXPECT_EQ(m.launch.started[0].program, platform::current_executable_path());
    EXPECT_TRUE(m.launch.started[0].args.empty()) << "the new copy starts as the normal desktop program";
    EXPECT_TRUE(mutex_owners().empty()) << "released before the new copy looks for it";
    EXPECT_TRUE(flag.set.load());
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(exit_code, 0);
}

TEST_F(Relaunch, ADeclinedPromptKeepsTheProgramRunningAndTheInstanceHeld) {
    // The elevated start goes through ShellExecuteW, so a single failing call there plays the
    // declined prompt.
    machine([](sim::Machine& m) { m.faults["ShellExecuteW"] = {1223, 1}; });
    ShutdownFlag flag;
    auto r = relaunch_as_admin(flag);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Admin-Start wurde abgebrochen oder blockiert.");
    // The same process owns the mutex again, whether or not it was let go during the attempt.
    EXPECT_EQ(mutex_owners(), std::vector<std::uint32_t>{platform::current_process_id()});
    EXPECT_FALSE(flag.set.load());
    EXPECT_EQ(shutdowns, 0);
    EXPECT_FALSE(exit_code);
}

TEST_F(Relaunch, RestartStartsTheSameProgramAndHandsTheInstanceOver) {
    ShutdownFlag flag;
    ASSERT_TRUE(restart_program(flag));
    const auto m = state();
    ASSERT_EQ(m.launch.started.size(), 1u);
    EXPECT_EQ(m.launch.started[0].verb, "");
    EXPECT_EQ(m.launch.started[0].program, platform::current_executable_path());
    EXPECT_TRUE(mutex_owners().empty());
    EXPECT_EQ(exit_code, 0);

    // A start that fails takes the instance back.
    retake_single_instance();
    // The plain restart uses CreateProcessW, unlike the elevated start, so the fault has to sit on
    // that call.
    machine([](sim::Machine& m) { m.faults["CreateProcessW"] = {5, 1}; });
    ShutdownFlag second;
    auto r = restart_program(second);
    ASSERT_FALSE(r);
    // Only the fixed beginning is compared, because the system's own reason follows the colon.
    EXPECT_TRUE(r.error().starts_with("Das Programm konnte nicht neu gestartet werden: ")) << r.error();
    EXPECT_EQ(mutex_owners(), std::vector<std::uint32_t>{platform::current_process_id()});
    EXPECT_FALSE(second.set.load());
}

} // namespace
