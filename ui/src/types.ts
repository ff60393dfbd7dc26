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
