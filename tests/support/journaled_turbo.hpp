#pragma once
// The turbo's process and system changes made the way the turbo makes them, for
// the crash-kill tests on both backends: each change recorded in the journal before
// it is made and forgotten when it fails, each undo made before its record is dropped.
#include "optimizer/watchdog.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zz::testing {

// What the child process of a crash-kill run does until it is killed.
class Turbo {
  public:
    virtual ~Turbo() = default;
    virtual void activate() = 0;
    virtual void rollback() = 0;
    // The program's clean shutdown; the plain sequences only roll back.
    virtual void shutdown() { rollback(); }
};

struct TurboTargets {
    std::vector<std::uint32_t> pinned;    // pinned to the offload mask
    std::vector<std::uint32_t> demoted;   // below-normal priority and EcoQoS
    std::vector<std::uint32_t> suspended; // suspended
    std::uint64_t offload_mask = 0x3;
    bool timer = false;      // the 0.5 ms timer request
    bool power_plan = false; // the high-performance plan
};

class JournaledTurbo final : public Turbo {
  public:
    JournaledTurbo(std::shared_ptr<optimizer::WatchdogManager> watchdog, TurboTargets targets);
    void activate() override;
    void rollback() override;
    // The clean shutdown's journal work when the undo of the first suspension fails:
    // everything else is put back, that process stays suspended and journaled, and the
    // journal is marked as shut down.
    void shutdown() override;

  private:
    void undo(bool first_resume_fails);
    std::shared_ptr<optimizer::WatchdogManager> wd_;
    TurboTargets targets_;
    std::optional<std::string> former_plan_;
};

} // namespace zz::testing
