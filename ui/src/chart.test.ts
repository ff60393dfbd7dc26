import { afterEach, describe, expect, it } from 'vitest';
import { chartOptions, tooltipRows } from './chart';
import { setCurrentLanguage } from './i18n';

describe('live chart', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('gives every axis its unit', () => {
    const axes = chartOptions(800).axes!;
    expect(axes.map((a) => a.label)).toEqual(['Uhrzeit', 'Last / Belegung (%)', 'FPS']);
    const pct = axes[1].values as (u: unknown, ticks: number[]) => string[];
    expect(pct(null, [0, 50])).toEqual(['0 %', '50 %']);
  });

  it('lists the figures of the sample under the pointer with their units', () => {
    const t0 = Date.UTC(2026, 11, 21, 16, 2, 48) / 1000;
    const data: [number[], ...(number | null)[][]] = [[t0, t0 + 1], [91, 90.5], [50, 51], [41, 41], [null, 240.4]];
    const tip = tooltipRows(data, 1)!;
    expect(tip.time).toMatch(/^\d\d:\d\d:49$/);
    expect(tip.rows.map(([, name, value]) => `${name}: ${value}`)).toEqual([
      'GPU-3D (Windows): 90,5 %',
      'VRAM: 51 %',
      'RAM: 41 %',
      'FPS: 240 FPS',
    ]);
    expect(tooltipRows(data, 0)!.rows[3][2]).toBe('–');
    expect(tooltipRows(data, 2)).toBeNull();
    setCurrentLanguage('en');
    expect(tooltipRows(data, 1)!.rows[0][2]).toBe('90.5 %');
  });
});
