import { describe, expect, it, vi } from 'vitest';
import { createFrameGenScreen, type GpuFrameGenStatus } from './framegen';
import { InvokeError } from './ipc';

const config = {
  enabled: false,
  frame_gen_2x: true,
  frame_gen_multiplier: 2,
  upscale_active_window: false,
  sharpness: 0.45,
  vibrance: 0.18,
  shadow_lift: 0.15,
  show_fps_hud: true,
  target_output_index: 0,
  hud_corner: 0,
  hud_scale: 1,
  hud_show_game_fps: true,
  pause_when_not_needed: true,
};

const idle: GpuFrameGenStatus = {
  running: false,
  config,
  captured_game_fps: 0,
  output_display_fps: 0,
  gpu_shader_ms: 0,
  active_resolution: '—',
  status_message: 'Bereit.',
  last_error: null,
  fg_state: 'waiting',
  monitor_hz: 0,
  generate_below_fps: 0,
  vsync_suspect: false,
};

const generating: GpuFrameGenStatus = {
  ...idle,
  running: true,
  config: { ...config, enabled: true },
  captured_game_fps: 48.2,
  output_display_fps: 96.4,
  gpu_shader_ms: 1.37,
  active_resolution: '2560×1440 → 2560×1440',
  status_message: '2×: 48 → 96 FPS (144 Hz · 2560×1440 → 2560×1440 · 1.37 ms GPU)',
  fg_state: 'generating',
  monitor_hz: 144,
  generate_below_fps: 99,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createFrameGenScreen({ invoke: invoke as never, intervalMs: 60_000 });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('frame generation screen', () => {
  it('starts with the settings as set and shows the rates with the reason', async () => {
    const invoke = vi.fn(async (c: string) => (c === 'update_gpu_framegen' ? generating : idle));
    const { root, screen } = mounted(invoke);
    await settle();
    expect(root.textContent).toContain('Aus');
    const box = root.querySelector<HTMLInputElement>('input[name="upscale_active_window"]')!;
    box.checked = true;
    box.dispatchEvent(new Event('change'));
    root.querySelector<HTMLButtonElement>('button[data-action="start"]')!.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('update_gpu_framegen', { config: { ...config, upscale_active_window: true, enabled: true } });
    const body = root.textContent!;
    expect(body).toContain('Erzeugt Zwischenbilder');
    expect(body).toContain('2×: 48 → 96 FPS');
    expect(root.querySelector('[data-rate="output"] .fg-bar-value')!.textContent).toBe('96 FPS');
    expect(root.querySelector('button[data-action="start"]')!.textContent).toBe('Übernehmen');
    screen.unmount?.();
  });

  it('says why it holds back and shows a worker error as a failure', async () => {
    const paused = { ...generating, fg_state: 'paused', captured_game_fps: 180 };
    const { root, screen } = mounted(vi.fn(async () => paused));
    await settle();
    expect(root.textContent).toContain('über 109 FPS');
    screen.unmount?.();
    const failed = { ...idle, last_error: 'Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.', status_message: 'GPU Frame-Gen gestoppt: Kein DXGI-Monitor-Output für GPU Frame-Gen gefunden.' };
    const second = mounted(vi.fn(async () => failed));
    await settle();
    const alert = second.root.querySelector('[role="alert"]')!;
    expect(alert.textContent).toContain('Letzter Fehler: Kein DXGI-Monitor-Output');
    second.screen.unmount?.();
  });

  it('shows a refused command as a failure and keeps the state', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'stop_gpu_framegen') throw new InvokeError('Verbindung verloren', 500);
      return generating;
    });
    const { root, screen } = mounted(invoke);
    await settle();
    root.querySelector<HTMLButtonElement>('button[data-action="stop"]')!.click();
    await settle();
    expect(root.querySelector('[role="alert"]')!.textContent).toBe('Nicht umgeschaltet: Verbindung verloren');
    expect(root.textContent).toContain('Läuft');
    screen.unmount?.();
  });
});
