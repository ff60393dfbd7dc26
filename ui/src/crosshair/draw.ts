// The crosshair as the overlay draws it, for the studio's live preview: the same
// limits, hit test, 4 × 4 supersampling, outline and premultiplied colours as the
// program's renderer, so the preview shows the pixels the overlay will show.

export interface CrosshairConfig {
  style: string;
  color_hex: string;
  opacity: number;
  line_length: number;
  line_thickness: number;
  center_gap: number;
  rotation_deg: number;
  t_style: boolean;
  dot_enabled: boolean;
  dot_size: number;
  circle_enabled: boolean;
  circle_radius: number;
  circle_thickness: number;
  outline_enabled: boolean;
  outline_thickness: number;
  outline_opacity: number;
  offset_x: number;
  offset_y: number;
  target_monitor: string;
}

export const STYLES = ['classic', 't_style', 'dot', 'circle_dot', 'chevron', 'x_cross'] as const;
export const SIZE = 256;
const DEFAULT_COLOR = '#10F283';

export function defaultConfig(): CrosshairConfig {
  return {
    style: 'classic',
    color_hex: DEFAULT_COLOR,
    opacity: 96,
    line_length: 9,
    line_thickness: 2,
    center_gap: 4,
    rotation_deg: 0,
    t_style: false,
    dot_enabled: false,
    dot_size: 2,
    circle_enabled: false,
    circle_radius: 14,
    circle_thickness: 2,
    outline_enabled: true,
    outline_thickness: 1,
    outline_opacity: 88,
    offset_x: 0,
    offset_y: 0,
    target_monitor: 'PRIMARY',
  };
}

/** The limits of every number, as the program clamps them. */
export const LIMITS = {
  opacity: [15, 100],
  line_length: [0, 40],
  line_thickness: [1, 10],
  center_gap: [0, 30],
  rotation_deg: [0, 90],
  dot_size: [1, 10],
  circle_radius: [6, 48],
  circle_thickness: [1, 5],
  outline_thickness: [1, 3],
  outline_opacity: [20, 100],
  offset_x: [-60, 60],
  offset_y: [-60, 60],
} as const satisfies Partial<Record<keyof CrosshairConfig, readonly [number, number]>>;

export type NumberField = keyof typeof LIMITS;

