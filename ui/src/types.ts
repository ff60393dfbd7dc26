// The records the page exchanges with the program, keys as the program writes them.

export type GpuBoostProfile = 'off' | 'safe' | 'turbo';

export interface BoostConfig {
  trim_working_sets: boolean;
  pin_bg_to_offload_cores: boolean;
  suspend_selected_hogs: boolean;
  enable_low_latency_timer: boolean;
  exclude_voice_apps: boolean;
  custom_suspend_pids: number[] | null;
  target_game_pid: number | null;
  enable_ultimate_power_plan: boolean;
  purge_standby_ram: boolean;
  gpu_boost_profile: GpuBoostProfile;
}

export interface DisplayClarityConfig {
  enabled: boolean;
  shadow_lift: number;
  contrast: number;
  brightness: number;
  warm_eye_care: number;
  flashbang_shield: boolean;
  flash_threshold: number;
  target_monitor: string;
}

export interface AutoGameTriggerConfig {
  enabled: boolean;
  auto_apply_display_clarity: boolean;
  grace_period_secs: number;
}

export interface AppSettings {
  boost_config: BoostConfig;
  display_clarity: DisplayClarityConfig;
  auto_restore_on_exit: boolean;
  expert_mode: boolean;
  language: string;
  theme: string;
  minimize_to_tray: boolean;
  auto_game_trigger: AutoGameTriggerConfig;
  onboarding_completed: boolean;
}

// A floating-point figure; the program writes one that is not finite as null.
export type Real = number | null;

export interface GpuAdapterInfo {
  index: number;
  name: string;
  vendor: string;
  vendor_id: number;
  device_id: number;
  luid_key: string;
  dedicated_vram_bytes: number;
  shared_system_bytes: number;
  is_integrated: boolean;
  is_primary_discrete: boolean;
  ai_capabilities: string;
  current_usage_bytes: number;
  budget_bytes: number;
  non_local_usage_bytes: number;
  non_local_budget_bytes: number;
}

export interface AntiCheatStatus {
  active_detections: string[];
  multiplayer_guard_active: boolean;
  singleplayer_asset_module_allowed: boolean;
  mode_label: string;
  mode_label_en?: string;
}

export interface FpsMetrics {
  etw_active: boolean;
  is_elevated_admin: boolean;
  target_process_name: string | null;
  target_pid: number | null;
  avg_fps: Real;
  one_percent_low_fps: Real;
  frame_time_ms: Real;
  presentation_mode: string;
  presentation_mode_en?: string;
  gpu_3d_busy_pct: Real;
  display_refresh_hz: Real;
  recent_frame_times_ms: Real[];
  status_note: string;
  status_note_en?: string;
}

export interface LiveProcessInfo {
  pid: number;
  name: string;
  exe_path: string | null;
  category: string;
  dedicated_vram_bytes: number;
  shared_vram_bytes: number;
  ram_working_set_bytes: number;
  gpu_3d_utilization_pct: Real;
  gpu_adapter_name: string;
  gpu_luid: string;
  reclaimable: boolean;
  is_suspended: boolean;
  is_pinned_bg: boolean;
  protected_reason: string | null;
  category_en?: string;
  protected_reason_en?: string | null;
  /** A known game's executable. */
  is_game?: boolean;
}

export type VramPressureLevel = 'Critical' | 'Elevated' | 'Optimal';

export interface LiveMonitorSnapshot {
  timestamp_iso: string;
  primary_gpu_name: string;
  primary_gpu_luid: string;
  gpu_vram_total_bytes: number;
  gpu_vram_used_bytes: number;
  gpu_vram_budget_bytes: number;
  gpu_vram_pressure_level: VramPressureLevel;
  gpu_adapters_live: GpuAdapterInfo[];
  system_ram_total_bytes: number;
  system_ram_used_bytes: number;
  system_ram_load_percent: number;
  reclaimable_vram_bytes: number;
  reclaimable_ram_bytes: number;
  reclaimable_process_count: number;
  total_tracked_process_vram_bytes: number;
  foreground_fullscreen_detected: boolean;
  foreground_process_name: string | null;
  anticheat_status: AntiCheatStatus;
  fps_metrics: FpsMetrics;
  processes: LiveProcessInfo[];
}

export interface L3CacheGroup {
  group_id: number;
  l3_cache_bytes: number;
  l3_cache_mb: Real;
  is_vcache_domain: boolean;
  logical_processors: number[];
  physical_core_count: number;
}

