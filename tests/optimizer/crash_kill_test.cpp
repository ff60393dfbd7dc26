// Killed at any moment of the turbo's changes, the program leaves nothing changed
// once its watchdog has replayed the journal.
#include "support/crash_kill.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz::testing::crash_kill;

namespace {

class CrashKill : public zz::testing::SimMachineTest,
                  public ::testing::WithParamInterface<std::pair<Phase, int>> {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        prepare_machine();
    }
};

TEST_P(CrashKill, NothingIsLeftChangedAfterTheReplay) {
    const auto [phase, kills] = GetParam();
    // The program's own turbo pass and rollback, killed at random moments.
    Harness harness(ZZ_PROGRAM_PATH, program_turbo, 20260 + static_cast<int>(phase));
    int inside = 0;
    for (int k = 0; k < kills; ++k) {
        const auto outcome = harness.kill_once(phase);
        ASSERT_TRUE(outcome.left.empty())
            << phase_name(phase) << ", kill " << k << ": " << outcome.left.front();
        inside += outcome.landed_inside ? 1 : 0;
    }
    // The moments are spread over the phase, not all after its end.
    EXPECT_GT(inside, kills / 3) << phase_name(phase);
}

INSTANTIATE_TEST_SUITE_P(Phases, CrashKill,
                         ::testing::Values(std::pair(Phase::activation, 80), std::pair(Phase::rollback, 70),
                                           std::pair(Phase::idle_active, 50),
                                           std::pair(Phase::failed_shutdown, 40)),
                         [](const auto& info) {
                             return std::string(info.param.first == Phase::activation ? "Activation"
                                                : info.param.first == Phase::rollback ? "Rollback"
                                                : info.param.first == Phase::idle_active ? "IdleWithTurbo"
                                                                                         : "FailedShutdown");
                         });

} // namespace
