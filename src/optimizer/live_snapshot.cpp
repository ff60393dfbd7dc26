/*
 * Turns the live records into JSON objects, one converter per record type, with keys spelled like
 * the fields. The snapshot converter is the outermost: assigning its nested records and lists
 * brings in the converters for those types, including the GPU adapter one declared in
 * hardware.hpp. Optional fields pass through json::nullable, so their keys stay present when there
 * is no value. The lists of pairs are written by hand, so a new field stays out of the output
 * until it gets an entry here.
 */
#include "optimizer/live_snapshot.hpp"

namespace zz::optimizer {

void to_json(Json& j, const AntiCheatStatus& v) {
    // Each entry has to stay a pair that starts with a string: that shape makes the braces an
    // object and not an array.
    j = Json{{"active_detections", v.active_detections},
             {"multiplayer_guard_active", v.multiplayer_guard_active},
             {"singleplayer_asset_module_allowed", v.singleplayer_asset_module_allowed},
             {"mode_label", v.mode_label},
             {"mode_label_en", v.mode_label_en}};
}

// A default record still yields the full set of keys, with zeros, empty texts and no target
// process, so a reader tells "not measured" by the values and not by absent keys.
void to_json(Json& j, const FpsMetrics& v) {
    j = Json{{"etw_active", v.etw_active},
             {"is_elevated_admin", v.is_elevated_admin},
             {"target_process_name", json::nullable(v.target_process_name)},
             {"target_pid", json::nullable(v.target_pid)},
             {"avg_fps", v.avg_fps},
             {"one_percent_low_fps", v.one_percent_low_fps},
             {"frame_time_ms", v.frame_time_ms},
             {"presentation_mode", v.presentation_mode},
             {"presentation_mode_en", v.presentation_mode_en},
             {"gpu_3d_busy_pct", v.gpu_3d_busy_pct},
             {"display_refresh_hz", v.display_refresh_hz},
             {"recent_frame_times_ms", v.recent_frame_times_ms},
             {"status_note", v.status_note},
             {"status_note_en", v.status_note_en}};
}

// The path and the two protection reasons are the optional fields here; each reason is converted
// on its own, so one language can be present without the other.
void to_json(Json& j, const LiveProcessInfo& v) {
    j = Json{{"pid", v.pid},
             {"name", v.name},
             {"exe_path", json::nullable(v.exe_path)},
             {"category", v.category},
             {"dedicated_vram_bytes", v.dedicated_vram_bytes},
             {"shared_vram_bytes", v.shared_vram_bytes},
             {"ram_working_set_bytes", v.ram_working_set_bytes},
             {"gpu_3d_utilization_pct", v.gpu_3d_utilization_pct},
             {"gpu_adapter_name", v.gpu_adapter_name},
             {"gpu_luid", v.gpu_luid},
             {"reclaimable", v.reclaimable},
             {"is_suspended", v.is_suspended},
             {"is_pinned_bg", v.is_pinned_bg},
             {"protected_reason", json::nullable(v.protected_reason)},
             {"category_en", v.category_en},
             {"protected_reason_en", json::nullable(v.protected_reason_en)},
             {"is_game", v.is_game}};
}

// The anticheat and frame-rate records are plain members, so their objects appear in the output
// even when nothing was detected or measured.
void to_json(Json& j, const LiveMonitorSnapshot& v) {
    j = Json{{"timestamp_iso", v.timestamp_iso},
             {"primary_gpu_name", v.primary_gpu_name},
             {"primary_gpu_luid", v.primary_gpu_luid},
             {"gpu_vram_total_bytes", v.gpu_vram_total_bytes},
             {"gpu_vram_used_bytes", v.gpu_vram_used_bytes},
             {"gpu_vram_budget_bytes", v.gpu_vram_budget_bytes},
             {"gpu_vram_pressure_level", v.gpu_vram_pressure_level},
             {"gpu_adapters_live", v.gpu_adapters_live},
             {"system_ram_total_bytes", v.system_ram_total_bytes},
             {"system_ram_used_bytes", v.system_ram_used_bytes},
             {"system_ram_load_percent", v.system_ram_load_percent},
             {"reclaimable_vram_bytes", v.reclaimable_vram_bytes},
             {"reclaimable_ram_bytes", v.reclaimable_ram_bytes},
             {"reclaimable_process_count", v.reclaimable_process_count},
             {"total_tracked_process_vram_bytes", v.total_tracked_process_vram_bytes},
             {"foreground_fullscreen_detected", v.foreground_fullscreen_detected},
             {"foreground_process_name", json::nullable(v.foreground_process_name)},
             {"anticheat_status", v.anticheat_status},
             {"fps_metrics", v.fps_metrics},
             {"processes", v.processes}};
}

} // namespace zz::optimizer
