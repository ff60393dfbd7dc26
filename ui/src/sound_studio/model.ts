// The sound studio's records and the frequency response of an equaliser profile as
// Equalizer APO applies it: one peaking filter per band (Q 1.41) after the preamp.

export const BAND_HZ = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];

export interface SoundEqProfile {
  id: string;
  name: string;
  game_exe: string | null;
  game_label: string;
  preamp_db: number;
  bands_db: number[];
}

export interface SoundDeviceInfo {
  id: string;
  name: string;
  endpoint_label: string;
  is_default: boolean;
  loudness_eq_enabled: boolean;
  release_time: number;
  headphone_virtualization: boolean;
  virtual_surround: boolean;
  using_microsoft_sysfx: boolean;
  eq_apo_hooked: boolean;
  enhancements_enabled: boolean;
  has_backup: boolean;
  vendor_apo_label: string;
}

export interface GameAudioConfigStatus {
  game_id: string;
  game_name: string;
  detected: boolean;
  config_path: string | null;
  optimized: boolean;
  has_backup: boolean;
  summary_de: string;
  summary_en: string;
}

export interface SoundStudioStatus {
  active_mode: string;
  devices: SoundDeviceInfo[];
  selected_device_id: string | null;
  wmalfx_dll_available: boolean;
  ducking_disabled: boolean;
  audiodg_boosted: boolean;
  audiodg_pid: number | null;
  eq_apo_installed: boolean;
  eq_apo_config_dir: string | null;
  eq_enabled: boolean;
  active_profile_id: string | null;
  auto_switch_enabled: boolean;
  auto_switched_for_game: string | null;
  profiles: SoundEqProfile[];
  game_audio_configs: GameAudioConfigStatus[];
  is_elevated_admin: boolean;
  status_message: string;
  status_message_en?: string;
}

const clamp = (v: number) => Math.min(12, Math.max(-12, Number.isFinite(v) ? v : 0));

/** The gain in dB of one peaking filter at frequency f (RBJ cookbook, fs 48 kHz). */
export function peakingGainDb(f: number, centre: number, gainDb: number, q = 1.41, fs = 48000): number {
  if (Math.abs(gainDb) < 0.05) return 0;
  const a = Math.pow(10, gainDb / 40);
  const w0 = (2 * Math.PI * centre) / fs;
  const alpha = Math.sin(w0) / (2 * q);
  const cos = Math.cos(w0);
  const b = [1 + alpha * a, -2 * cos, 1 - alpha * a];
  const d = [1 + alpha / a, -2 * cos, 1 - alpha / a];
  const w = (2 * Math.PI * f) / fs;
  const mag = (c: number[]) => {
    const re = c[0] + c[1] * Math.cos(w) + c[2] * Math.cos(2 * w);
    const im = -(c[1] * Math.sin(w) + c[2] * Math.sin(2 * w));
    return Math.hypot(re, im);
  };
  return 20 * Math.log10(mag(b) / mag(d));
}

/** The whole curve in dB at the given frequencies; flat when the equaliser is off. */
export function responseDb(p: Pick<SoundEqProfile, 'preamp_db' | 'bands_db'>, freqs: number[], on = true): number[] {
  if (!on) return freqs.map(() => 0);
  return freqs.map((f) =>
    BAND_HZ.reduce((sum, c, i) => sum + peakingGainDb(f, c, clamp(p.bands_db[i] ?? 0)), clamp(p.preamp_db)),
  );
}

/** Frequencies spaced evenly on a log scale from 20 Hz to 20 kHz. */
export function logFrequencies(n = 120): number[] {
  return Array.from({ length: n }, (_, i) => 20 * Math.pow(1000, i / (n - 1)));
}

export function formatHz(f: number): string {
  return f >= 1000 ? `${f / 1000}k` : String(f);
}
