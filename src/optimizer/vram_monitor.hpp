#pragma once
// The live monitor: which processes hold video memory and RAM right now, what the
// GPUs and the system RAM look like, what is in front and how fast the game runs.
#include "audits/present_events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "optimizer/hardware.hpp"
#include "optimizer/live_snapshot.hpp"
#include "platform/perf_counters.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zz::optimizer {

// The GPU counter query; a counter handle is 0 when adding it failed.
struct GpuCounterQuery {
    platform::PdhQuery handle = 0;
    platform::PdhCounter process_dedicated = 0;
    platform::PdhCounter process_shared = 0;
    platform::PdhCounter adapter_dedicated = 0;
    platform::PdhCounter adapter_shared = 0;
    platform::PdhCounter engine_3d = 0;
};

Result<GpuCounterQuery> pdh_open_gpu_counters();

// A counter's formatted values by instance; empty for a 0 handle or any failure.
std::vector<std::pair<std::string, std::uint64_t>> read_pdh_counter_array(platform::PdhCounter counter);
// The same for a rate counter read as floating point (finite, not negative values).
std::vector<std::pair<std::string, double>> read_pdh_counter_array_double(platform::PdhCounter counter);

// One collection of the five counters.
struct GpuCounterData {
    std::vector<std::pair<std::string, std::uint64_t>> process_dedicated;
    std::vector<std::pair<std::string, std::uint64_t>> process_shared;
    std::vector<std::pair<std::string, std::uint64_t>> adapter_dedicated;
    std::vector<std::pair<std::string, std::uint64_t>> adapter_shared;
    std::vector<std::pair<std::string, double>> engine_3d;
};

// One per process. The counter query is the only thing kept between snapshots; when
// it could not be opened, every snapshot tries again.
class LiveMonitorHandle {
  public:
    static constexpr std::string_view kStateKey = "monitor";
    static std::shared_ptr<LiveMonitorHandle> create();
    explicit LiveMonitorHandle(std::optional<GpuCounterQuery> query);
    ~LiveMonitorHandle();
    LiveMonitorHandle(const LiveMonitorHandle&) = delete;
    LiveMonitorHandle& operator=(const LiveMonitorHandle&) = delete;

    bool has_counters() const;
    // Under the handle's lock: reopens a missing query, collects and reads the counters.
    GpuCounterData collect_counters();

  private:
    mutable std::mutex mutex_;
    std::optional<GpuCounterQuery> query_;
};

LiveMonitorSnapshot take_live_snapshot(LiveMonitorHandle& handle, const std::set<std::uint32_t>& suspended,
                                       const std::set<std::uint32_t>& pinned_bg);
LiveMonitorSnapshot take_live_snapshot_unmarked(LiveMonitorHandle& handle);

// The label from the anti-cheat table, else the title from the protected games.
std::optional<std::string> anticheat_guard_lookup(std::string_view lower_name);
bool is_shell_or_own_process(std::string_view lower_name);

struct DwmTiming {
    double refresh_hz = 60;
    double frame_interval_ms = 16.67;
};
DwmTiming dwm_composition_timing();

// The rules of the snapshot on data already read, apart so that tests reach them.
std::optional<std::uint32_t> instance_pid(std::string_view instance);
std::string process_instance_luid(std::string_view instance);
std::optional<std::string> adapter_instance_luid(std::string_view instance);

struct ProcessTally {
    std::uint64_t dedicated = 0;
    std::uint64_t shared = 0;
    std::string luid;
    double gpu_3d_pct = 0;
};
struct GpuTallies {
    std::map<std::uint32_t, ProcessTally> processes;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> adapters; // dedicated, shared
    double gpu_3d_busy_pct = 0;
};
GpuTallies tally_gpu_counters(const GpuCounterData& data);

struct ProcessCategory {
    std::string category;
    bool reclaimable = false;
    std::optional<std::string> protected_reason;
    std::string category_en;
    std::optional<std::string> protected_reason_en;
};
ProcessCategory categorize_process(std::uint32_t pid, std::uint32_t own_pid, std::string_view lower_name);

std::string vram_pressure_level(std::uint64_t used, std::uint64_t budget);
AntiCheatStatus build_anticheat_status(std::vector<std::string> detections);

// What the present store gives the frame-rate block.
struct PresentSample {
    bool trace_running = false;
    std::optional<std::uint32_t> target_pid;
    std::vector<double> frame_times_ms;
};
// Chooses the target among the processes that presented lately; call with the store locked.
PresentSample sample_present_store(const audits::DxgiPresentTracker& tracker,
                                   std::chrono::steady_clock::time_point now,
                                   const std::unordered_map<std::uint32_t, std::string>& names,
                                   const std::optional<std::string>& filtered_foreground);

struct FpsContext {
    bool flip_upgrade = false;
    bool elevated = false;
    double refresh_hz = 60;
    double gpu_3d_busy_pct = 0;
    std::optional<std::string> filtered_foreground;
};
FpsMetrics build_fps_metrics(const PresentSample& sample,
                             const std::unordered_map<std::uint32_t, std::string>& names,
                             const FpsContext& context);

} // namespace zz::optimizer