export function parseHexColor(text: string): [number, number, number] | null {
  const s = text.trim().replace(/^#+/, '');
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return null;
  return [0, 2, 4].map((i) => parseInt(s.slice(i, i + 2), 16)) as [number, number, number];
}

export function sanitize(c: CrosshairConfig): CrosshairConfig {
  const out = { ...c };
  if (!(STYLES as readonly string[]).includes(out.style)) out.style = 'classic';
  if (!parseHexColor(out.color_hex)) out.color_hex = DEFAULT_COLOR;
  for (const [key, [lo, hi]] of Object.entries(LIMITS) as [NumberField, readonly [number, number]][])
    out[key] = Math.min(hi, Math.max(lo, Math.round(Number(out[key]) || 0)));
  if (out.target_monitor.trim() === '') out.target_monitor = 'PRIMARY';
  return out;
}

const SAMPLE_REACH = 0.5304;

function segmentDistance(u: number, v: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.min(1, Math.max(0, ((u - ax) * dx + (v - ay) * dy) / len2)) : 0;
  return Math.hypot(u - (ax + t * dx), v - (ay + t * dy));
}

/** Whether (x, y), relative to the centre with y downwards, is inside the crosshair; elements grown by margin. */
export function hitTest(x: number, y: number, c: CrosshairConfig, cos: number, sin: number, margin = 0): boolean {
  if (c.dot_enabled) {
    const m = c.dot_size * 0.5 + margin;
    if (c.dot_size <= 3) {
      if (Math.abs(x) <= m && Math.abs(y) <= m) return true;
    } else if (m >= 0 && x * x + y * y <= m * m) return true;
  }
  if (c.circle_enabled && Math.abs(Math.sqrt(x * x + y * y) - c.circle_radius) <= c.circle_thickness * 0.5 + margin) return true;
  if (c.line_length === 0) return false;
  const u = x * cos + y * sin;
  const v = y * cos - x * sin;
  const h = c.line_thickness * 0.5 + margin;
  const g = c.center_gap;
  if (c.style === 'chevron') {
    const apex = -0.35 * g;
    const reach = 0.92 * c.line_length;
    return segmentDistance(u, v, 0, apex, -reach, apex + reach) <= h || segmentDistance(u, v, 0, apex, reach, apex + reach) <= h;
  }
  const lo = g - margin;
  const hi = g + c.line_length + margin;
  if (lo <= u && u <= hi && Math.abs(v) <= h) return true;
  if (-hi <= u && u <= -lo && Math.abs(v) <= h) return true;
  if (lo <= v && v <= hi && Math.abs(u) <= h) return true;
  return !c.t_style && -hi <= v && v <= -lo && Math.abs(u) <= h;
}

export interface Drawing {
  coverage: Float32Array;
  outline: Float32Array;
  /** Premultiplied blue, green, red, alpha, rows top-down: what the window receives. */
  bgra: Uint8ClampedArray<ArrayBuffer>;
  supersampled: boolean;
}

const round = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export function draw(raw: CrosshairConfig): Drawing {
  const c = sanitize(raw);
  const [red, green, blue] = parseHexColor(c.color_hex) ?? [0x10, 0xf2, 0x83];
  const degrees = c.style === 'x_cross' && c.rotation_deg === 0 ? 45 : c.rotation_deg;
  const cos = Math.cos(degrees * 0.017453292);
  const sin = Math.sin(degrees * 0.017453292);
  const supersampled = degrees > 0.01 || c.circle_enabled || c.style === 'chevron' || (c.dot_enabled && c.dot_size > 3);
  const coverage = new Float32Array(SIZE * SIZE);
  const outline = new Float32Array(SIZE * SIZE);
  const offsets = [-0.375, -0.125, 0.125, 0.375];
  for (let j = 0; j < SIZE; j++)
    for (let k = 0; k < SIZE; k++) {
      if (!supersampled) {
        const m = c.line_thickness % 2 === 1 ? 128.5 : 128.0;
        if (hitTest(k + 0.5 - m, j + 0.5 - m, c, 1, 0)) coverage[j * SIZE + k] = 1;
        continue;
      }
      const x = k + 0.5 - 128;
      const y = j + 0.5 - 128;
      if (!hitTest(x, y, c, cos, sin, SAMPLE_REACH)) continue;
      if (hitTest(x, y, c, cos, sin, -SAMPLE_REACH)) {
        coverage[j * SIZE + k] = 1;
        continue;
      }
      let hits = 0;
      for (const dy of offsets) for (const dx of offsets) if (hitTest(x + dx, y + dy, c, cos, sin)) hits++;
      coverage[j * SIZE + k] = hits * 0.0625;
    }
  if (c.outline_enabled) {
    const n = c.outline_thickness;
    const disc: [number, number][] = [];
    for (let dy = -n; dy <= n; dy++) for (let dx = -n; dx <= n; dx++) if (dx * dx + dy * dy <= n * n + 0.5) disc.push([dx, dy]);
    for (let j = 0; j < SIZE; j++)
      for (let k = 0; k < SIZE; k++) {
        let best = coverage[j * SIZE + k];
        if (best < 1)
          for (const [dx, dy] of disc) {
            const qk = k + dx;
            const qj = j + dy;
            if (qk >= 0 && qj >= 0 && qk < SIZE && qj < SIZE) best = Math.max(best, coverage[qj * SIZE + qk]);
          }
        outline[j * SIZE + k] = best;
      }
  }
  const bgra = new Uint8ClampedArray(SIZE * SIZE * 4);
  for (let i = 0; i < SIZE * SIZE; i++) {
    const s = (coverage[i] * c.opacity) / 100;
    const f = c.outline_enabled ? (outline[i] * c.outline_opacity) / 100 : 0;
    const a = s + (1 - s) * f;
    if (a <= 0.001) continue;
    bgra[i * 4] = round(s * blue);
    bgra[i * 4 + 1] = round(s * green);
    bgra[i * 4 + 2] = round(s * red);
    bgra[i * 4 + 3] = round(a * 255);
  }
  return { coverage, outline, bgra, supersampled };
}

/** The drawing as canvas pixels: straight (not premultiplied) RGBA. */
export function toImageRgba(bgra: Uint8ClampedArray): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(bgra.length);
  for (let i = 0; i < bgra.length; i += 4) {
    const a = bgra[i + 3];
    if (a === 0) continue;
    out[i] = (bgra[i + 2] * 255) / a;
    out[i + 1] = (bgra[i + 1] * 255) / a;
    out[i + 2] = (bgra[i] * 255) / a;
    out[i + 3] = a;
  }
  return out;
}
