// The chart's memory: the samples of the last minute, as the chart library wants
// them (one array of times in seconds, one array of values per series).
export const WINDOW_MS = 60_000;
// A pause longer than this (the window was hidden) breaks the lines instead of
// joining the two ends with a straight stroke.
export const GAP_MS = 3_000;

export type Series<K extends string> = Record<K, number | null>;

export class SampleWindow<K extends string> {
  private times: number[] = [];
  private values: (number | null)[][];

  constructor(
    readonly keys: readonly K[],
    readonly windowMs = WINDOW_MS,
    readonly gapMs = GAP_MS,
  ) {
    this.values = keys.map(() => []);
  }

  get length(): number {
    return this.times.length;
  }

  /** Adds one sample; values that are not finite numbers are stored as gaps. */
  push(timeMs: number, sample: Series<K>): void {
    if (!Number.isFinite(timeMs)) return;
    const last = this.times.at(-1);
    if (last !== undefined && timeMs <= last) {
      // The clock went back (or the same sample came twice): a fresh start
      // keeps the time axis in order.
      if (timeMs === last) return;
      this.clear();
    } else if (last !== undefined && timeMs - last > this.gapMs) {
      this.append(last + 1, null);
    }
    this.append(timeMs, sample);
    const oldest = timeMs - this.windowMs;
    let drop = 0;
    while (drop < this.times.length && this.times[drop] < oldest) drop++;
    if (drop) {
      this.times.splice(0, drop);
      for (const v of this.values) v.splice(0, drop);
    }
    // A leading gap marker carries nothing.
    while (this.times.length > 1 && this.values.every((v) => v[0] === null)) {
      this.times.shift();
      for (const v of this.values) v.shift();
    }
  }

  clear(): void {
    this.times = [];
    this.values = this.keys.map(() => []);
  }

  /** [times in seconds, ...one array per key in the keys' order]. */
  data(): [number[], ...(number | null)[][]] {
    return [this.times.map((t) => t / 1000), ...this.values.map((v) => [...v])];
  }

  private append(timeMs: number, sample: Series<K> | null): void {
    this.times.push(timeMs);
    this.keys.forEach((k, i) => {
      const v = sample ? sample[k] : null;
      this.values[i].push(typeof v === 'number' && Number.isFinite(v) ? v : null);
    });
  }
}
