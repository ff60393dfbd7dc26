#pragma once
// The optimiser engine: the one-click turbo boost's state behind one mutex, and the
// consistent views of it that the rest of the program reads.
#include "core/json.hpp"
#include "optimizer/watchdog.hpp"
#include "shell/invoke.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {

class GpuHardwareBoostEngine;
class LiveMonitorHandle;
struct LiveMonitorSnapshot;
class RamBoostEngine;

inline constexpr const char* kTurboIdleSummary = "Bereit — 1-Klick-Turbo-Boost nicht aktiv.";
inline constexpr const char* kTurboIdleSummaryEn = "Ready — one-click turbo boost not active.";
inline constexpr const char* kRoleBackgroundOffload = "BG-Offload";
inline constexpr const char* kRoleGamingCore = "Gaming-Core";

struct TurboState {
    bool active = false;
    std::optional<std::string> activated_at_iso;
    std::vector<std::string> boost_highlights;
    std::string summary_message = kTurboIdleSummary;
    std::vector<std::string> action_log;
    // The English twins of the lines above, by their place in the list; a line
    // without one is shown in German.
    std::map<std::size_t, std::string> boost_highlights_en;
    std::map<std::size_t, std::string> action_log_en;
    std::optional<std::string> summary_message_en = kTurboIdleSummaryEn;
    std::optional<std::string> original_power_plan_guid;
    std::optional<std::string> power_plan_before_label;
    std::optional<std::string> active_power_plan_label;
    std::optional<std::uint32_t> pinned_game_pid;
    std::optional<std::uint32_t> tuned_game_pid;
    std::set<std::uint32_t> suspended_pids;
    std::map<std::uint32_t, SavedAffinityEntry> affinity_table;
    std::map<std::uint32_t, std::uint32_t> priority_table;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> game_priority;
    std::uint64_t trimmed_process_count = 0;
    std::uint64_t reclaimed_ram_bytes_estimate = 0;
    std::uint64_t ram_before_bytes = 0;
    std::uint64_t ram_after_bytes = 0;
    std::uint64_t vram_before_bytes = 0;
    std::uint64_t vram_after_bytes = 0;
    double timer_before_ms = 0;
    std::uint64_t bg_offload_mask = 0;
    bool timer_boost_active = false;
    bool vcache_tuning_applied = false;
    bool standby_ram_purged = false;
    // Set when the clean shutdown begins its rollback: no turbo starts after it.
    bool shutting_down = false;
};

struct BoostStatus {
    bool active = false;
    std::optional<std::string> activated_at_iso;
    std::uint64_t trimmed_process_count = 0;
    std::uint64_t reclaimed_ram_bytes_estimate = 0;
    std::uint64_t ram_before_bytes = 0;
    std::uint64_t ram_after_bytes = 0;
    std::uint64_t vram_before_bytes = 0;
    std::uint64_t vram_after_bytes = 0;
    std::vector<std::uint32_t> suspended_pids;
    std::vector<std::uint32_t> pinned_bg_pids;
    std::optional<std::uint32_t> pinned_game_pid;
    double timer_before_ms = 0;
    double timer_resolution_ms = 0;
    std::optional<std::string> power_plan_before_label;
    std::optional<std::string> active_power_plan_label;
    bool standby_ram_purged = false;
    std::vector<std::string> boost_highlights;
    std::string summary_message;
    std::vector<std::string> action_log;
    std::vector<std::optional<std::string>> boost_highlights_en;
    std::optional<std::string> summary_message_en;
    std::vector<std::optional<std::string>> action_log_en;
};
void to_json(Json& j, const BoostStatus& s);

// A line of the turbo's log, or one of its highlights, with its English twin.
void log_line(TurboState& s, std::string de, std::string en);
void highlight(TurboState& s, std::string de, std::string en);
// Empties the log and the highlights with their twins.
void clear_log(TurboState& s);
void clear_highlights(TurboState& s);

// What the live snapshot marks in its rows.
struct ProcessMarks {
    std::set<std::uint32_t> suspended;
    std::set<std::uint32_t> pinned_bg;
};

class OptimizerEngine {
  public:
    static constexpr std::string_view kStateKey = "opt";
    static std::shared_ptr<OptimizerEngine> create(std::shared_ptr<GpuHardwareBoostEngine> gpu,
                                                   std::shared_ptr<RamBoostEngine> ram);
    OptimizerEngine(std::shared_ptr<GpuHardwareBoostEngine> gpu, std::shared_ptr<RamBoostEngine> ram);

    // The turbo status; the timer resolution is read at the moment of the call.
    BoostStatus status() const;
    ProcessMarks process_marks() const;
    bool timer_boost_active() const;

    // Runs f on the turbo state under the engine's lock (the turbo and its rollback).
    template <class F> decltype(auto) locked(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }

    const std::shared_ptr<GpuHardwareBoostEngine>& gpu_engine() const { return gpu_; }
    const std::shared_ptr<RamBoostEngine>& ram_engine() const { return ram_; }

  private:
    mutable std::mutex mutex_;
    TurboState state_;
    std::shared_ptr<GpuHardwareBoostEngine> gpu_;
    std::shared_ptr<RamBoostEngine> ram_;
};

// The status as the command's reply: compact JSON with the keys in their order.
shell::CommandReply respond_boost_status(const BoostStatus& status);

// Command get_boost_status.
BoostStatus get_boost_status(const OptimizerEngine& engine);

// Command get_live_telemetry: the optimiser's marks, then the snapshot.
LiveMonitorSnapshot get_live_telemetry(LiveMonitorHandle& handle, const OptimizerEngine& optimizer);

} // namespace zz::optimizer
