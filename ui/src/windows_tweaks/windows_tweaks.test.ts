import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import type { SystemBoostAudit } from '../types';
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

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>, confirm = (_q: string) => true) {
  const screen = createWindowsTweaksScreen({ invoke: invoke as never, now: () => new Date(2026, 11, 22, 1, 0, 0), confirm });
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
    expect([...root.querySelectorAll('button')].filter((b) => !b.closest('#windows-tweaks-memory')).map((b) => b.textContent)).toEqual([
      'Neu messen',
      'Administrator-Boost anwenden',
      'MPO wieder einschalten',
      'Windows-Einstellungen zurücksetzen',
    ]);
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

describe('windows optimisation actions', () => {
  const calls = (invoke: ReturnType<typeof vi.fn>) => invoke.mock.calls.map((c) => c[0]);

  it('applies the administrator boost and shows the new audit, or its failure', async () => {
    let fails = false;
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'get_restore_status') return { has_backup: true, created: '26.12.2026 20:15', damaged_backup: null };
      if (cmd === 'apply_admin_max_power_boost') {
        if (fails) throw new InvokeError('Administrator privileges required for Kernel Gaming Scheduler & Ping Boost.', 500);
        return { ...audit, mmcss_optimized: true, network_throttling_disabled: true };
      }
      return audit;
    });
    const { root } = mounted(invoke);
    await settle();
    expect(root.querySelector('[data-backup]')!.textContent).toContain('Sicherung vom 26.12.2026 20:15');
    const memory = root.querySelector('#windows-tweaks-memory')!;
    memory.append('RAM');
    (root.querySelector('[data-action="admin-boost"]') as HTMLButtonElement).click();
    await settle();
    expect(calls(invoke)).toContain('apply_admin_max_power_boost');
    expect(root.textContent).toContain('5 von 8 Einstellungen für Spiele optimiert');
    expect(root.textContent).toContain('Administrator-Boost angewendet');
    // The RAM section's container outlives a re-render.
    expect(root.querySelector('#windows-tweaks-memory')).toBe(memory);
    expect(memory.textContent!.endsWith('RAM')).toBe(true);
    fails = true;
    (root.querySelector('[data-action="admin-boost"]') as HTMLButtonElement).click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Administrator-Boost fehlgeschlagen: Administrator privileges');
  });

  it('switches the overlay fix with the state it shows', async () => {
    const invoke = vi.fn(async (cmd: string, args?: unknown) => {
      if (cmd === 'get_restore_status') return { has_backup: false, created: null, damaged_backup: null };
      if (cmd === 'toggle_dwm_mpo_fix') return { ...audit, mpo_disabled: !(args as { disable: boolean }).disable ? false : true };
      return audit;
    });
    const { root } = mounted(invoke);
    await settle();
    expect(root.textContent).toContain('Noch keine Sicherung');
    const button = () => root.querySelector('[data-action="mpo"]') as HTMLButtonElement;
    expect(button().textContent).toBe('MPO wieder einschalten');
    button().click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('toggle_dwm_mpo_fix', { disable: false });
    expect(button().textContent).toBe('MPO abschalten');
  });

  it('reports the restore: restored groups, failed ones as a failure, the damaged backup', async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'get_restore_status')
        return { has_backup: true, created: '26.12.2026 20:15', damaged_backup: 'windows_backup.json.damaged-20261226_201500' };
      if (cmd === 'restore_windows_settings')
        return { from_backup: true, restored: ['Netzwerk', 'Maus und Tastatur'], failed: ['USB-Energiesparen'], needs_restart: true };
      return audit;
    });
    const { root } = mounted(invoke);
    await settle();
    expect(root.querySelector('[data-backup] [role="alert"]')!.textContent).toContain('windows_backup.json.damaged-20261226_201500');
    (root.querySelector('[data-action="restore"]') as HTMLButtonElement).click();
    await settle();
    const report = root.querySelector('[data-restore-report]')!;
    expect(report.textContent).toContain('Zurückgesetzt Netzwerk, Maus und Tastatur');
    expect(report.querySelector('[role="alert"]')!.textContent).toBe('Nicht zurückgesetzt: USB-Energiesparen');
    expect(report.textContent).toContain('Die Sicherung bleibt erhalten');
    expect(report.textContent).toContain('Neustart');
  });

  it('asks before a restore and, without a backup, says that nothing was changed', async () => {
    let hasBackup = true;
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'get_restore_status') return { has_backup: hasBackup, created: hasBackup ? '26.12.2026 20:15' : null, damaged_backup: null };
      if (cmd === 'restore_windows_settings') return { from_backup: false, restored: [], failed: [], needs_restart: false };
      return audit;
    });
    const asked: string[] = [];
    const { root } = mounted(invoke, (q) => (asked.push(q), false));
    await settle();
    (root.querySelector('[data-action="restore"]') as HTMLButtonElement).click();
    await settle();
    expect(asked[0]).toMatch(/^Die Windows-Einstellungen werden auf den Stand der Sicherung vom 26\.12\.2026 20:15 zurückgesetzt/);
    expect(invoke).not.toHaveBeenCalledWith('restore_windows_settings');
    expect(root.textContent).toContain('Nicht zurückgesetzt: abgebrochen.');
    hasBackup = false;
    const second = mounted(invoke, (q) => (asked.push(q), false));
    await settle();
    (second.root.querySelector('[data-action="restore"]') as HTMLButtonElement).click();
    await settle();
    expect(second.root.querySelector('[data-restore-report]')!.textContent).toBe('Es gab keine Sicherung: nichts wurde geändert.');
    expect(asked.length).toBe(1);
  });

  it('shows a refused restore as a failure', async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'restore_windows_settings') throw new InvokeError('Zum Zurücksetzen braucht ZizirurIzudur Administratorrechte.', 500);
      if (cmd === 'get_restore_status') return { has_backup: true, created: '26.12.2026 20:15', damaged_backup: null };
      return audit;
    });
    const { root } = mounted(invoke);
    await settle();
    (root.querySelector('[data-action="restore"]') as HTMLButtonElement).click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      'Zurücksetzen fehlgeschlagen: Zum Zurücksetzen braucht ZizirurIzudur Administratorrechte.',
    );
    expect(root.querySelector('[data-backup]')!.textContent).toContain('Sicherung vom 26.12.2026 20:15');
  });
});