export interface CpuCoreInfo {
  core_index: number;
  efficiency_class: number;
  role: string;
  l3_group_id: number;
  is_vcache: boolean;
  logical_processors: number[];
  recommended_for_gaming: boolean;
}

export interface CpuProfile {
  brand: string;
  vendor: string;
  physical_cores: number;
  logical_processors: number;
  topology_kind: string;
  has_3d_vcache_asymmetry: boolean;
  has_hybrid_efficiency_classes: boolean;
  l3_cache_groups: L3CacheGroup[];
  cores: CpuCoreInfo[];
  recommended_game_logical_cpus: number[];
  recommended_bg_logical_cpus: number[];
}

export interface MemoryStatus {
  total_ram_bytes: number;
  available_ram_bytes: number;
  used_ram_bytes: number;
  memory_load_percent: number;
  total_pagefile_bytes: number;
  available_pagefile_bytes: number;
}

export interface AiOffloadProfile {
  npu_detected: boolean;
  npu_devices: string[];
  idle_igpu_detected: boolean;
  idle_igpu_name: string | null;
  tensor_gpu_detected: boolean;
  tensor_gpu_name: string | null;
  directml_available: boolean;
  recommended_provider: string;
  offload_strategy_summary: string;
  offload_strategy_summary_en?: string;
}

export interface HardwareProfile {
  cpu: CpuProfile;
  gpus: GpuAdapterInfo[];
  memory: MemoryStatus;
  ai_offload: AiOffloadProfile;
  os_arch: string;
  scanned_at_iso: string;
}

export interface GpuBoostStatus {
  nvml_available: boolean;
  can_tune_clocks: boolean;
  is_elevated_admin: boolean;
  gpu_name: string;
  active_profile: GpuBoostProfile;
  power_draw_w: Real;
  power_limit_w: number;
  power_default_w: number;
  power_min_w: number;
  power_max_w: number;
  temp_c: number;
  gpu_util_pct: number;
  mem_ctrl_util_pct: number;
  pstate_label: string;
  core_clock_mhz: number;
  core_max_clock_mhz: number;
  mem_clock_mhz: number;
  mem_max_clock_mhz: number;
  core_offset_mhz: number;
  mem_offset_mhz: number;
  max_core_offset_mhz: number;
  max_mem_offset_mhz: number;
  /** What "safe" and "turbo" set on this GPU: core, memory. */
  safe_offsets_mhz?: [number, number];
  turbo_offsets_mhz?: [number, number];
  bar1_total_mb: number;
  rebar_enabled: boolean;
  clocks_locked: boolean;
  thermal_guard_tripped: boolean;
  status_message: string;
  last_error: string | null;
  status_message_en?: string;
  last_error_en?: string | null;
}

export interface BoostStatus {
  active: boolean;
  activated_at_iso: string | null;
  trimmed_process_count: number;
  reclaimed_ram_bytes_estimate: number;
  ram_before_bytes: number;
  ram_after_bytes: number;
  vram_before_bytes: number;
  vram_after_bytes: number;
  suspended_pids: number[];
  pinned_bg_pids: number[];
  pinned_game_pid: number | null;
  timer_before_ms: Real;
  timer_resolution_ms: Real;
  power_plan_before_label: string | null;
  active_power_plan_label: string | null;
  standby_ram_purged: boolean;
  boost_highlights: string[];
  summary_message: string;
  action_log: string[];
  boost_highlights_en?: (string | null)[];
  summary_message_en?: string | null;
  action_log_en?: (string | null)[];
}

/** One item of the Epic catalog. */
export interface EpicCatalogId {
  namespace: string;
  item_id: string;
}

/** One installed game of the library. */
export interface InstalledGame {
  id: string;
  name: string;
  launcher: string;
  install_dir: string;
  size_bytes: number | null;
  config_game_id: string | null;
  epic_catalog: EpicCatalogId | null;
}

/** One in-game incident of a game session, in German and English. */
export interface SessionHint {
  id: string;
  severity: 'critical' | 'warning';
  title_de: string;
  title_en: string;
  detail_de: string;
  detail_en: string;
}

