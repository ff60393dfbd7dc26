import { afterEach, describe, expect, it } from 'vitest';
import { formatBytes, formatCpuList, formatLocalStamp, formatNumber, formatPercent, formatUsage, parseTimestamp, share } from './format';
import { setCurrentLanguage } from './i18n';

describe('figures', () => {
  it.each([
    [0, '0 B'],
    [1023, '1.023 B'],
    [1536, '1,5 KiB'],
    [874512384, '834 MiB'],
    [7025459200, '6,54 GiB'],
    [12878610432, '12 GiB'],
    [34359738368, '32 GiB'],
    [2 ** 50 * 3, '3.072 TiB'],
    [null, '–'],
    [Number.NaN, '–'],
    [-1, '–'],
  ])('bytes %s → %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });

  it('writes percent and other figures the German way, absent ones as a dash', () => {
    expect(formatPercent(41, 0)).toBe('41 %');
    expect(formatPercent(4.5)).toBe('4,5 %');
    expect(formatPercent(99.96)).toBe('100 %');
    expect(formatPercent(null)).toBe('–');
    expect(formatNumber(Number.POSITIVE_INFINITY, 0, 'FPS')).toBe('–');
    expect(formatNumber(6.944, 2, 'ms')).toBe('6,94 ms');
    expect(formatNumber(165, 0, 'Hz')).toBe('165 Hz');
  });

  it('gives a share only with a known total', () => {
    expect(share(7025459200, 12878610432)).toBeCloseTo(54.55, 2);
    expect(share(5, 0)).toBeNull();
    expect(formatUsage(13958643712, 34359738368)).toBe('13 GiB / 32 GiB (41 %)');
    expect(formatUsage(0, 0)).toBe('0 B / 0 B');
  });

  it('folds processor lists into ranges', () => {
    expect(formatCpuList([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])).toBe('0–11');
    expect(formatCpuList([14, 12, 13, 15, 64])).toBe('12–15, 64');
    expect(formatCpuList([3, 1, 1])).toBe('1, 3');
    expect(formatCpuList([])).toBe('–');
  });

  it("reads the program's time stamps with nanoseconds", () => {
    expect(parseTimestamp('2026-12-21T16:02:48.564780776+00:00')).toBe(Date.UTC(2026, 11, 21, 16, 2, 48, 564));
    expect(parseTimestamp('2026-12-21T16:02:48+00:00')).toBe(Date.UTC(2026, 11, 21, 16, 2, 48));
    expect(parseTimestamp('2026-12-21T16:02:48.5Z')).toBe(Date.UTC(2026, 11, 21, 16, 2, 48, 500));
    expect(parseTimestamp('gestern')).toBeNaN();
    expect(parseTimestamp(null)).toBeNaN();
  });
});

describe('the German local stamp', () => {
  afterEach(() => setCurrentLanguage('de'));

  it('stays as it is in German and takes the English date style in English', () => {
    expect(formatLocalStamp('21.12.2026 17:02')).toBe('21.12.2026 17:02');
    setCurrentLanguage('en');
    expect(formatLocalStamp('21.12.2026 17:02')).toBe('21 Dec 2026, 17:02');
    // Anything else, an impossible date among them, is shown as it came.
    expect(formatLocalStamp('31.02.2026 17:02')).toBe('31.02.2026 17:02');
    expect(formatLocalStamp('gestern')).toBe('gestern');
  });
});
