import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Poller } from './poller';

// A document whose visibility the test switches.
class FakeDocument extends EventTarget {
  visibilityState: DocumentVisibilityState = 'visible';
  set(state: DocumentVisibilityState): void {
    this.visibilityState = state;
    this.dispatchEvent(new Event('visibilitychange'));
  }
}

function setup(tick: () => Promise<void> = async () => undefined) {
  const doc = new FakeDocument();
  const calls = vi.fn(tick);
  const poller = new Poller({ intervalMs: 1000, tick: calls, doc: doc as unknown as Document });
  return { doc, calls, poller };
}

describe('Poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads at once, then once a second until stopped', async () => {
    const { calls, poller } = setup();
    poller.start();
    expect(calls).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls).toHaveBeenCalledTimes(4);
    poller.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveBeenCalledTimes(4);
  });

  it('asks nothing while the page is hidden and reads at once when it shows again', async () => {
    const { doc, calls, poller } = setup();
    doc.visibilityState = 'hidden';
    poller.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).not.toHaveBeenCalled();
    doc.set('visible');
    expect(calls).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveBeenCalledTimes(2);
    doc.set('hidden');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveBeenCalledTimes(2);
    poller.stop();
    doc.set('visible');
    expect(calls).toHaveBeenCalledTimes(2);
  });

  it('never overlaps a slow read and keeps going after a failed one', async () => {
    let running = 0;
    let most = 0;
    let n = 0;
    const { calls, poller } = setup(async () => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 2500));
      running--;
      if (++n === 1) throw new Error('kaputt');
    });
    poller.start();
    poller.poke();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(most).toBe(1);
    // The poke waited for the first read; slow reads follow each other at once.
    expect(calls).toHaveBeenCalledTimes(4);
    poller.stop();
  });
});
