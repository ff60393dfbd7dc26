// Records the screens' tests share.
import type { BoostStatus } from './types';

/** The turbo's status before any turbo ran. */
export const idleBoostStatus: BoostStatus = {
  active: false,
  activated_at_iso: null,
  trimmed_process_count: 0,
  reclaimed_ram_bytes_estimate: 0,
  ram_before_bytes: 0,
  ram_after_bytes: 0,
  vram_before_bytes: 0,
  vram_after_bytes: 0,
  suspended_pids: [],
  pinned_bg_pids: [],
  pinned_game_pid: null,
  timer_before_ms: 0,
  timer_resolution_ms: 15.625,
  power_plan_before_label: null,
  active_power_plan_label: null,
  standby_ram_purged: false,
  boost_highlights: [],
  summary_message: 'Bereit — 1-Klick-Turbo-Boost nicht aktiv.',
  action_log: [],
};
