import { describe, expect, it, vi } from 'vitest';
import { createSoundboardScreen, hotkeyFromEvent, type SoundboardStatus } from './soundboard';
import { InvokeError } from './ipc';

const empty: SoundboardStatus = {
  sounds: [],
  monitor: true,
  monitor_volume: 0.6,
  board_volume: 1,
  stop_hotkey: null,
  voice_hotkey: null,
  failed_hotkeys: [],
  pool_used_pct: 0,
  max_sounds: 64,
  loading: false,
  mic_ready: false,
  engine_ready: true,
  save_error: null,
};

const two: SoundboardStatus = {
  ...empty,
  sounds: [
    { id: 's1', name: 'Air Horn', duration_s: 2, volume: 1, hotkey: { mods: 6, vk: 0x31, label: 'Strg+Umschalt+1' }, available: true },
    { id: 's2', name: 'Weg', duration_s: 0, volume: 1, hotkey: null, available: false },
  ],
  pool_used_pct: 1.1,
  failed_hotkeys: ['Strg+Umschalt+1'],
};

const settle = () => new Promise((r) => setTimeout(r, 0));

function mounted(invoke: (c: string, a?: unknown) => Promise<unknown>) {
  const screen = createSoundboardScreen({ invoke: invoke as never, pollMs: 60_000 });
  const root = document.createElement('div');
  screen.mount(root);
  return { screen, root };
}

describe('soundboard screen', () => {
  it('shows the grid with play, the missing file and the hotkeys that failed', async () => {
    const invoke = vi.fn(async () => two);
    const { root, screen } = mounted(invoke);
    await settle();
    const cards = root.querySelectorAll('.sound-card');
    expect(cards.length).toBe(2);
    expect(cards[1].textContent).toContain('Datei fehlt');
    expect(cards[1].querySelector<HTMLButtonElement>('.sound-play')!.disabled).toBe(true);
    expect(root.textContent).toContain('Nicht registriert (von einem anderen Programm belegt): Strg+Umschalt+1');
    cards[0].querySelector<HTMLButtonElement>('.sound-play')!.click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('soundboard_play', { id: 's1' });
    screen.unmount?.();
  });

  it('imports with progress and lists a note per refused file', async () => {
    let finish: (v: unknown) => void = () => {};
    const invoke = vi.fn((c: string) => {
      if (c === 'soundboard_add_files') return new Promise((r) => (finish = r));
      return Promise.resolve(empty);
    });
    const { root, screen } = mounted(invoke);
    await settle();
    [...root.querySelectorAll('button')].find((b) => b.textContent === 'Sounds hinzufügen')!.click();
    await settle();
    expect(root.querySelector('progress')).not.toBeNull();
    finish({ status: two, added: 1, notes: ['notes.txt: Format nicht unterstützt'] });
    await settle();
    expect(root.textContent).toContain('1 Sound hinzugefügt.');
    expect(root.querySelector('.import-notes')!.textContent).toContain('notes.txt: Format nicht unterstützt');
    screen.unmount?.();
  });

  it('shows a refused play as a failure', async () => {
    const invoke = vi.fn(async (c: string) => {
      if (c === 'soundboard_play') throw new InvokeError('Die Sounddatei fehlt oder konnte nicht geladen werden.', 500);
      return two;
    });
    const { root, screen } = mounted(invoke);
    await settle();
    root.querySelector<HTMLButtonElement>('.sound-play')!.click();
    await settle();
    expect(root.textContent).toContain('Fehlgeschlagen: Die Sounddatei fehlt');
    screen.unmount?.();
  });
});

describe('hotkey capture', () => {
  const names = { ctrl: 'Strg', alt: 'Alt', shift: 'Umschalt', win: 'Win' };
  it('takes the modifiers in the bits RegisterHotKey uses and skips lone modifiers', () => {
    expect(hotkeyFromEvent({ key: 'k', keyCode: 75, ctrlKey: true, altKey: false, shiftKey: true, metaKey: false }, names)).toEqual({
      mods: 6,
      vk: 75,
      label: 'Strg+Umschalt+K',
    });
    expect(hotkeyFromEvent({ key: 'F1', keyCode: 112, ctrlKey: false, altKey: true, shiftKey: false, metaKey: false }, names)!.mods).toBe(1);
    expect(hotkeyFromEvent({ key: 'Shift', keyCode: 16, ctrlKey: false, altKey: false, shiftKey: true, metaKey: false }, names)).toBeNull();
  });
});
