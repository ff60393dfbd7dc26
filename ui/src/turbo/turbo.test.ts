import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { createTurboScreen, gameCandidates, liveSelection, processRows } from './turbo';
import type { BoostConfig, BoostStatus, LiveProcessInfo } from '../types';
import { idleBoostStatus } from '../test_fixtures';

const idle: BoostStatus = idleBoostStatus;

const on: BoostStatus = {
  ...idle,
  active: true,
  activated_at_iso: '2026-12-26T20:00:00.000000000+00:00',
  ram_before_bytes: 20 * 2 ** 30,
  ram_after_bytes: 18 * 2 ** 30,
  suspended_pids: [6010],
  boost_highlights: ['Spielaufzeichnung (GameDVR) aus', '1 Hintergrund-Apps pausiert'],
  summary_message: 'Turbo AKTIV · Höchstleistung · 4 RAM-Trims (1452 MB) · 8 BG-Apps Offload',
  action_log: ['Session-Freeze: 1 Hintergrund-Prozesse sauber eingefroren (Watchdog-Rollback gesichert).'],
};

function proc(pid: number, name: string, reclaimable: boolean, extra: Partial<LiveProcessInfo> = {}): LiveProcessInfo {
  return {
    pid,
    name,
    exe_path: null,
    category: reclaimable ? 'Browser' : 'System / Windows',
    dedicated_vram_bytes: 0,
    shared_vram_bytes: 0,
    ram_working_set_bytes: pid * 1000,
    gpu_3d_utilization_pct: 0,
    gpu_adapter_name: '',
    gpu_luid: '',
    reclaimable,
    is_suspended: false,
    is_pinned_bg: false,
    protected_reason: reclaimable ? null : 'System-kritisch (geschützt)',
    ...extra,
  };
}

const processes = [proc(2100, 'dwm.exe', false), proc(6010, 'chrome.exe', true), proc(6720, 'OneDrive.exe', true)];
const config: BoostConfig = {
  trim_working_sets: true,
  pin_bg_to_offload_cores: true,
  suspend_selected_hogs: true,
  enable_low_latency_timer: true,
  exclude_voice_apps: true,
  custom_suspend_pids: null,
  target_game_pid: null,
  enable_ultimate_power_plan: true,
  purge_standby_ram: true,
  gpu_boost_profile: 'safe',
};
const watchdog = {
  armed: true,
  watchdog_pid: 4711,
  parent_pid: 4000,
  state_file_path: 'C:\\ProgramData\\ZizirurIzudur\\rollback_journal.json',
  last_heartbeat_iso: '2026-12-26T20:00:00+00:00',
  pending_rollback_entries: 0,
  last_recovery_note: null,
  events: [{ timestamp_iso: '2026-12-26T20:00:00+00:00', level: 'OK', message: 'Alle aktiven Optimierungen sauber zurückgesetzt — Rollback-Liste leer.', message_en: null }],
};

const settle = async () => {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
};

function mounted(reply: (command: string, args: Record<string, unknown>) => unknown, confirm = () => true) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const r = reply(command, args);
    if (r instanceof Error) throw r;
    return r;
  });
  const screen = createTurboScreen({ invoke: invoke as never, confirm, refreshMs: 0 });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root, calls };
}

function base(status: () => BoostStatus) {
  return (c: string, _args?: unknown): unknown => {
    if (c === 'get_boost_status') return status();
    if (c === 'get_live_telemetry') return { processes };
    if (c === 'get_watchdog_status') return watchdog;
    if (c === 'get_app_settings') return { boost_config: config };
    if (c === 'get_system_boost_audit') return { vbs_disabled: false };
    if (c === 'get_latency_audit') return { hags_enabled: true };
    return null;
  };
}

const button = (root: HTMLElement, action: string) => root.querySelector<HTMLButtonElement>(`button[data-action="${action}"]`)!;

