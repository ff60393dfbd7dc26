import { describe, expect, it } from 'vitest';
import { colourMatrix, matrixBoost, neutralProfile, previewColour, profileRamp } from './model';

describe('colour studio arithmetic', () => {
  it('gives the identity ramp for a neutral profile and the program\u2019s edge values', () => {
    const [r] = profileRamp(neutralProfile('a', 'A'));
    expect(r[0]).toBe(0);
    expect(r[1]).toBe(256);
    expect(r[255]).toBe(65280);
    const exposed = { ...neutralProfile('a', 'A'), exposure: 0.3 };
    expect(profileRamp(exposed)[0][0]).toBe(19661);
    const steep = { ...neutralProfile('a', 'A'), contrast: 1.6 };
    expect(profileRamp(steep)[0][0]).toBe(0);
  });

  it('splits vibrance like the program and caps the saturation', () => {
    expect(matrixBoost(100, true)).toBe(0);
    expect(matrixBoost(100, false)).toBe(33);
    expect(matrixBoost(300, true)).toBe(200);
    expect(colourMatrix({ ...neutralProfile('a', 'A'), digital_vibrance: 100 }, true)).toBeNull();
    const capped = colourMatrix({ ...neutralProfile('a', 'A'), digital_vibrance: 300, saturation: 300 }, true)!;
    expect(capped[0]).toBeCloseTo(4.5 + 0.2126 * (1 - 4.5), 5);
  });

  it('previews a neutral profile as the colour itself', () => {
    expect(previewColour([200, 120, 40], neutralProfile('a', 'A'), true)).toEqual([199, 120, 40]);
  });
});
