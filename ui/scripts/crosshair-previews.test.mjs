import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SCENES, SIZE, encodeJpeg } from './crosshair-previews.mjs';

// The frame header's size and the markers a decoder needs, in their order.
function markers(bytes) {
  const out = [];
  let i = 2;
  while (i < bytes.length) {
    assert.equal(bytes[i], 0xff, `marker at ${i}`);
    const m = bytes[i + 1];
    out.push(m);
    const len = (bytes[i + 2] << 8) | bytes[i + 3];
    if (m === 0xc0) out.size = [(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]];
    if (m === 0xda) break;
    i += 2 + len;
  }
  return out;
}

test('each preview is a baseline JPEG of 760 × 760 and the same on every build', () => {
  for (const [name, scene] of Object.entries(SCENES)) {
    const rgb = scene();
    const jpeg = encodeJpeg(rgb, SIZE, SIZE);
    assert.deepEqual([jpeg[0], jpeg[1]], [0xff, 0xd8], name);
    assert.deepEqual([jpeg.at(-2), jpeg.at(-1)], [0xff, 0xd9], name);
    const m = markers(jpeg);
    assert.deepEqual([...m], [0xe0, 0xdb, 0xdb, 0xc0, 0xc4, 0xc4, 0xc4, 0xc4, 0xda], name);
    assert.deepEqual(m.size, [760, 760], name);
    assert.deepEqual(encodeJpeg(scene(), SIZE, SIZE), jpeg, name);
  }
});

test('the entropy data never holds a bare 0xFF', () => {
  const rgb = new Uint8Array(16 * 16 * 3).map((_, i) => (i * 97) % 256);
  const jpeg = encodeJpeg(rgb, 16, 16);
  let sos = 2;
  while (!(jpeg[sos] === 0xff && jpeg[sos + 1] === 0xda)) sos += 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);
  const start = sos + 2 + 12;
  for (let i = start; i < jpeg.length - 2; i++) if (jpeg[i] === 0xff) assert.equal(jpeg[i + 1], 0, `at ${i}`);
});
