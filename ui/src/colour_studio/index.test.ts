import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { createColourStudioScreen, isFailureLine } from './index';
import { neutralProfile, type ColorStudioStatus, type DisplayClarityStatus } from './model';

const monitors = [
  { device_name: '\\\\.\\DISPLAY1', friendly_label: 'Display 1 · Primär (2560×1440)', is_primary: true, width: 2560, height: 1440, lut_supported: true },
];

function studio(over: Partial<ColorStudioStatus> = {}): ColorStudioStatus {
  return {
    profiles: [{ ...neutralProfile('cs', 'CS2 hell'), game_exe: 'cs2.exe', game_label: 'Counter-Strike 2' }],
    active_profile_id: 'cs',
    auto_switch_enabled: true,
    reset_on_exit: true,
    auto_switched_for_game: null,
    nvapi_vibrance_available: true,
    matrix_5x5_available: false,
    current_nv_vibrance: 50,
    default_nv_vibrance: 50,
    gamma_lut_supported: true,
    monitors,
    status_message: 'NVAPI OK · 5×5 GPU Matrix — · 16-Bit LUT OK',
    ...over,
  };
}

const clarity: DisplayClarityStatus = {
  config: { enabled: false, shadow_lift: 0.25, contrast: 1.08, brightness: 1, warm_eye_care: 0, flashbang_shield: false, flash_threshold: 228, target_monitor: 'PRIMARY' },
  gamma_lut_supported: true,
  monitors,
  applied_monitors: [],
  flash_shield_running: false,
  flash_dim_currently_active: false,
  last_screen_luma: 0,
  flash_events_blocked: 0,
  status_message: 'Hardware-Display-LUT bereit (0,00 ms FPS-Verlust, 0 % Injection).',
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createColourStudioScreen({ invoke: invoke as never, newId: () => 'new-id', confirm: () => true });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('colour studio screen', () => {
  it('shows the outputs, the profiles, the chart and the clarity status', async () => {
    const { root } = mounted(vi.fn(async (c: string) => (c === 'get_display_clarity_status' ? clarity : studio())));
    await settle();
    const text = root.textContent!;
    expect(text).toContain('NVAPI OK · 5×5 GPU Matrix — · 16-Bit LUT OK');
    expect(text).toContain('CS2 hell');
    expect(text).toContain('Counter-Strike 2');
    expect(text).toContain('Hardware-Display-LUT bereit');
    expect(root.querySelectorAll('svg.ramp-chart polyline').length).toBe(4);
    expect(root.querySelector('li[data-profile="cs"] .badge')!.textContent).toBe('aktiv');
  });

  it('sends the edited profile and shows a failed apply as a failure', async () => {
    const calls: [string, unknown][] = [];
    const invoke = vi.fn(async (c: string, a?: unknown) => {
      calls.push([c, a]);
      if (c === 'get_display_clarity_status') return clarity;
      if (c === 'save_color_profile')
        return studio({ status_message: 'Farbprofil „CS2 hell“ nicht angewendet — Gamma fehlgeschlagen.' });
      return studio();
    });
    const { root } = mounted(invoke);
    await settle();
    const gamma = root.querySelector<HTMLInputElement>('input[name="hardware_gamma"]')!;
    gamma.value = '1.4';
    gamma.dispatchEvent(new Event('input'));
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Speichern und anwenden')!.click();
    await settle();
    const [command, args] = calls.at(-1)!;
    expect(command).toBe('save_color_profile');
    expect(args).toMatchObject({ applyNow: true, profile: { id: 'cs', hardware_gamma: 1.4 } });
    const line = root.querySelector('.status')!;
    expect(line.getAttribute('role')).toBe('alert');
    expect(line.textContent).toContain('nicht angewendet');
  });

  it('reports an error of a command', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'apply_color_profile') throw new InvokeError("Farb-Profil 'cs' nicht gefunden.", 400);
      return c === 'get_display_clarity_status' ? clarity : studio();
    });
    const { root } = mounted(invoke);
    await settle();
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Anwenden')!.click();
    await settle();
    expect(root.querySelector('.status.error')!.textContent).toContain("Farb-Profil 'cs' nicht gefunden.");
  });

  it('tells failure lines from state lines', () => {
    expect(isFailureLine('LIVE: „a“ · VIB 50% · SAT 100% · γ 1.00 · EQ 0% · Matrix fehlgeschlagen')).toBe(true);
    expect(isFailureLine('NEUTRAL · Desktop-Standard wiederhergestellt.')).toBe(false);
  });
});