describe('turbo screen', () => {
  it('switches the turbo on with the chosen options and shows what it did', async () => {
    let status = idle;
    const read = base(() => status);
    const { root, calls } = mounted((c, a) => (c === 'activate_turbo_boost' ? (status = on) : read(c, a as never)));
    await settle();
    expect(button(root, 'turbo').textContent).toBe('Turbo einschalten');
    expect(root.textContent).toContain('Noch kein Turbo in dieser Sitzung.');
    const purge = root.querySelector<HTMLInputElement>('input[name="purge_standby_ram"]')!;
    purge.checked = false;
    purge.dispatchEvent(new Event('change'));
    const game = root.querySelector<HTMLSelectElement>('select[name="target_game_pid"]')!;
    game.value = '6720';
    game.dispatchEvent(new Event('change'));
    button(root, 'turbo').click();
    await settle();
    expect(calls.find(([c]) => c === 'activate_turbo_boost')![1]).toEqual({ config: { ...config, purge_standby_ram: false, target_game_pid: 6720 } });
    expect(button(root, 'turbo').textContent).toBe('Turbo ausschalten');
    expect(root.textContent).toContain('Turbo AKTIV · Höchstleistung');
    expect(root.textContent).toContain('1 Hintergrund-Apps pausiert');
    expect(root.querySelectorAll('ol[data-role="action-log"] li').length).toBe(1);
    expect(root.querySelector('.turbo-bars')).not.toBeNull();
    // The fixture's turbo set no plan: the panel says why there is none.
    expect(root.textContent).toContain('– (im Turbo ausgeschaltet)');
    // The paused process offers its resume.
    expect(button(root, 'suspend-6010').textContent).toBe('Fortsetzen');
    // Off again: the program drops the highlights, the panel still shows that turbo's result.
    status = { ...idle, summary_message: 'Normalzustand sauber wiederhergestellt — 0 ausstehende Änderungen.', action_log: [...on.action_log, 'Vollständiges Rollback abgeschlossen.'] };
    button(root, 'turbo').click();
    await settle();
    expect(root.textContent).not.toContain('Noch kein Turbo in dieser Sitzung.');
    expect(root.querySelector('[data-role="last-highlights"]')!.textContent).toContain('1 Hintergrund-Apps pausiert');
  });

  it('shows a refused activation and an incomplete rollback as failures', async () => {
    let status = on;
    const read = base(() => status);
    const { root } = mounted((c, a) => {
      if (c === 'deactivate_turbo_boost')
        return (status = { ...on, summary_message: 'Rollback unvollständig — 1 ausstehende Änderungen (erneut „Turbo aus“ versuchen).' });
      return read(c, a as never);
    });
    await settle();
    button(root, 'turbo').click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Rollback unvollständig — 1 ausstehende Änderungen');
    expect(button(root, 'turbo').textContent).toBe('Turbo ausschalten');
    status = idle;
    const refused = mounted((c, a) => (c === 'activate_turbo_boost' ? new InvokeError('Turbo nicht gestartet — Spielprozess: PID #4242 läuft nicht (mehr).', 500) : read(c, a)));
    await settle();
    button(refused.root, 'turbo').click();
    await settle();
    expect(refused.root.querySelector('[role="alert"]')!.textContent).toBe(
      'Turbo nicht eingeschaltet: Turbo nicht gestartet — Spielprozess: PID #4242 läuft nicht (mehr).',
    );
    expect(button(refused.root, 'turbo').textContent).toBe('Turbo einschalten');
  });

  it('trims and pauses single processes and shows a refusal as a failure', async () => {
    const read = base(() => idle);
    const { root, calls } = mounted((c, a) => {
      if (c === 'trim_single_process') return 200 * 2 ** 20;
      if (c === 'toggle_suspend_single_process') return new InvokeError('PID #6720 (OneDrive.exe) gehört zu ZizirurIzudur selbst (Programm, Watchdog oder Fenster) und wird nicht verändert.', 500);
      return read(c, a as never);
    });
    await settle();
    expect(button(root, 'trim-2100').disabled).toBe(true); // protected rows offer nothing
    button(root, 'trim-6010').click();
    await settle();
    expect(calls.find(([c]) => c === 'trim_single_process')![1]).toEqual({ pid: 6010 });
    expect(root.textContent).toContain('chrome.exe: 200');
    button(root, 'suspend-6720').click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Nicht ausgeführt: PID #6720');
  });

  it('asks before VBS goes off and shows a bcdedit failure', async () => {
    const read = base(() => idle);
    const ask = vi.fn(() => false);
    const { root, calls } = mounted((c, a) => {
      if (c === 'toggle_vbs_gaming_boost') return new InvokeError('bcdedit konnte den Hypervisor-Start nicht umstellen (Code 1).', 500);
      if (c === 'toggle_hags_scheduling') return false;
      return read(c, a as never);
    }, ask);
    await settle();
    expect(root.textContent).toContain('schwächt aber den Schutz von Windows');
    button(root, 'vbs-off').click();
    await settle();
    expect(ask).toHaveBeenCalled();
    expect(calls.some(([c]) => c === 'toggle_vbs_gaming_boost')).toBe(false);
    ask.mockReturnValue(true);
    button(root, 'vbs-off').click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Nicht umgeschaltet: bcdedit konnte den Hypervisor-Start nicht umstellen (Code 1).');
    button(root, 'hags-off').click();
    await settle();
    expect(calls.find(([c]) => c === 'toggle_hags_scheduling')![1]).toEqual({ enable: false });
    expect(root.textContent).toContain('wirkt nach dem nächsten Neustart');
  });

  it('shows the watchdog watching, with its history', async () => {
    const { root } = mounted(base(() => idle));
    await settle();
    expect(root.textContent).toContain('wacht');
    expect(root.textContent).toContain('4711');
    expect(root.textContent).toContain('Rollback-Liste leer');
  });

  it('sends only the picked processes that still run, and sorts background apps first', () => {
    expect(liveSelection(null, processes)).toBeNull();
    expect(liveSelection([6010, 9999], processes)).toEqual([6010]);
    expect(liveSelection([9999], processes)).toEqual([]);
    expect(processRows(processes).map((p) => p.pid)).toEqual([6720, 6010, 2100]);
  });

  it('offers the running games first and asks before a voice chat is paused against the option', async () => {
    const game = proc(7300, 'cs2.exe', false, { category: 'Anti-Cheat / MP', protected_reason: 'Geschützt (Counter-Strike 2)', is_game: true, gpu_3d_utilization_pct: 80 });
    const discord = proc(5604, 'Discord.exe', true, { category: 'Chat & Overlay' });
    const list = [proc(2100, 'dwm.exe', false), proc(6010, 'chrome.exe', true), discord, game];
    expect(gameCandidates(list).map((p) => p.name)).toEqual(['cs2.exe', 'chrome.exe', 'Discord.exe']);
    const asked: string[] = [];
    const read = base(() => idle);
    const { root, calls } = mounted(
      (c, a) => {
        if (c === 'get_live_telemetry') return { processes: list };
        if (c === 'toggle_suspend_single_process') return true;
        return read(c, a as never);
      },
      ((q: string) => (asked.push(q), false)) as never,
    );
    await settle();
    expect(root.querySelector<HTMLSelectElement>('select[name="target_game_pid"]')!.options[1].textContent).toBe('cs2.exe (PID 7300)');
    button(root, 'suspend-5604').click();
    await settle();
    expect(asked).toEqual(['„Voice-Chat nie pausieren“ ist angehakt, und Discord.exe ist ein Voice-Chat: ein laufendes Gespräch bricht ab. Trotzdem pausieren?']);
    expect(calls.some(([c]) => c === 'toggle_suspend_single_process')).toBe(false);
    button(root, 'suspend-6010').click();
    await settle();
    expect(asked.length).toBe(1);
    expect(calls.some(([c]) => c === 'toggle_suspend_single_process')).toBe(true);
  });

  it('counts the grace time down every second between two reads of the watcher', async () => {
    vi.useFakeTimers();
    try {
      let clock = 0;
      const read = base(() => idle);
      const invoke = vi.fn(async (c: string, a: Record<string, unknown> = {}) =>
        c === 'get_game_watcher_status' ? { enabled: true, active_game_name: 'cs2.exe', active_game_pid: 7300, auto_boosted: true, grace_remaining_secs: 6, sessions_triggered: 1, status_note: '', session_hints: [], session_hints_game: null } : read(c, a),
      );
      const screen = createTurboScreen({ invoke: invoke as never, refreshMs: 60000, now: () => clock });
      const root = document.createElement('div');
      screen.mount(root);
      await vi.advanceTimersByTimeAsync(10);
      const badge = () => root.querySelector('[data-phase="grace"]')!.textContent;
      expect(badge()).toContain('Rollback in 6 s');
      for (const left of [5, 4, 3]) {
        clock += 1000;
        await vi.advanceTimersByTimeAsync(1000);
        expect(badge()).toContain(`Rollback in ${left} s`);
      }
      screen.unmount!();
    } finally {
      vi.useRealTimers();
    }
  });
});
