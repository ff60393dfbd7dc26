import { describe, expect, it } from 'vitest';
import { type CrosshairConfig, defaultConfig, draw, parseHexColor, sanitize, toImageRgba } from './draw';

// FNV-1a (32 bits) of the BGRA bytes; the program's renderer is held against the same figures.
function digest(bytes: Uint8ClampedArray): number {
  let h = 2166136261;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  return h >>> 0;
}

const cfg = (patch: Partial<CrosshairConfig>): CrosshairConfig => ({ ...defaultConfig(), ...patch });

describe('crosshair preview drawing', () => {
  it('draws the same pixels as the overlay', () => {
    const cases: [string, CrosshairConfig, number][] = [
      ['default', defaultConfig(), 2319450549],
      [
        'heavy',
        cfg({ circle_enabled: true, circle_radius: 48, circle_thickness: 5, dot_enabled: true, dot_size: 10, line_length: 40, line_thickness: 10, outline_thickness: 3, rotation_deg: 30 }),
        3433703533,
      ],
      ['chevron', cfg({ style: 'chevron', center_gap: 10, color_hex: '#ff4400' }), 1054315729],
      ['x_cross', cfg({ style: 'x_cross' }), 4190527301],
      [
        'round dot and ring',
        cfg({ line_length: 0, dot_enabled: true, dot_size: 4, circle_enabled: true, circle_radius: 20, circle_thickness: 1, outline_thickness: 3, opacity: 50 }),
        1541019301,
      ],
      ['classic at 90', cfg({ rotation_deg: 90, line_thickness: 1 }), 3856319557],
      ['white T', cfg({ t_style: true, line_thickness: 3, color_hex: '#FFFFFF', outline_opacity: 20 }), 723278461],
    ];
    for (const [name, c, expected] of cases) expect(digest(draw(c).bgra), name).toBe(expected);
  });

  it('keeps to the limits and the colour rules', () => {
    const s = sanitize(cfg({ opacity: 0, line_thickness: 0, circle_radius: 200, offset_x: -100, style: 'Classic', target_monitor: '   ' }));
    expect([s.opacity, s.line_thickness, s.circle_radius, s.offset_x, s.style, s.target_monitor]).toEqual([15, 1, 48, -60, 'classic', 'PRIMARY']);
    expect(parseHexColor(' ##10f283 ')).toEqual([0x10, 0xf2, 0x83]);
    for (const bad of ['#10F28', '#10G283', '#10F2833']) expect(parseHexColor(bad)).toBeNull();
  });

  it('gives the canvas straight colours', () => {
    const rgba = toImageRgba(Uint8ClampedArray.from([20, 36, 2, 38, 0, 0, 0, 0]));
    expect([...rgba]).toEqual([13, 242, 134, 38, 0, 0, 0, 0]);
  });
});
