import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBenchmarkScreen, newFrames } from './benchmark';
import { InvokeError } from './ipc';
import type { BenchmarkComparison, BenchmarkPhaseSample, LiveMonitorSnapshot } from './types';

function sample(label: string, fps: number): BenchmarkPhaseSample {
  return {
    phase_label: label,
    game_name: fps > 0 ? 'cs2.exe' : null,
    duration_secs: 3.01,
    sample_count: 3,
    avg_vram_used_bytes: 7025459200,
    avg_reclaimable_vram_bytes: 0,
    avg_ram_used_bytes: 13958643712,
    avg_gpu_3d_pct: 91,
    avg_fps: fps,
    one_percent_low_fps: fps / 2,
    avg_frame_time_ms: fps > 0 ? 1000 / fps : 0,
    timer_resolution_ms: 1,
    avg_gpu_clock_mhz: 2715,
    avg_vram_clock_mhz: 10501,
    gpu_power_limit_w: 200,
    avg_framegen_output_fps: 0,
    boost_active: false,
    captured_at_iso: '2026-12-21T23:57:54.000000000+00:00',
  };
}

function comparison(baseline: BenchmarkPhaseSample | null, boosted: BenchmarkPhaseSample | null): BenchmarkComparison {
  return {
    baseline,
    boosted,
    ram_freed_mb: 0,
    vram_delta_mb: 0,
    timer_delta_ms: 0,
    fps_delta_pct: baseline && boosted ? 12.1 : null,
    low1_delta_pct: null,
    gpu_clock_delta_mhz: 0,
    vram_clock_delta_mhz: 0,
    gpu_power_delta_w: 0,
    recording_active: false,
    recording_phase: null,
    recording_progress_pct: 0,
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('benchmark screen', () => {
  beforeEach(() => vi.useRealTimers());
  afterEach(() => vi.restoreAllMocks());

  function setup(reply: (command: string, args: Record<string, unknown>) => unknown, confirm = (_q: string) => true) {
    const calls: [string, Record<string, unknown>][] = [];
    const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      const r = reply(command, args);
      if (r instanceof Error) throw r;
      return r;
    }) as never;
    const screen = createBenchmarkScreen({ invoke, confirm });
    const root = document.createElement('div');
    screen.mount(root);
    return { screen, root, calls };
  }

  it('records the baseline with the chosen length, then allows the turbo recording', async () => {
    let stored = comparison(null, null);
    const { root, calls } = setup((c, a) => {
      if (c === 'record_benchmark_phase') return (stored = comparison(sample(a.phase as string, 132), null));
      if (c === 'get_benchmark_comparison') return stored;
      if (c === 'get_boost_status') return { active: false };
      return null;
    });
    await flush();
    const boosted = () => root.querySelector<HTMLButtonElement>('button[data-action="boosted"]')!;
    expect(boosted().disabled).toBe(true);
    expect(root.textContent).toContain('Turbo-Boost aus');
    const duration = root.querySelector<HTMLInputElement>('input[name="duration"]')!;
    duration.value = '90';
    duration.dispatchEvent(new Event('change'));
    expect(duration.value).toBe('60');
    root.querySelector<HTMLButtonElement>('button[data-action="baseline"]')!.click();
    await flush();
    await flush();
    await flush();
    const record = calls.find(([c]) => c === 'record_benchmark_phase')!;
    expect(record[1]).toEqual({ phase: 'baseline', durationSecs: 60 });
    expect(calls.filter(([c]) => c === 'play_benchmark_cue').map(([, a]) => a.kind)).toEqual(['start', 'done']);
    expect(root.textContent).toContain('Basismessung aufgenommen.');
    expect(boosted().disabled).toBe(false);
  });

  it('switches the real turbo with the saved options between the recordings', async () => {
    const config = { trim_working_sets: true, gpu_boost_profile: 'off' };
    let active = false;
    const { root, calls } = setup((c) => {
      if (c === 'get_benchmark_comparison') return comparison(null, null);
      if (c === 'get_boost_status') return { active };
      if (c === 'get_app_settings') return { boost_config: config };
      if (c === 'activate_turbo_boost') return { active: (active = true), summary_message: 'Turbo AKTIV' };
      if (c === 'deactivate_turbo_boost') return new InvokeError('Rollback-Journal nicht beschreibbar', 500);
      return null;
    });
    await flush();
    const turbo = () => root.querySelector<HTMLButtonElement>('button[data-action="turbo"]')!;
    expect(turbo().textContent).toBe('Turbo-Boost einschalten');
    turbo().click();
    await flush();
    await flush();
    expect(calls.find(([c]) => c === 'activate_turbo_boost')![1]).toEqual({ config });
    expect(root.textContent).toContain('Turbo-Boost aktiv');
    turbo().click();
    await flush();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Turbo nicht umgeschaltet: Rollback-Journal nicht beschreibbar');
    expect(turbo().textContent).toBe('Turbo-Boost ausschalten');
  });

  it('pauses the game watcher while a phase records and asks before a baseline with the turbo on', async () => {
    let active = true;
    const questions: string[] = [];
    const answers = [false, true];
    const { root, calls } = setup((c, a) => {
      if (c === 'record_benchmark_phase') return comparison(sample(a.phase as string, 132), null);
      if (c === 'get_benchmark_comparison') return comparison(null, null);
      if (c === 'get_boost_status') return { active };
      if (c === 'deactivate_turbo_boost') return { active: (active = false), summary_message: '' };
      return null;
    }, (q) => (questions.push(q), answers.shift()!));
    await flush();
    const settle = async () => {
      for (let i = 0; i < 8; i++) await flush();
    };
    const baseline = () => root.querySelector<HTMLButtonElement>('button[data-action="baseline"]')!;
    baseline().click();
    await settle();
    expect(questions).toEqual(['Turbo ist an — die Basismessung wäre verfälscht. Turbo jetzt ausschalten und dann messen?']);
    expect(calls.some(([c]) => c === 'record_benchmark_phase' || c === 'deactivate_turbo_boost')).toBe(false);
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Keine Messung aufgenommen.');
    baseline().click();
    await settle();
    const order = calls
      .map(([c, a]) => (c === 'set_game_watcher_benchmark_pause' ? `pause:${a.paused}` : c))
      .filter((c) => /pause|deactivate|record_benchmark/.test(c));
    expect(order).toEqual(['pause:true', 'pause:false', 'pause:true', 'deactivate_turbo_boost', 'record_benchmark_phase', 'pause:false']);
    expect(root.textContent).toContain('Basismessung aufgenommen.');
  });

  it('shows a failed recording and a failed save as failures', async () => {
    const { root } = setup((c) => {
      if (c === 'record_benchmark_phase') return new InvokeError('Es läuft bereits eine Benchmark-Aufzeichnung.', 500);
      if (c === 'get_benchmark_comparison') return comparison(sample('baseline', 0), null);
      if (c === 'get_boost_status') return new InvokeError('Command get_boost_status not found', 500);
      if (c === 'save_benchmark_png') return new InvokeError('Sicherheitsprüfung fehlgeschlagen: Keine gültige PNG-Datei.', 500);
      return null;
    });
    await flush();
    expect(root.textContent).toContain('Turbo-Status nicht lesbar');
    root.querySelector<HTMLButtonElement>('button[data-action="baseline"]')!.click();
    await flush();
    await flush();
    await flush();
    const alert = root.querySelector('[role="alert"]')!;
    expect(alert.textContent).toBe('Die Messung ist fehlgeschlagen: Es läuft bereits eine Benchmark-Aufzeichnung.');
    root.querySelector<HTMLButtonElement>('button[data-action="save"]')!.click();
    await flush();
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('Das Bild wurde nicht gespeichert');
  });

  it('takes only the frames a snapshot can have that the previous one had not', () => {
    const s = {
      fps_metrics: { target_pid: 7300, avg_fps: 10, recent_frame_times_ms: Array.from({ length: 48 }, (_, i) => i) },
    } as unknown as LiveMonitorSnapshot;
    expect(newFrames(s, 1)).toEqual([38, 39, 40, 41, 42, 43, 44, 45, 46, 47]);
    expect(newFrames(s, 30).length).toBe(48);
    expect(newFrames({ fps_metrics: { ...s.fps_metrics, target_pid: null } } as unknown as LiveMonitorSnapshot, 1)).toEqual([]);
  });
});
