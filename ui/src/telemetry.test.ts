import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChartData } from './chart';
import { InvokeError } from './ipc';
import { chartSample, createTelemetryScreen, turboContent } from './telemetry';
import type { BoostStatus, LiveMonitorSnapshot } from './types';
import { idleBoostStatus } from './test_fixtures';

const adapter = {
  index: 0,
  name: 'NVIDIA GeForce RTX 4070',
  vendor: 'NVIDIA',
  vendor_id: 4318,
  device_id: 10118,
  luid_key: '0x00000000_0x0000D2F5',
  dedicated_vram_bytes: 12878610432,
  shared_system_bytes: 17179869184,
  is_integrated: false,
  is_primary_discrete: true,
  ai_capabilities: '4th-Gen Tensor Cores (FP8/FP16) + DirectML',
  current_usage_bytes: 7025459200,
  budget_bytes: 12058624000,
  non_local_usage_bytes: 805306368,
  non_local_budget_bytes: 16106127360,
};

function snapshot(second: number, measured: boolean): LiveMonitorSnapshot {
  return {
    timestamp_iso: `2026-12-21T16:02:${String(second).padStart(2, '0')}.564780776+00:00`,
    primary_gpu_name: adapter.name,
    primary_gpu_luid: adapter.luid_key,
    gpu_vram_total_bytes: 12878610432,
    gpu_vram_used_bytes: 6439305216,
    gpu_vram_budget_bytes: 12058624000,
    gpu_vram_pressure_level: 'Elevated',
    gpu_adapters_live: [adapter],
    system_ram_total_bytes: 34359738368,
    system_ram_used_bytes: 13958643712,
    system_ram_load_percent: 41,
    reclaimable_vram_bytes: 874512384,
    reclaimable_ram_bytes: 1740636160,
    reclaimable_process_count: 4,
    total_tracked_process_vram_bytes: 7056916480,
    foreground_fullscreen_detected: true,
    foreground_process_name: 'cs2.exe',
    anticheat_status: {
      active_detections: ['Counter-Strike 2'],
      multiplayer_guard_active: true,
      singleplayer_asset_module_allowed: false,
      mode_label: 'Anti-Cheat-Spiel erkannt (Counter-Strike 2): nur Energie-Einstellungen aktiv',
    },
    fps_metrics: {
      etw_active: measured,
      is_elevated_admin: true,
      target_process_name: measured ? 'cs2.exe' : null,
      target_pid: measured ? 7300 : null,
      avg_fps: measured ? 240.4 : 0,
      one_percent_low_fps: measured ? 150 : 0,
      frame_time_ms: measured ? 4.16 : 0,
      presentation_mode: 'DXGI Present (ETW Live)',
      gpu_3d_busy_pct: 91,
      display_refresh_hz: 165,
      recent_frame_times_ms: measured ? [4.1, null, 4.2] : [],
      status_note: 'Live DXGI-ETW Present-Stream aktiv (0 % Injection).',
    },
    processes: [
      {
        pid: 7300,
        name: 'cs2.exe',
        exe_path: null,
        category: 'Anti-Cheat / MP',
        dedicated_vram_bytes: 5609881600,
        shared_vram_bytes: 251658240,
        ram_working_set_bytes: 0,
        gpu_3d_utilization_pct: 91,
        gpu_adapter_name: adapter.name,
        gpu_luid: adapter.luid_key,
        reclaimable: false,
        is_suspended: false,
        is_pinned_bg: false,
        protected_reason: 'Geschützt (Counter-Strike 2)',
      },
      {
        pid: 6010,
        name: 'chrome.exe',
        exe_path: 'C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe',
        category: 'Browser',
        dedicated_vram_bytes: 398458880,
        shared_vram_bytes: 157286400,
        ram_working_set_bytes: 639631360,
        gpu_3d_utilization_pct: null,
        gpu_adapter_name: adapter.name,
        gpu_luid: adapter.luid_key,
        reclaimable: true,
        is_suspended: true,
        is_pinned_bg: true,
        protected_reason: null,
      },
    ],
  };
}

