#pragma once
// In-game incident hints: while a game runs, what limits it is sampled every 10 s
// (GPU clock throttling and temperature, the processor's performance limit, video
// and system memory filling up) and counted per game session; a problem seen in at
// least 30 % of at least six samples becomes a hint in German and English.
#include "core/json.hpp"
#include "optimizer/hardware.hpp"
#include "platform/perf_counters.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::optimizer {
class GpuHardwareBoostEngine;
class LiveMonitorHandle;
struct LiveProcessInfo;
} // namespace zz::optimizer

namespace zz::games {

struct SessionHint {
    std::string id;
    std::string severity; // "critical" or "warning"
    std::string title_de;
    std::string title_en;
    std::string detail_de;
    std::string detail_en;
};
void to_json(Json& j, const SessionHint& hint);

SessionHint new_session_hint(std::string id, std::string severity, std::string title_de, std::string title_en,
                             std::string detail_de, std::string detail_en);

using VramUsers = std::vector<std::pair<std::string, std::uint64_t>>;

// One game session: its hints and the counters they are built from.
struct GameSession {
    std::vector<SessionHint> hints;
    std::optional<std::string> game_label;
    // Integrated adapter name, then the discrete one.
    std::optional<std::pair<std::string, std::string>> igpu_finding;
    // Filled once per session; an empty list means "looked, none".
    std::optional<VramUsers> top_vram_users;
    double min_performance_limit = 0;
    std::uint64_t vram_total_bytes = 0;
    std::uint64_t ram_total_bytes = 0;
    std::uint32_t gpu_samples = 0;
    std::uint32_t thermal_samples = 0;
    std::uint32_t power_brake_samples = 0;
    std::uint32_t max_gpu_temp_c = 0;
    std::uint32_t perf_samples = 0;
    std::uint32_t cpu_limited_samples = 0;
    std::uint32_t vram_samples = 0;
    std::uint32_t vram_full_samples = 0;
    std::uint32_t ram_samples = 0;
    std::uint32_t ram_full_samples = 0;
};

// The session a new game process starts: no hints, no finding, every number 0.
GameSession new_game_session(std::string game_label);

// The watcher's sampler, owned by its worker thread: the performance-counter query,
// the cached video memory size and the time of the last sample.
struct TelemetrySampler {
    TelemetrySampler() = default;
    TelemetrySampler(const TelemetrySampler&) = delete;
    TelemetrySampler& operator=(const TelemetrySampler&) = delete;
    ~TelemetrySampler();
    // Closes the query when it is open (the thread's end).
    void close_query();

    bool query_open = false;
    platform::PdhQuery query = 0;
    platform::PdhCounter performance_limit = 0;
    platform::PdhCounter adapter_dedicated = 0; // 0: the counter is missing
    bool vram_size_known = false;
    std::uint64_t vram_size_bytes = 0;
    std::optional<std::chrono::steady_clock::time_point> last_sample;
};

inline constexpr std::string_view kPerformanceLimitCounter =
    "\\Processor Information(_Total)\\% Performance Limit";
inline constexpr std::string_view kAdapterDedicatedCounter = "\\GPU Adapter Memory(*)\\Dedicated Usage";
inline constexpr auto kSampleInterval = std::chrono::seconds(10);

// What one sample read; a source that delivered nothing is empty.
struct TelemetryReading {
    std::optional<std::uint64_t> clock_event_reasons;
    std::uint32_t gpu_temp_c = 0;
    std::optional<double> performance_limit_pct;
    std::optional<std::uint64_t> vram_used_bytes; // the fullest adapter
    std::optional<std::uint64_t> vram_size_bytes; // of the primary discrete adapter
    std::optional<optimizer::MemoryStatus> memory;
};
// Adds the reading to the session's counters.
void count_telemetry_sample(GameSession& session, const TelemetryReading& reading);

// The other processes holding at least 300 MiB of video memory on the game's adapter
// (any adapter when the game's is unknown), shell processes left out, largest first,
// at most three, labelled without ".exe".
VramUsers heavy_vram_users(const std::vector<optimizer::LiveProcessInfo>& processes, std::uint32_t game_pid);

// One sample when the last is 10 s old or more, then the hints rebuilt. The session
// and its process id belong to the watcher's state; they are read and written only
// under state_lock, which is not held while the sources are queried.
void sample_game_telemetry(std::mutex& state_lock, const std::optional<std::uint32_t>& session_pid,
                           GameSession& session, TelemetrySampler& sampler,
                           optimizer::GpuHardwareBoostEngine& gpu, const std::string& gpu_name,
                           optimizer::LiveMonitorHandle& monitor);

// Rebuilds the session's hints from its counters; the caller holds the state's lock.
void detect_game_incidents(GameSession& session, const std::string& gpu_name);

// Bytes as GB with one decimal: "8,0" in German, "8.0" in English.
std::string format_gb_decimal_comma(std::uint64_t bytes);
std::string format_gb_decimal_point(std::uint64_t bytes);
// The name without a final ".exe" in any letter case (".exe" alone leaves nothing).
std::string strip_exe_suffix(std::string_view name);

} // namespace zz::games