/** One game's settings-file profile (get_game_configs, apply_game_config, restore_game_config). */
export interface GameConfigEntry {
  game_id: string;
  game_name: string;
  detected: boolean;
  config_path: string;
  optimized: boolean;
  has_backup: boolean;
  expected_fps_gain: string;
  summary: string;
  summary_de: string;
  /** The game runs right now. */
  running?: boolean;
}

export interface LatencyAudit {
  timer_min_ms: number;
  timer_max_ms: number;
  timer_current_ms: number;
  timer_boost_active: boolean;
  windowed_flip_upgrade_enabled: boolean;
  hags_enabled: boolean;
  game_mode_enabled: boolean;
  gpu_msi_mode_enabled: boolean | null;
  display_refresh_hz: number;
  dwm_composition_interval_ms: number;
  is_elevated_admin: boolean;
  recommendations: string[];
  recommendations_en?: string[];
}

export interface BenchmarkPhaseSample {
  phase_label: string;
  game_name: string | null;
  duration_secs: number;
  sample_count: number;
  avg_vram_used_bytes: number;
  avg_reclaimable_vram_bytes: number;
  avg_ram_used_bytes: number;
  avg_gpu_3d_pct: number;
  avg_fps: number;
  one_percent_low_fps: number;
  avg_frame_time_ms: number;
  timer_resolution_ms: number;
  avg_gpu_clock_mhz: number;
  avg_vram_clock_mhz: number;
  gpu_power_limit_w: number;
  avg_framegen_output_fps: number;
  boost_active: boolean;
  captured_at_iso: string;
}

export interface BenchmarkComparison {
  baseline: BenchmarkPhaseSample | null;
  boosted: BenchmarkPhaseSample | null;
  ram_freed_mb: number;
  vram_delta_mb: number;
  timer_delta_ms: number;
  fps_delta_pct: number | null;
  low1_delta_pct: number | null;
  gpu_clock_delta_mhz: number;
  vram_clock_delta_mhz: number;
  gpu_power_delta_w: number;
  recording_active: boolean;
  recording_phase: string | null;
  recording_progress_pct: number;
}

/** One target's ping series (`run_ping_test`). */
export interface PingResult {
  label: string;
  address: string;
  sent: number;
  received: number;
  min_ms: number;
  avg_ms: number;
  max_ms: number;
  jitter_ms: number;
  loss_pct: number;
}

/** How far Windows is tuned for low-latency gaming; every call measures afresh. */
export interface SystemBoostAudit {
  active_power_plan_name: string;
  /** Empty when the active plan could not be read (powercfg missing or failing). */
  active_power_plan_guid: string;
  ultimate_plan_available: boolean;
  mmcss_optimized: boolean;
  network_throttling_disabled: boolean;
  tcp_nagle_disabled: boolean;
  win32_priority_optimized: boolean;
  mpo_disabled: boolean;
  vbs_disabled: boolean;
  transparency_disabled: boolean;
  is_elevated_admin: boolean;
}

/** get_restore_status: whether a Windows settings backup exists, and a damaged one kept aside. */
export interface WindowsRestoreStatus {
  has_backup: boolean;
  created: string | null;
  damaged_backup: string | null;
}

/** restore_windows_settings: the groups of settings that came back and those that failed. */
export interface WindowsRestoreResult {
  from_backup: boolean;
  restored: string[];
  failed: string[];
  needs_restart: boolean;
}

/** One remote endpoint of a process in the network view; rates in bytes per second. */
export interface NetworkRemote {
  address: string;
  host: string | null;
  port: number;
  protocol: 'TCP' | 'UDP';
  direction: 'in' | 'out';
  rate_bps: number | null;
}

export interface NetworkProcessEntry {
  pid: number;
  name: string;
  path: string | null;
  is_game: boolean;
  protected: boolean;
  blocked: boolean;
  upload_bps: number | null;
  download_bps: number | null;
  tcp_connections: number;
  incoming_connections: number;
  listening_ports: number[];
  udp_ports: number;
  remotes: NetworkRemote[];
}

export interface NetworkSnapshot {
  rates_available: boolean;
  is_admin: boolean;
  total_upload_bps: number | null;
  total_download_bps: number | null;
  processes: NetworkProcessEntry[];
  gateway: string | null;
  ping_internet_ms: (number | null)[];
  ping_router_ms: (number | null)[];
}

export interface NetworkTuningStatus {
  nagle_off: boolean;
  throttling_off: boolean;
  update_sharing_off: boolean;
  is_admin: boolean;
}
