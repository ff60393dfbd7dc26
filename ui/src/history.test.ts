import { describe, expect, it } from 'vitest';
import { GAP_MS, SampleWindow, WINDOW_MS } from './history';

const T0 = 1_800_000_000_000;

describe('the chart window', () => {
  it('keeps exactly the last minute, oldest first, times in seconds', () => {
    const w = new SampleWindow(['a', 'b'] as const);
    for (let s = 0; s <= 90; s++) w.push(T0 + s * 1000, { a: s, b: s === 80 ? null : 2 * s });
    const [times, a, b] = w.data();
    expect(times.length).toBe(61);
    expect(times[0]).toBe((T0 + 30_000) / 1000);
    expect(times.at(-1)! - times[0]).toBe(WINDOW_MS / 1000);
    expect(a[0]).toBe(30);
    expect(a.at(-1)).toBe(90);
    expect(b[50]).toBeNull();
  });

  it('breaks the line across a pause and drops the break once it is out of the window', () => {
    const w = new SampleWindow(['a'] as const);
    w.push(T0, { a: 1 });
    w.push(T0 + 1000, { a: 2 });
    w.push(T0 + 1000 + GAP_MS + 1, { a: 3 });
    expect(w.data()[1]).toEqual([1, 2, null, 3]);
    w.push(T0 + 1000 + WINDOW_MS + 10, { a: 4 });
    // The two old samples and their break left the window; the new pause breaks again.
    expect(w.data()[1]).toEqual([3, null, 4]);
  });

  it('stores figures that are not finite as gaps and starts afresh when the clock goes back', () => {
    const w = new SampleWindow(['a', 'b'] as const);
    w.push(T0, { a: Number.NaN, b: 1 });
    w.push(T0 + 1000, { a: 5, b: Number.POSITIVE_INFINITY });
    w.push(T0 + 1000, { a: 6, b: 6 });
    expect(w.data()).toEqual([[T0 / 1000, (T0 + 1000) / 1000], [null, 5], [1, null]]);
    w.push(T0 - 5000, { a: 7, b: 7 });
    expect(w.data()).toEqual([[(T0 - 5000) / 1000], [7], [7]]);
    w.push(Number.NaN, { a: 8, b: 8 });
    expect(w.length).toBe(1);
  });
});
