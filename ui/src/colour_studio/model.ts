// The colour studio's records as the program writes them, and the arithmetic the
// screen needs to draw a profile's ramp and preview its colours before applying it.
import type { DisplayClarityConfig } from '../types';

export interface ColorProfile {
  id: string;
  name: string;
  game_exe: string | null;
  game_label: string;
  accent_hex: string;
  hardware_gamma: number;
  black_equalizer: number;
  contrast: number;
  exposure: number;
  digital_vibrance: number;
  saturation: number;
  foliage_filter: number;
  temperature: number;
  red_gain: number;
  green_gain: number;
  blue_gain: number;
  target_monitor: string;
}

export interface MonitorInfo {
  device_name: string;
  friendly_label: string;
  friendly_label_en?: string;
  is_primary: boolean;
  width: number;
  height: number;
  lut_supported: boolean;
}

export interface ColorStudioStatus {
  profiles: ColorProfile[];
  active_profile_id: string | null;
  auto_switch_enabled: boolean;
  reset_on_exit: boolean;
  auto_switched_for_game: string | null;
  nvapi_vibrance_available: boolean;
  matrix_5x5_available: boolean;
  current_nv_vibrance: number;
  default_nv_vibrance: number;
  gamma_lut_supported: boolean;
  monitors: MonitorInfo[];
  status_message: string;
  status_message_en?: string | null;
}

export type { DisplayClarityConfig };

export interface DisplayClarityStatus {
  config: DisplayClarityConfig;
  gamma_lut_supported: boolean;
  monitors: MonitorInfo[];
  applied_monitors: string[];
  flash_shield_running: boolean;
  flash_dim_currently_active: boolean;
  last_screen_luma: number;
  flash_events_blocked: number;
  status_message: string;
}

/** A fresh profile: every output neutral, aimed at the primary monitor. */
export function neutralProfile(id: string, name: string): ColorProfile {
  return {
    id,
    name,
    game_exe: null,
    game_label: '',
    accent_hex: '#10F283',
    hardware_gamma: 1,
    black_equalizer: 0,
    contrast: 1,
    exposure: 0,
    digital_vibrance: 50,
    saturation: 100,
    foliage_filter: 0,
    temperature: 0,
    red_gain: 1,
    green_gain: 1,
    blue_gain: 1,
    target_monitor: 'PRIMARY',
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The ramp the profile writes over a monitor with the identity ramp: per channel
 * (red, green, blue) 256 levels of 0..65535, as the program computes them.
 */
export function profileRamp(p: ColorProfile): [number[], number[], number[]] {
  const g = clamp(p.hardware_gamma, 0.5, 2.2);
  const b = clamp(p.black_equalizer, 0, 1);
  const c = clamp(p.contrast, 0.5, 1.6);
  const e = clamp(p.exposure, -0.3, 0.3);
  const k = 1 - 0.48 * b;
  const gammaActive = Math.abs(g - 1) > 0.001;
  const channel = (gain: number) =>
    Array.from({ length: 256 }, (_, i) => {
      let x = (i * 256) / 65535;
      if (b > 0.001 && x > 0) {
        const w = (1 - x) ** 1.45;
        x = x ** k * w + (1 - w) * x;
      }
      if (gammaActive && x > 0) x = x ** (1 / g);
      const y = ((x - 0.5) * c + 0.5 + e) * clamp(gain, 0.5, 1.5);
      return Math.round(clamp(y, 0, 1) * 65535);
    });
  return [channel(p.red_gain), channel(p.green_gain), channel(p.blue_gain)];
}

/** The matrix boost the program adds to the saturation (no NVAPI: vibrance above 50 goes here). */
export function matrixBoost(vibrance: number, nvapi: boolean): number {
  const boost = nvapi ? Math.max(vibrance - 100, 0) : Math.trunc((2 * Math.max(vibrance - 50, 0)) / 3);
  return Math.min(boost, 200);
}

type Mat3 = number[];
const mul = (a: Mat3, b: Mat3): Mat3 =>
  [0, 1, 2].flatMap((i) => [0, 1, 2].map((j) => a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j]));

/** The 3×3 colour part of the fullscreen matrix (row vector times matrix); null: the effect is off. */
export function colourMatrix(p: ColorProfile, nvapi: boolean): Mat3 | null {
  const boost = matrixBoost(p.digital_vibrance, nvapi);
  const f = clamp(p.foliage_filter, -50, 50);
  const t = clamp(p.temperature, -50, 50);
  if (p.saturation === 100 && f === 0 && t === 0 && boost === 0) return null;
  const s = Math.min(4.5, ((1 + (0.75 * boost) / 100) * clamp(p.saturation, 0, 300)) / 100);
  const [wr, wg, wb] = [0.2126 * (1 - s), 0.7152 * (1 - s), 0.0722 * (1 - s)];
  const a = [s + wr, wr, wr, wg, s + wg, wg, wb, wb, s + wb];
  const q = f / 100;
  const bm = [1 + 0.26 * q, 0.3 * q, 0, -0.2 * q, 1 - 0.42 * q, 0, -0.06 * q, 0.12 * q, 1];
  const tt = t / 50;
  const cm = [1 + 0.14 * tt, 0, 0, 0, 1 + 0.02 * tt, 0, 0, 0, 1 - 0.16 * tt];
  return mul(mul(a, bm), cm);
}

/** An sRGB colour (0..255 each) as the profile would show it: matrix, then ramp. */
export function previewColour(rgb: [number, number, number], p: ColorProfile, nvapi: boolean): [number, number, number] {
  const m = colourMatrix(p, nvapi);
  let [r, g, b] = rgb.map((v) => v / 255);
  if (m) {
    [r, g, b] = [0, 1, 2].map((j) => r * m[j] + g * m[3 + j] + b * m[6 + j]);
  }
  const ramp = profileRamp(p);
  return [r, g, b].map((v, ch) => Math.round(ramp[ch][Math.round(clamp(v, 0, 1) * 255)] / 257)) as [number, number, number];
}
