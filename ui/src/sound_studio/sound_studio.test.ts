import { afterEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n';
import { InvokeError } from '../ipc';
import type { SoundStudioStatus } from './model';
import { createSoundStudioScreen } from './sound_studio';

function studio(over: Partial<SoundStudioStatus> = {}): SoundStudioStatus {
  return {
    active_mode: 'normal',
    devices: [
      {
        id: '{a}',
        name: 'Kopfhörer (USB Audio)',
        endpoint_label: 'USB Audio',
        is_default: true,
        loudness_eq_enabled: false,
        release_time: 4,
        headphone_virtualization: false,
        virtual_surround: false,
        using_microsoft_sysfx: false,
        eq_apo_hooked: false,
        enhancements_enabled: true,
        has_backup: false,
        vendor_apo_label: 'Standard Windows Audio',
      },
    ],
    selected_device_id: '{a}',
    wmalfx_dll_available: true,
    ducking_disabled: false,
    audiodg_boosted: false,
    audiodg_pid: null,
    eq_apo_installed: true,
    eq_apo_config_dir: 'C:\\Program Files\\EqualizerAPO\\config',
    eq_enabled: true,
    active_profile_id: 'preset_spatial_3d',
    auto_switch_enabled: true,
    auto_switched_for_game: null,
    profiles: [
      { id: 'preset_spatial_3d', name: '3D Ortung Pro', game_exe: 'cs2.exe', game_label: 'CS2', preamp_db: -3.5, bands_db: [-6, -5, -3, -1.5, 1, 3, 5.5, 7.5, 6.5, 4] },
      { id: 'preset_flat_studio', name: 'Normal / Studio Neutral', game_exe: null, game_label: 'Musik', preamp_db: 0, bands_db: Array(10).fill(0) },
    ],
    game_audio_configs: [
      { game_id: 'rust', game_name: 'Rust', detected: true, config_path: 'C:\\Steam\\client.cfg', optimized: false, has_backup: false, summary_de: 'Pro Stereo', summary_en: 'Pro stereo' },
    ],
    is_elevated_admin: true,
    status_message: 'Sound & Footstep Studio bereit.',
    ...over,
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createSoundStudioScreen({ invoke: invoke as never, confirm: () => true });
  const root = document.createElement('div');
  screen.mount(root);
  return root;
}

describe('sound studio screen', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('shows the status message in English when English is chosen', async () => {
    setCurrentLanguage('en');
    const root = mounted(vi.fn(async () => studio({ status_message_en: 'Sound & Footstep Studio ready.' })));
    await settle();
    expect(root.textContent).toContain('Sound & Footstep Studio ready.');
    expect(root.textContent).not.toContain('bereit');
  });

  it('shows the device, the equaliser chart and the games', async () => {
    const root = mounted(vi.fn(async () => studio()));
    await settle();
    const text = root.textContent!;
    expect(text).toContain('Sound & Footstep Studio bereit.');
    expect(text).toContain('Standard Windows Audio');
    expect(text).toContain('Rust');
    expect(root.querySelectorAll('svg.eq-chart polyline').length).toBe(1);
    expect(root.querySelectorAll('svg.eq-chart circle').length).toBe(10);
    expect(root.querySelector('li[data-profile="preset_spatial_3d"] .badge')!.textContent).toBe('aktiv');
  });

  it('applies a mode on the shown device and shows a failure as a failure', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'apply_sound_mode') throw new InvokeError('WMALFXGFXDSP.dll fehlt in C:\\Windows\\System32.', 500);
      return studio();
    });
    const root = mounted(invoke);
    await settle();
    (root.querySelector('button[data-mode="extreme_steps"]') as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(invoke).toHaveBeenCalledWith('apply_sound_mode', { deviceId: '{a}', mode: 'extreme_steps' });
    expect(root.querySelector('[role="alert"]')!.textContent).toContain('WMALFXGFXDSP.dll fehlt');
  });

  it('saves the edited profile as a new one', async () => {
    const invoke = vi.fn(async () => studio());
    const root = mounted(invoke);
    await settle();
    const name = root.querySelector('input[aria-label="Name"]') as HTMLInputElement;
    name.value = 'Mein Profil';
    name.dispatchEvent(new Event('input'));
    const saveNew = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Als neues Profil')!;
    saveNew.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('save_sound_eq_profile', {
      profile: expect.objectContaining({ id: '__new__', name: 'Mein Profil', game_exe: 'cs2.exe' }),
    });
  });
});
