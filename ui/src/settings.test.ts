import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import { createSettingsScreen } from './settings';
import type { AppSettings } from './types';

const stored: AppSettings = {
  boost_config: {
    trim_working_sets: true,
    pin_bg_to_offload_cores: true,
    suspend_selected_hogs: false,
    enable_low_latency_timer: true,
    exclude_voice_apps: true,
    custom_suspend_pids: [4242],
    target_game_pid: null,
    enable_ultimate_power_plan: true,
    purge_standby_ram: true,
    gpu_boost_profile: 'safe',
  },
  display_clarity: {
    enabled: false,
    shadow_lift: 0.25,
    contrast: 1.08,
    brightness: 1,
    warm_eye_care: 0,
    flashbang_shield: false,
    flash_threshold: 228,
    target_monitor: 'PRIMARY',
  },
  auto_restore_on_exit: true,
  expert_mode: false,
  language: 'de',
  theme: 'neon',
  minimize_to_tray: true,
  auto_game_trigger: { enabled: true, auto_apply_display_clarity: false, grace_period_secs: 6 },
  onboarding_completed: true,
};

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('settings screen', () => {
  it('saves the whole record with only the changed fields different', async () => {
    const invoke = vi.fn(async (command: string) => (command === 'get_app_settings' ? structuredClone(stored) : null));
    const root = document.createElement('div');
    createSettingsScreen(invoke as never).mount(root);
    await settle();
    const expert = root.querySelector<HTMLInputElement>('input[name="expert_mode"]')!;
    expert.checked = true;
    root.querySelector<HTMLInputElement>('input[name="grace_period_secs"]')!.value = '12';
    root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(invoke).toHaveBeenLastCalledWith('save_app_settings', {
      settings: { ...stored, expert_mode: true, auto_game_trigger: { ...stored.auto_game_trigger, grace_period_secs: 12 } },
    });
    expect(root.querySelector('.status')!.textContent).toBe('Einstellungen gespeichert.');
  });

  it('says why the settings cannot be read', async () => {
    const invoke = vi.fn(async () => {
      throw new InvokeError('Command get_app_settings not found', 500);
    });
    const root = document.createElement('div');
    createSettingsScreen(invoke as never).mount(root);
    await settle();
    expect(root.textContent).toContain(
      'Die Einstellungen können nicht geladen werden: Command get_app_settings not found',
    );
    expect(root.querySelector('form')).toBeNull();
  });
});