const idleBoost: BoostStatus = idleBoostStatus;

class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
}

function setup(answer: (command: string, n: number) => unknown) {
  const counts = new Map<string, number>();
  const invoke = vi.fn(async (command: string) => {
    const n = (counts.get(command) ?? 0) + 1;
    counts.set(command, n);
    const r = answer(command, n);
    if (r instanceof Error) throw r;
    return r;
  });
  const charts: ChartData[] = [];
  const chart = { update: (d: ChartData) => charts.push(d), destroy: vi.fn() };
  const screen = createTelemetryScreen({
    invoke: invoke as never,
    createChart: () => chart,
    doc: new FakeDocument() as unknown as Document,
  });
  const root = document.createElement('div');
  return { invoke, counts, charts, chart, screen, root };
}

const text = (root: HTMLElement, selector: string) =>
  [...root.querySelectorAll(selector)].map((e) => e.textContent?.trim());

describe('telemetry screen', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the game in front with its frame rate, the GPU and the process rows', async () => {
    const { screen, root } = setup((c) => (c === 'get_live_telemetry' ? snapshot(1, true) : idleBoost));
    screen.mount(root);
    await vi.advanceTimersByTimeAsync(0);
    const game = root.querySelectorAll('.card')[2];
    expect(game.querySelector('.headline')!.textContent).toBe('cs2.exe · PID 7300');
    expect(game.textContent).toContain('240');
    expect(game.textContent).toContain('4,16 ms');
    expect(root.querySelector('.card .headline')!.textContent).toBe('NVIDIA GeForce RTX 4070');
    expect(root.textContent).toContain('Erhöht');
    const rows = [...root.querySelectorAll('tr[data-pid]')];
    expect(rows.map((r) => r.getAttribute('data-pid'))).toEqual(['7300', '6010']);
    // A protected process has no path and no readable working set.
    expect(rows[0].querySelector('span[title]')).toBeNull();
    expect(rows[0].children[5].textContent).toBe('–');
    expect(rows[0].textContent).toContain('Geschützt (Counter-Strike 2)');
    expect(rows[1].querySelector('span[title]')!.getAttribute('title')).toContain('chrome.exe');
    expect(text(rows[1] as HTMLElement, '.badge')).toEqual(['Angehalten', 'Hintergrund-Kerne', 'Freigebbar']);
    expect(rows[1].children[6].textContent).toBe('–');
    expect(root.textContent).toContain('Bereit — 1-Klick-Turbo-Boost nicht aktiv.');
    expect(root.textContent).toContain('15,625 ms');
    screen.unmount!();
  });

  it('says so when no frame rate is measured and charts no frame rate then', async () => {
    const { screen, root, charts } = setup((c) => (c === 'get_live_telemetry' ? snapshot(1, false) : idleBoost));
    screen.mount(root);
    await vi.advanceTimersByTimeAsync(0);
    const game = root.querySelectorAll('.card')[2];
    expect(game.querySelector('.headline')!.textContent).toBe('cs2.exe');
    expect(game.textContent).toContain('keine Messung');
    const [, gpu3d, vram, ram, fps] = charts.at(-1)!;
    expect([gpu3d, vram, ram, fps]).toEqual([[91], [50], [41], [null]]);
    expect(chartSample(snapshot(1, true)).fps).toBe(240.4);
    screen.unmount!();
  });

  it('polls once a second while open, stops when left, and shows a failed read without losing the figures', async () => {
    const { screen, root, counts, chart, charts } = setup((c, n) => {
      if (c !== 'get_live_telemetry') return new InvokeError('Command get_boost_status not found', 500);
      return n === 3 ? new InvokeError('Zeitüberschreitung bei get_live_telemetry', 0) : snapshot(n, false);
    });
    screen.mount(root);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(counts.get('get_live_telemetry')).toBe(3);
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Zeitüberschreitung bei get_live_telemetry');
    expect(root.querySelector('.card .headline')!.textContent).toBe('NVIDIA GeForce RTX 4070');
    expect(root.textContent).toContain('Turbo-Status nicht lesbar: Command get_boost_status not found');
    // Two snapshots one second apart, both in the chart.
    expect(charts.at(-1)![0].length).toBe(2);
    screen.unmount!();
    expect(chart.destroy).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(5000);
    expect(counts.get('get_live_telemetry')).toBe(3);
  });

  it('switches the FPS measuring and shows a start that failed', async () => {
    let running = false;
    const { screen, root, invoke } = setup((c) => {
      if (c === 'set_fps_etw_monitoring') return new InvokeError('Die FPS-Messung braucht Administratorrechte: ZizirurIzudur als Administrator starten.', 500);
      return c === 'get_live_telemetry' ? snapshot(1, running) : idleBoost;
    });
    screen.mount(root);
    await vi.advanceTimersByTimeAsync(0);
    const button = () => root.querySelector<HTMLButtonElement>('button[data-action="fps-trace"]')!;
    expect(button().textContent).toBe('FPS-Messung starten');
    button().click();
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke).toHaveBeenCalledWith('set_fps_etw_monitoring', { enabled: true });
    expect(root.querySelector('.card [role="alert"]')!.textContent).toBe(
      'Die FPS-Messung wurde nicht gestartet: Die FPS-Messung braucht Administratorrechte: ZizirurIzudur als Administrator starten.',
    );
    running = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(button().textContent).toBe('FPS-Messung beenden');
    screen.unmount!();
  });

  it('names the one GPU once above the process table, and gives each row its GPU when there are several', async () => {
    const two = snapshot(1, true);
    two.processes[1] = { ...two.processes[1], gpu_adapter_name: 'AMD Radeon(TM) Graphics' };
    for (const [s, gpuColumn] of [
      [snapshot(1, true), false],
      [two, true],
    ] as const) {
      const { screen, root } = setup((c) => (c === 'get_live_telemetry' ? s : idleBoost));
      screen.mount(root);
      await vi.advanceTimersByTimeAsync(0);
      const processHeads = [...root.querySelectorAll('tr[data-pid]')][0].closest('table')!.querySelectorAll('th');
      expect([...processHeads].some((th) => th.textContent === 'GPU')).toBe(gpuColumn);
      expect(root.querySelector('.on-gpu')?.textContent ?? null).toBe(gpuColumn ? null : 'alle auf NVIDIA GeForce RTX 4070');
      screen.unmount!();
    }
  });

  it('keeps the minute of history for the chart when the screen is opened again', async () => {
    let second = 0;
    const { screen, root, charts } = setup((c) => (c === 'get_live_telemetry' ? snapshot(++second, false) : idleBoost));
    screen.mount(root);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2000);
    screen.unmount!();
    screen.mount(root);
    // The chart drawn at mount already holds the three earlier samples.
    expect(charts.at(-1)![0].length).toBe(3);
    await vi.advanceTimersByTimeAsync(0);
    expect(charts.at(-1)![0].length).toBe(4);
    screen.unmount!();
  });

  it('lists what an active turbo changed', () => {
    const el = turboContent({
      ...idleBoost,
      active: true,
      activated_at_iso: '2026-12-21T16:02:48+00:00',
      trimmed_process_count: 3,
      suspended_pids: [96, 1500],
      pinned_bg_pids: [],
      pinned_game_pid: 7300,
      timer_resolution_ms: 0.5,
      power_plan_before_label: 'Ausbalanciert',
      active_power_plan_label: 'Ultimative Leistung',
      boost_highlights: ['3 Prozesse getrimmt'],
      action_log: ['Timer 0,5 ms'],
      summary_message: 'Turbo aktiv',
    });
    expect(el.textContent).toContain('Aktiv');
    expect(el.textContent).toContain('96, 1500');
    expect(el.textContent).toContain('Ausbalanciert → Ultimative Leistung');
    expect(el.textContent).toContain('0,5 ms');
    expect(el.querySelector('.highlights')!.textContent).toBe('3 Prozesse getrimmt');
    expect(el.querySelector('details')).not.toBeNull();
    expect(el.textContent).toMatch(/Auf Hintergrund-Kerne gelegt\s*keine/);
  });
});
