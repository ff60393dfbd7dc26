import { describe, expect, it } from 'vitest';
import { BAND_HZ, logFrequencies, peakingGainDb, responseDb } from './model';

describe('equaliser response', () => {
  it('is the preamp alone for a flat profile and flat when the equaliser is off', () => {
    const f = logFrequencies(20);
    expect(responseDb({ preamp_db: -3, bands_db: Array(10).fill(0) }, f).every((v) => Math.abs(v + 3) < 1e-9)).toBe(true);
    expect(responseDb({ preamp_db: -3, bands_db: Array(10).fill(6) }, f, false)).toEqual(Array(20).fill(0));
  });

  it('reaches the band gain at its centre and little far from it', () => {
    expect(peakingGainDb(1000, 1000, 6)).toBeCloseTo(6, 6);
    expect(Math.abs(peakingGainDb(20, 1000, 6))).toBeLessThan(0.05);
    const bands = Array(10).fill(0);
    bands[BAND_HZ.indexOf(4000)] = 20; // limited to 12 dB, as written into the file
    expect(responseDb({ preamp_db: 0, bands_db: bands }, [4000])[0]).toBeCloseTo(12, 6);
  });
});
