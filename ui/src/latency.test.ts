import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import { createLatencyScreen, timerPosition } from './latency';
import type { LatencyAudit } from './types';

const audit: LatencyAudit = {
  timer_min_ms: 15.625,
  timer_max_ms: 0.5,
  timer_current_ms: 1,
  timer_boost_active: false,
  windowed_flip_upgrade_enabled: false,
  hags_enabled: true,
  game_mode_enabled: true,
  gpu_msi_mode_enabled: null,
  display_refresh_hz: 165,
  dwm_composition_interval_ms: 6.06,
  is_elevated_admin: true,
  recommendations: ['DXGI Flip-Model-Upgrade (Optimierungen für Fensterspiele) ist AUS'],
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createLatencyScreen({ invoke: invoke as never, now: () => new Date(2026, 11, 21, 12, 0, 0) });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('latency screen', () => {
  it('shows the timer, the display, the settings and the advice', async () => {
    const { root } = mounted(vi.fn(async () => audit));
    await settle();
    const body = root.textContent!;
    expect(body).toMatch(/Aktuelle Periode\s*1 ms/);
    expect(body).toContain('165 Hz');
    expect(body).toMatch(/GPU-Interrupts als MSI\s*nicht gefunden/);
    expect(body).toContain('Ausgeschaltet');
    expect(body).toContain('DXGI Flip-Model-Upgrade');
  });

  it('switches the flip model and shows the audit that comes back', async () => {
    const invoke = vi.fn(async (c: string) => (c === 'toggle_windowed_flip_upgrade' ? { ...audit, windowed_flip_upgrade_enabled: true } : audit));
    const { root } = mounted(invoke);
    await settle();
    const button = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Einschalten')!;
    button.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('toggle_windowed_flip_upgrade', { enable: true });
    expect(root.textContent).toContain('Flip-Modell-Upgrade eingeschaltet.');
    expect([...root.querySelectorAll('button')].some((b) => b.textContent === 'Ausschalten')).toBe(true);
  });

  it('shows a failed switch as a failure and keeps the state', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'toggle_windowed_flip_upgrade') throw new InvokeError('RegCreateKeyExW fehlgeschlagen: WIN32_ERROR(5)', 500);
      return audit;
    });
    const { root } = mounted(invoke);
    await settle();
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Einschalten')!.click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      'Umschalten fehlgeschlagen: RegCreateKeyExW fehlgeschlagen: WIN32_ERROR(5)',
    );
    expect(root.textContent).toContain('Ausgeschaltet');
  });

  it('places the timer period on a log scale', () => {
    expect(timerPosition({ timer_min_ms: 15.625, timer_max_ms: 0.5, timer_current_ms: 0.5 })).toBe(0);
    expect(timerPosition({ timer_min_ms: 15.625, timer_max_ms: 0.5, timer_current_ms: 15.625 })).toBe(100);
    expect(timerPosition({ timer_min_ms: 15.625, timer_max_ms: 0.5, timer_current_ms: 99 })).toBe(100);
    expect(timerPosition({ timer_min_ms: 1, timer_max_ms: 1, timer_current_ms: 1 })).toBe(100);
  });
});
