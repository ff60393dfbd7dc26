import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentLanguage, setCurrentLanguage } from '../i18n';
import { InvokeError } from '../ipc';
import { createSettingsScreen, loadAppearance } from './settings';
import { UpdateWatcher } from '../update';
import type { AppSettings } from '../types';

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
  afterEach(() => setCurrentLanguage('de'));

  // The program as the screen meets it: it stores what is saved and answers with it.
  function program(initial: AppSettings = stored) {
    let held = structuredClone(initial);
    const invoke = vi.fn(async (command: string, args?: { settings: AppSettings }) => {
      if (command === 'get_app_settings') return structuredClone(held);
      if (command === 'save_app_settings') held = structuredClone(args!.settings);
      return null;
    });
    return { invoke, held: () => held };
  }

  function mount(invoke: unknown, updater: UpdateWatcher | null = null) {
    const root = document.createElement('div');
    const screen = createSettingsScreen({ invoke: invoke as never, updater: () => updater });
    screen.mount(root);
    const input = (name: string) => root.querySelector<HTMLInputElement>(`[name="${name}"]`)!;
    const submit = () => root.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    const status = () => root.querySelector('.actions .status')!.textContent;
    return { root, screen, input, submit, status };
  }

  it('shows a setting that nothing reads yet disabled, with the reason, and keeps its value', async () => {
    const { invoke } = program({ ...stored, expert_mode: true });
    const { root, input } = mount(invoke);
    await settle();
    expect(input('expert_mode').disabled).toBe(true);
    expect(input('expert_mode').checked).toBe(true);
    expect(root.querySelector('.unused-reason')!.textContent).toContain('noch ohne Wirkung');
    // Display clarity at a game's start is done by the game watcher: it stays a live switch.
    expect(input('trigger_display_clarity').disabled).toBe(false);
  });

  it('saves the whole record with only the changed fields different and names what was stored', async () => {
    const { invoke, held } = program();
    const { screen, input, submit, status } = mount(invoke);
    await settle();
    expect(screen.hasUnsavedChanges!()).toBe(false);
    input('expert_mode').checked = true;
    input('grace_period_secs').value = '12';
    input('grace_period_secs').dispatchEvent(new Event('input', { bubbles: true }));
    expect(screen.hasUnsavedChanges!()).toBe(true);
    expect(status()).toBe('Nicht gespeicherte Änderungen.');
    submit();
    await settle();
    expect(invoke).toHaveBeenCalledWith('save_app_settings', {
      settings: { ...stored, expert_mode: true, auto_game_trigger: { ...stored.auto_game_trigger, grace_period_secs: 12 } },
    });
    expect(held().expert_mode).toBe(true);
    // The form was read again from the program and is clean.
    expect(invoke.mock.calls.filter(([c]) => c === 'get_app_settings').length).toBe(2);
    expect(screen.hasUnsavedChanges!()).toBe(false);
    expect(status()).toBe('Gespeichert: Expertenmodus: an, Wartezeit nach Spielende (Sekunden): 12.');
    expect(input('grace_period_secs').value).toBe('12');
  });

  it.each(['', ' ', '-1', '2.5', 'abc'])('refuses the grace period %j and saves nothing', async (typed) => {
    const { invoke } = program();
    const { input, submit, status } = mount(invoke);
    await settle();
    input('grace_period_secs').value = typed;
    submit();
    await settle();
    expect(invoke).not.toHaveBeenCalledWith('save_app_settings', expect.anything());
    expect(status()).toBe('„Wartezeit nach Spielende (Sekunden)“: bitte eine ganze Zahl ab 0 eingeben. Nichts wurde gespeichert.');
    expect(input('grace_period_secs').getAttribute('aria-invalid')).toBe('true');
  });

  it('puts a saved language and colour scheme into effect, and reads them before the first render', async () => {
    const { invoke } = program();
    const { root, input, submit } = mount(invoke);
    await settle();
    (input('language') as unknown as HTMLSelectElement).value = 'en';
    (input('theme') as unknown as HTMLSelectElement).value = 'blue';
    submit();
    await settle();
    expect(currentLanguage()).toBe('en');
    expect(document.documentElement.dataset.theme).toBe('blue');
    expect(root.querySelector('h1')!.textContent).toBe('Settings');
    expect(root.querySelector('.actions .status')!.textContent).toBe('Saved: Language: English, Colour scheme: Blue.');
    setCurrentLanguage('de');
    document.documentElement.dataset.theme = 'green';
    await loadAppearance(invoke as never);
    expect([currentLanguage(), document.documentElement.dataset.theme]).toEqual(['en', 'blue']);
    // Without an answer the page starts German and green.
    await loadAppearance((async () => {
      throw new InvokeError('Keine Verbindung zum Programm (Failed to fetch)', 0);
    }) as never);
    expect([currentLanguage(), document.documentElement.dataset.theme]).toEqual(['de', 'green']);
  });

  it('shows the outcome of the last update check and checks when asked', async () => {
    const { invoke } = program();
    const check = vi.fn(async (command: string) => {
      if (command === 'plugin:updater|check') throw new InvokeError('Der Update-Server ist nicht erreichbar (Netz aus).', 0);
      return invoke(command);
    });
    const watcher = new UpdateWatcher({ invoke: check as never, now: () => Date.UTC(2026, 11, 21, 16, 2, 48), onState: () => {} });
    const { root } = mount(invoke, watcher);
    await settle();
    const line = () => root.querySelector('.update-last')!.textContent!;
    expect(line()).toBe('Noch nicht nach Updates gesucht.');
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Jetzt nach Updates suchen')!.click();
    await settle();
    expect(line()).toMatch(/^Zuletzt gesucht \d\d:\d\d:48: Suche fehlgeschlagen – Der Update-Server ist nicht erreichbar \(Netz aus\)\.$/);
  });

  it('says why the settings cannot be read', async () => {
    const invoke = vi.fn(async () => {
      throw new InvokeError('Command get_app_settings not found', 500);
    });
    const root = document.createElement('div');
    createSettingsScreen({ invoke: invoke as never }).mount(root);
    await settle();
    expect(root.textContent).toContain(
      'Die Einstellungen können nicht geladen werden: Command get_app_settings not found',
    );
    expect(root.querySelector('form')).toBeNull();
  });
});
