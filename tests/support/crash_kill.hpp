#pragma once
// The crash-kill proof on the simulated machine: a child process runs the turbo's
// journaled changes with the real watchdog program waiting on it, is killed with
// SIGKILL at a random moment, and the machine is then checked for anything the
// watchdog's replay did not put back.
#include "optimizer/watchdog.hpp"
#include "support/journaled_turbo.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zz::testing::crash_kill {

using TurboFactory = std::function<std::unique_ptr<Turbo>(std::shared_ptr<optimizer::WatchdogManager>)>;

// The turbo's changes made the way the turbo makes them, through the journal's
// record operations and the process and power operations: each change recorded
// before it is made and forgotten when it fails, each undo made before its record
// is dropped. Background programs are pinned and demoted, the hogs among them
// suspended, the 0.5 ms timer requested and the high-performance plan activated.
// The one function to swap for the real OptimizerEngine's turbo and rollback.
std::unique_ptr<Turbo> journaled_turbo_sequence(std::shared_ptr<optimizer::WatchdogManager> watchdog);
// The program's own turbo: OptimizerEngine's turbo pass (without its settle wait)
// and its rollback.
std::unique_ptr<Turbo> program_turbo(std::shared_ptr<optimizer::WatchdogManager> watchdog);

// failed_shutdown: the program's clean shutdown with one undo of its rollback
// failing; after the kill, the watchdog and a restart must put that one back.
enum class Phase { activation, rollback, idle_active, failed_shutdown };
const char* phase_name(Phase phase);

// Sets the simulated machine up for the runs: background programs with their own
// start times, powercfg answering.
void prepare_machine();

struct KillOutcome {
    bool landed_inside = false;    // the phase had not finished when the kill came
    std::vector<std::string> left; // what is still changed after the replay; empty: all restored
};

class Harness {
  public:
    // program: the program that runs as the watchdog.
    Harness(std::filesystem::path program, TurboFactory turbo = journaled_turbo_sequence,
            std::uint32_t seed = 1);
    // One run: start, kill at a random moment of the phase, let the watchdog replay,
    // check the machine.
    KillOutcome kill_once(Phase phase);

  private:
    struct Baseline;
    std::vector<std::string> differences(const Baseline& before) const;

    std::filesystem::path program_;
    TurboFactory turbo_;
    std::mt19937 rng_;
    // How long each phase took when it ran to its end (microseconds): the range of
    // the random kill moment.
    std::int64_t window_us_[4] = {0, 0, 0, 0};
};

} // namespace zz::testing::crash_kill
