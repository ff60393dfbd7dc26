import { describe, expect, it, vi } from 'vitest';
import { InvokeError } from '../ipc';
import { defaultConfig } from './draw';
import { type CrosshairStudioStatus, createCrosshairScreen, crosshairToggleNotice, profileIdFor } from './screen';

const status = (patch: Partial<CrosshairStudioStatus> = {}): CrosshairStudioStatus => ({
  enabled: false,
  config: defaultConfig(),
  active_profile_id: 'cs',
  profiles: [
    { id: 'cs', name: 'CS2 klein', game_exe: 'cs2.exe', game_label: 'Counter-Strike 2', config: { ...defaultConfig(), line_length: 5 } },
    { id: 'any', name: 'Überall', game_exe: '*', game_label: '', config: defaultConfig() },
  ],
  monitors: [{ device_name: '\\\\.\\DISPLAY1', friendly_label: 'Display 1 · Primär (2560×1440)', is_primary: true, x: 0, y: 0, width: 2560, height: 1440 }],
  auto_show_in_game: true,
  auto_switched_for_game: null,
  hotkey_label: 'Ctrl+Alt+C',
  status_message: 'Screen-Overlay bereit · 0 % Game-Eingriff · 0 FPS Kosten',
  ...patch,
});

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>, confirm = () => true) {
  const screen = createCrosshairScreen({ invoke: invoke as never, sendDelayMs: 0, confirm });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

const button = (root: HTMLElement, action: string, within: ParentNode = root) =>
  within.querySelector<HTMLButtonElement>(`button[data-action="${action}"]`)!;

describe('crosshair studio screen', () => {
  it('shows the state, the profiles with their games and the displays', async () => {
    const { root } = mounted(vi.fn(async () => status()));
    await settle();
    const text = root.textContent!;
    expect(text).toContain('Ausgeblendet');
    expect(text).toContain('Umschalten mit Ctrl+Alt+C');
    expect(text).toContain('Screen-Overlay bereit');
    expect(text).toContain('Counter-Strike 2 (cs2.exe)');
    expect(text).toContain('jedes Spiel');
    expect(root.querySelector('[data-profile="cs"] .badge')?.textContent).toBe('aktiv');
    expect([...root.querySelectorAll('select[name="target_monitor"] option')].map((o) => o.textContent)).toEqual([
      'Hauptbildschirm',
      'Display 1 · Primär (2560×1440)',
    ]);
    expect(root.querySelector('canvas.crosshair-preview')).not.toBeNull();
  });

  it('switches the overlay and sends the edited shape', async () => {
    const invoke = vi.fn(async (c: string, a?: unknown) => {
      if (c === 'set_crosshair_enabled') return status({ enabled: true, status_message: 'Externes Fadenkreuz LIVE auf dem Bildschirm (0 % Game-Eingriff)' });
      if (c === 'update_crosshair_config') return status({ config: (a as { config: ReturnType<typeof defaultConfig> }).config });
      return status();
    });
    const { root } = mounted(invoke);
    await settle();
    button(root, 'toggle').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('set_crosshair_enabled', { enabled: true });
    expect(root.textContent).toContain('Eingeblendet');

    const slider = root.querySelector<HTMLInputElement>('input[name="line_length"]')!;
    slider.value = '25';
    slider.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 5));
    const call = invoke.mock.calls.find(([c]) => c === 'update_crosshair_config')!;
    expect((call[1] as { config: { line_length: number } }).config.line_length).toBe(25);
    // The reply leaves the slider being dragged where it is.
    expect(root.querySelector('input[name="line_length"]')).toBe(slider);
  });

  it('saves, loads and deletes profiles', async () => {
    const invoke = vi.fn(async () => status());
    const { root } = mounted(invoke);
    await settle();
    root.querySelector<HTMLInputElement>('input[name="profile_name"]')!.value = 'Mein Kreuz';
    root.querySelector<HTMLInputElement>('input[name="game_exe"]')!.value = ' ';
    button(root, 'save').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('save_crosshair_profile', {
      profile: { id: 'mein_kreuz', name: 'Mein Kreuz', game_exe: null, game_label: 'Counter-Strike 2', config: defaultConfig() },
    });
    button(root, 'load', root.querySelector('[data-profile="any"]')!).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('select_crosshair_profile', { profileId: 'any' });
    button(root, 'delete', root.querySelector('[data-profile="cs"]')!).click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('delete_crosshair_profile', { profileId: 'cs' });
  });

  it('asks before deleting and shows failures as failures', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'set_crosshair_auto_show') throw new InvokeError('Zeitüberschreitung', 504);
      return status({ status_message: 'Fadenkreuz-Overlay konnte nicht geöffnet werden: Zugriff verweigert' });
    });
    const { root } = mounted(invoke, () => false);
    await settle();
    expect(root.querySelector('.status.error')?.textContent).toContain('konnte nicht geöffnet werden');
    button(root, 'delete', root.querySelector('[data-profile="cs"]')!).click();
    await settle();
    expect(invoke).not.toHaveBeenCalledWith('delete_crosshair_profile', expect.anything());
    const auto = root.querySelector<HTMLInputElement>('input[name="auto_show"]')!;
    auto.checked = false;
    auto.dispatchEvent(new Event('change'));
    await settle();
    expect([...root.querySelectorAll('[role="alert"]')].map((e) => e.textContent)).toContain('Nicht übernommen: Zeitüberschreitung');
  });

  it('shows a status that cannot be read', async () => {
    const { root } = mounted(vi.fn(async () => Promise.reject(new InvokeError('kaputt', 500))));
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('Das Fadenkreuz-Studio kann nicht gelesen werden: kaputt');
  });

  it('says after a toggle whether the crosshair is shown', async () => {
    expect(await crosshairToggleNotice((async () => status({ enabled: true })) as never)).toBe('Fadenkreuz eingeblendet (Strg+Alt+C).');
    expect(await crosshairToggleNotice((async () => status()) as never)).toBe('Fadenkreuz ausgeblendet.');
  });

  it('derives profile ids as the program keeps them', () => {
    expect(profileIdFor('  Mein  Profil ')).toBe('mein_profil');
    expect(profileIdFor('a/b\\c')).toBe('abc');
  });
});
