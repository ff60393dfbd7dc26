import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage, t } from './i18n';
import type { Screen } from './screens';
import { BANNER_HIDE_MS, createFrame } from './shell';
import type { UpdateWatcher } from './update';

function screen(id: string, label: () => string, dirty = () => false): Screen & { mounts: number } {
  const s = {
    id,
    mounts: 0,
    get label() {
      return label();
    },
    mount(root: HTMLElement) {
      s.mounts++;
      root.textContent = `${id}:${label()}`;
    },
    hasUnsavedChanges: dirty,
  };
  return s;
}

const updater = { accept: vi.fn(), dismiss: vi.fn() } as unknown as UpdateWatcher;
const navTexts = (root: HTMLElement) => [...root.querySelectorAll('nav button')].map((b) => b.textContent);

describe('frame', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setCurrentLanguage('de');
  });

  it('draws the navigation, the title bar and the open area again in another language', () => {
    const a = screen('a', () => t.telemetryTitle);
    const b = screen('b', () => t.settingsTitle);
    const frame = createFrame([a, b], updater, { win: new EventTarget() as unknown as Window });
    expect(navTexts(frame.root)).toEqual(['Live-Telemetrie', 'Einstellungen']);
    setCurrentLanguage('en');
    expect(navTexts(frame.root)).toEqual(['Live telemetry', 'Settings']);
    expect(frame.root.querySelector('.titlebar-close')!.getAttribute('title')).toBe('Quit');
    expect(frame.root.querySelector('section[data-screen="a"]')!.textContent).toBe('a:Live telemetry');
    expect(a.mounts).toBe(2);
  });

  it('asks before it leaves an area with unsaved changes, and stays when the user says no', () => {
    let dirty = true;
    const a = screen('a', () => 'A', () => dirty);
    const b = screen('b', () => 'B');
    const confirm = vi.fn(() => false);
    const win = new EventTarget() as unknown as Window;
    const frame = createFrame([a, b], updater, { confirm, win });
    const goB = frame.root.querySelector<HTMLButtonElement>('nav button[data-screen="b"]')!;
    goB.click();
    expect(confirm).toHaveBeenCalledWith(t.unsavedLeave);
    expect(frame.current()).toBe(a);
    // Closing or reloading asks the browser's own question.
    const unload = new Event('beforeunload', { cancelable: true });
    win.dispatchEvent(unload);
    expect(unload.defaultPrevented).toBe(true);
    confirm.mockReturnValue(true);
    goB.click();
    expect(frame.current()).toBe(b);
    dirty = false;
    frame.select(a);
    expect(confirm).toHaveBeenCalledTimes(2);
  });

  it('floats the update banner and hides an answer that needs nothing after a while', () => {
    const frame = createFrame([], updater, { win: new EventTarget() as unknown as Window });
    const banner = frame.root.querySelector<HTMLElement>('.update-banner')!;
    // Outside the body of areas, in the layer that floats over it.
    expect(banner.parentElement!.className).toBe('toasts');
    frame.showUpdate({ kind: 'unreachable', message: 'Zeitüberschreitung bei plugin:updater|check' });
    expect(banner.hidden).toBe(false);
    expect(banner.textContent).toContain('Update-Suche fehlgeschlagen: Zeitüberschreitung bei plugin:updater|check');
    vi.advanceTimersByTime(BANNER_HIDE_MS);
    expect(banner.hidden).toBe(true);
    frame.showUpdate({ kind: 'offer', version: '14.7.0' });
    vi.advanceTimersByTime(BANNER_HIDE_MS);
    expect(banner.hidden).toBe(false);
    banner.querySelectorAll('button')[1].click();
    expect(updater.dismiss).toHaveBeenCalled();
  });
});
