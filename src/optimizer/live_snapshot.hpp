/*
 * Holds passive data only: the records have defaults and no methods, and whoever takes the
 * snapshot fills them in. LiveMonitorSnapshot is the root and owns the other records by value, so
 * a copy of it is independent of the source. Labels meant for display come as two texts, the
 * second with the suffix _en.
 */
#pragma once
// What one look at the machine shows: the processes with their video memory and RAM,
// the GPUs, the system RAM, what is in front and how fast the game runs. Plain records,
// read by every subsystem that looks at the running processes.
#include "core/json.hpp"
#include "optimizer/hardware.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zz::optimizer {

// The defaults describe a machine without detections: an empty list, the guard off and the asset
// module allowed. Code that finds something has to change the flags as well as the list; nothing
// here links them.
struct AntiCheatStatus {
    std::vector<std::string> active_detections;
    bool multiplayer_guard_active = false;
    bool singleplayer_asset_module_allowed = true;
    std::string mode_label;
    std::string mode_label_en;
};

// Name and pid of the target are separate optionals, so check each before use. The zero defaults
// of the figures cannot be told from a measured zero.
struct FpsMetrics {
    bool etw_active = false;
    bool is_elevated_admin = false;
    std::optional<std::string> target_process_name;
    std::optional<std::uint32_t> target_pid;
    double avg_fps = 0;
    double one_percent_low_fps = 0;
    double frame_time_ms = 0;
    std::string presentation_mode;
    std::string presentation_mode_en;
    double gpu_3d_busy_pct = 0;
    double display_refresh_hz = 0;
    std::vector<double> recent_frame_times_ms;
    std::string status_note;
    std::string status_note_en;
};

// Sizes are in bytes. The pid identifies the process only while it runs, because Windows can give
// the number to a later one.
struct LiveProcessInfo {
    std::uint32_t pid = 0;
    std::string name;
    std::optional<std::string> exe_path;
    std::string category;
    std::uint64_t dedicated_vram_bytes = 0;
    std::uint64_t shared_vram_bytes = 0;
    std::uint64_t ram_working_set_bytes = 0;
    double gpu_3d_utilization_pct = 0;
    std::string gpu_adapter_name;
    std::string gpu_luid;
    bool reclaimable = false;
    bool is_suspended = false;
    bool is_pinned_bg = false;
    // Empty means that no reason was recorded; reclaimable is a separate flag and does not follow
    // from it.
    std::optional<std::string> protected_reason;
    std::string category_en;
    std::optional<std::string> protected_reason_en;
    bool is_game = false; // a known game's executable
};

// The totals and the process list are stored side by side and nothing recomputes them, so a change
// to processes leaves the reclaimable sums and the count as they were.
struct LiveMonitorSnapshot {
    std::string timestamp_iso;
    std::string primary_gpu_name;
    std::string primary_gpu_luid;
    std::uint64_t gpu_vram_total_bytes = 0;
    std::uint64_t gpu_vram_used_bytes = 0;
    std::uint64_t gpu_vram_budget_bytes = 0;
    std::string gpu_vram_pressure_level;
    std::vector<GpuAdapterInfo> gpu_adapters_live;
    std::uint64_t system_ram_total_bytes = 0;
    std::uint64_t system_ram_used_bytes = 0;
    std::uint32_t system_ram_load_percent = 0;
    std::uint64_t reclaimable_vram_bytes = 0;
    std::uint64_t reclaimable_ram_bytes = 0;
    std::uint64_t reclaimable_process_count = 0;
    std::uint64_t total_tracked_process_vram_bytes = 0;
    bool foreground_fullscreen_detected = false;
    std::optional<std::string> foreground_process_name;
    AntiCheatStatus anticheat_status;
    FpsMetrics fps_metrics;
    std::vector<LiveProcessInfo> processes;
};

// The converters stand in the namespace of their types so that argument-dependent lookup finds
// them.
void to_json(Json& j, const AntiCheatStatus& v);
void to_json(Json& j, const FpsMetrics& v);
void to_json(Json& j, const LiveProcessInfo& v);
void to_json(Json& j, const LiveMonitorSnapshot& v);

} // namespace zz::optimizer
