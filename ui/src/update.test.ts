import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InvokeError } from './ipc';
import {
  FIRST_RECHECK_MS,
  FOCUS_MIN_GAP_MS,
  INSTALL_DELAY_MS,
  RECHECK_EVERY_MS,
  type UpdateState,
  UpdateWatcher,
} from './update';

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';

function setup(answer: (command: string) => Promise<unknown>) {
  const states: UpdateState[] = [];
  const calls: string[] = [];
  const invoke = vi.fn(async (command: string) => {
    calls.push(command);
    return answer(command);
  }) as unknown as ConstructorParameters<typeof UpdateWatcher>[0]['invoke'];
  const watcher = new UpdateWatcher({ invoke, now: () => Date.now(), onState: (s) => states.push(s) });
  return { watcher, states, calls };
}

describe('UpdateWatcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('installs an update found at start-up after a short pause', async () => {
    const { watcher, states, calls } = setup(async (c) => (c === CHECK ? { version: '14.7.0' } : null));
    const started = watcher.startup();
    await vi.advanceTimersByTimeAsync(INSTALL_DELAY_MS - 1);
    expect(calls).toEqual([CHECK]);
    await vi.advanceTimersByTimeAsync(1);
    await started;
    expect(calls).toEqual([CHECK, INSTALL]);
    expect(states.map((s) => s.kind)).toEqual(['found', 'installing']);
  });

  it('keeps a failed check of its own out of the banner, then offers a later find there', async () => {
    let online = false;
    const { watcher, states, calls } = setup(async () => {
      if (!online) throw new InvokeError('Der Update-Server ist nicht erreichbar (Verbindung abgelehnt).', 0);
      return { version: '14.7.0' };
    });
    const seen: unknown[] = [];
    watcher.onCheck((last) => seen.push(last.outcome));
    await watcher.startup();
    expect(states).toEqual([]);
    expect(watcher.lastCheck).toMatchObject({
      outcome: 'failed',
      message: 'Der Update-Server ist nicht erreichbar (Verbindung abgelehnt).',
    });
    await vi.advanceTimersByTimeAsync(FIRST_RECHECK_MS);
    expect(states).toEqual([]);
    online = true;
    await vi.advanceTimersByTimeAsync(RECHECK_EVERY_MS);
    expect(states.at(-1)).toEqual({ kind: 'offer', version: '14.7.0' });
    expect(seen).toEqual(['failed', 'failed', 'found']);
    expect(calls.filter((c) => c === INSTALL)).toEqual([]);
    await watcher.accept();
    expect(calls.at(-1)).toBe(INSTALL);
  });

  it('keeps both texts of a failure whose reply carried its English twin', async () => {
    const twin = { de: 'Es ist kein Update-Server eingerichtet.', en: 'No update server is set up.' };
    // Thrown while the page was in English: the German text is kept all the same.
    const { watcher, states } = setup(async () => {
      throw new InvokeError(twin.en, 500, twin);
    });
    await watcher.startup();
    expect(watcher.lastCheck).toMatchObject({ outcome: 'failed', message: twin.de, message_en: twin.en });
    await watcher.checkNow();
    expect(states.at(-1)).toEqual({ kind: 'unreachable', message: twin.de, message_en: twin.en });
  });

  it('checks every 30 minutes and on focus only after 10 quiet minutes', async () => {
    const { watcher, calls } = setup(async () => null);
    await watcher.startup();
    await vi.advanceTimersByTimeAsync(FIRST_RECHECK_MS + 2 * RECHECK_EVERY_MS);
    expect(calls.length).toBe(4);
    watcher.onFocus();
    expect(calls.length).toBe(4);
    await vi.advanceTimersByTimeAsync(FOCUS_MIN_GAP_MS + 1);
    watcher.onFocus();
    expect(calls.length).toBe(5);
  });

  it('stays quiet when the program has no updater', async () => {
    const { watcher, states, calls } = setup(async (c) => {
      throw new InvokeError(`Command ${c} not found`, 500);
    });
    await watcher.startup();
    await vi.advanceTimersByTimeAsync(FIRST_RECHECK_MS + RECHECK_EVERY_MS);
    expect(calls.length).toBe(1);
    expect(states).toEqual([]);
  });

  it.each([
    ['an update', async () => ({ version: '14.7.0' }), { kind: 'offer', version: '14.7.0' }],
    ['none', async () => null, { kind: 'current' }],
    [
      'a failure',
      async () => {
        throw new InvokeError('Zeitüberschreitung bei plugin:updater|check', 0);
      },
      { kind: 'unreachable', message: 'Zeitüberschreitung bei plugin:updater|check' },
    ],
  ])('reports every outcome of a check the user asked for in the banner: %s', async (_what, answer, last) => {
    const { watcher, states } = setup(answer);
    await watcher.checkNow();
    expect(states).toEqual([{ kind: 'checking' }, last]);
  });
});
