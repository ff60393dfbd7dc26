#pragma once
// The one-click turbo boost and its exact rollback. Every change to another process
// or to the system is written into the rollback journal before it is made, so a
// crash at any point leaves a journal that names everything still to put back.
#include "optimizer/optimizer.hpp"
#include "shell/types.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace zz::shell {
struct SettingsState;
}

namespace zz::optimizer {

class LiveMonitorHandle;
class WatchdogManager;
struct CpuProfile;
struct LiveProcessInfo;

using shell::BoostConfig;

// The wait before the second snapshot, so that the figures after the turbo show
// what the trims and suspensions freed.
inline constexpr std::chrono::milliseconds kTurboSettleWait{180};

inline constexpr const char* kRollbackDoneSummary =
    "Normalzustand sauber wiederhergestellt — 0 ausstehende Änderungen.";

// Bit i for every listed logical processor below 64.
std::uint64_t cpu_mask(const std::vector<std::uint32_t>& logical_cpus);

// Pins the game to the game cores, raises its priority and marks it for the
// high-performance GPU; the caller holds the engine's lock. Failures are dropped.
void apply_game_process_tuning(TurboState& state, std::uint32_t game_pid,
                               const std::vector<LiveProcessInfo>& rows, const CpuProfile& profile,
                               std::uint64_t game_mask, WatchdogManager& watchdog);

// The turbo pass; never fails. After the clean shutdown has begun it changes nothing
// and returns the status as it is.
BoostStatus apply_turbo_boost(OptimizerEngine& engine, const BoostConfig& config, LiveMonitorHandle& monitor,
                              WatchdogManager& watchdog, std::chrono::milliseconds settle = kTurboSettleWait);

// Undoes what the engine and the journal hold. An undo that fails keeps its entry
// (in the engine and in the journal) for the next attempt; a process whose id now
// belongs to another process is left alone and its entry dropped with an event.
BoostStatus rollback_all_optimizations(OptimizerEngine& engine, WatchdogManager& watchdog);

// The clean shutdown's gate: from now on no turbo and no single suspension starts.
void refuse_new_optimizations(OptimizerEngine& engine);

// The process ids the page handed over (the game and the custom suspension list)
// must name running processes that may be changed; the error says which does not.
Result<void> check_boost_targets(const BoostConfig& config);

// The command activate_turbo_boost: checks the page's process ids, stores the
// options in the settings (a failed save is dropped), then runs the turbo.
Result<BoostStatus> activate_turbo_boost(OptimizerEngine& engine, const BoostConfig& config,
                                         shell::SettingsState& settings, LiveMonitorHandle& monitor,
                                         WatchdogManager& watchdog);

// Command trim_single_process: the bytes freed.
Result<std::uint64_t> trim_single_process(OptimizerEngine& engine, std::uint32_t pid);
// Command toggle_suspend_single_process: true when the process is now suspended.
Result<bool> toggle_suspend_single_process(OptimizerEngine& engine, WatchdogManager& watchdog,
                                           std::uint32_t pid);

} // namespace zz::optimizer
