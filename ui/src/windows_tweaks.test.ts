import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import type { SystemBoostAudit } from './types';
import { createWindowsTweaksScreen } from './windows_tweaks';

const audit: SystemBoostAudit = {
  active_power_plan_name: 'Ausbalanciert',
  active_power_plan_guid: '381b4222-f694-41f0-9685-ff5bb260df2e',
  ultimate_plan_available: true,
  mmcss_optimized: false,
  network_throttling_disabled: false,
  tcp_nagle_disabled: false,
  win32_priority_optimized: true,
  mpo_disabled: true,
  vbs_disabled: false,
  transparency_disabled: false,
  is_elevated_admin: false,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createWindowsTweaksScreen({ invoke: invoke as never, now: () => new Date(2026, 11, 22, 1, 0, 0) });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('windows optimisation screen', () => {
  it('lists every audit value with its state and the recommended one', async () => {
    const invoke = vi.fn(async () => audit);
    const { root } = mounted(invoke);
    await settle();
    expect(invoke).toHaveBeenCalledWith('get_system_boost_audit');
    const row = (key: string) => root.querySelector(`[data-audit="${key}"]`)!.textContent!;
    expect(row('mpo')).toMatch(/Multi-Plane-Overlays.*optimiert.*OverlayTestMode 5/);
    expect(row('vbs')).toContain('nicht optimiert');
    expect(row('priority')).toContain('0x26 oder 0x28');
    expect(row('admin')).toContain('nein');
    expect(root.textContent).toContain('3 von 8 Einstellungen für Spiele optimiert');
    expect(root.textContent).toContain('Ausbalanciert');
    expect(root.textContent).toContain('Ohne Administratorrechte');
    // Nothing to press but the new measurement.
    // (The memory part below the audit has buttons of its own.)
    expect([...root.querySelectorAll('button')].filter((b) => !b.closest('#windows-tweaks-memory')).map((b) => b.textContent)).toEqual(['Neu messen']);
  });

  it('says so when the power plan could not be read', async () => {
    const { root } = mounted(vi.fn(async () => ({ ...audit, active_power_plan_name: 'Windows Standard', active_power_plan_guid: '', ultimate_plan_available: false })));
    await settle();
    const alert = root.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain('powercfg.exe fehlt');
    expect(root.textContent).toContain('Kein Höchstleistungs- oder Ultimate-Plan vorhanden');
  });

  it('shows a failed audit as a failure', async () => {
    const { root } = mounted(vi.fn(async () => Promise.reject(new InvokeError('kaputt', 500))));
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Das System-Audit kann nicht gelesen werden: kaputt');
  });
});
