#!/usr/bin/env node
// Paints the crosshair studio's four preview backgrounds (desert, forest, night, sky)
// and writes them as baseline JPEG, 760 × 760, into <dist>/crosshair-previews/.
// The scenes are drawn from seeded noise, so every build writes the same files.
//
//   node ui/scripts/crosshair-previews.mjs <dist folder>
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SIZE = 760;

// ---- Baseline JPEG (4:4:4, standard Huffman tables) ----------------------------

const ZIGZAG = [
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21,
  28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61,
  54, 47, 55, 62, 63,
];
const LUMA_Q = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51,
  87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101,
  72, 92, 95, 98, 112, 100, 103, 99,
];
const CHROMA_Q = [
  17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99,
  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
  99, 99, 99, 99, 99, 99,
];
const DC_LUMA = { bits: [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], vals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
const DC_CHROMA = { bits: [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], vals: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
// prettier-ignore
const AC_LUMA = { bits: [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], vals: [
  0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
  0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
  0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
  0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
  0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
  0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
  0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
  0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
  0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa] };
// prettier-ignore
const AC_CHROMA = { bits: [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], vals: [
  0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
  0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
  0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
  0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
  0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
  0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
  0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
  0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
  0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa] };

// Symbol → [code, length] from a table's counts per length (JPEG Annex C).
function codes({ bits, vals }) {
  const out = new Map();
  let code = 0;
  let k = 0;
  for (let len = 1; len <= 16; len++) {
    for (let i = 0; i < bits[len - 1]; i++) out.set(vals[k++], [code++, len]);
    code <<= 1;
  }
  return out;
}

function scaledTable(base, quality) {
  const scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return base.map((q) => Math.min(255, Math.max(1, Math.floor((q * scale + 50) / 100))));
}

class BitWriter {
  constructor() {
    this.bytes = [];
    this.acc = 0;
    this.n = 0;
  }
  put(code, len) {
    for (let i = len - 1; i >= 0; i--) {
      this.acc = (this.acc << 1) | ((code >> i) & 1);
      if (++this.n === 8) {
        this.bytes.push(this.acc);
        if (this.acc === 0xff) this.bytes.push(0); // byte stuffing
        this.acc = 0;
        this.n = 0;
      }
    }
  }
  flush() {
    while (this.n !== 0) this.put(1, 1);
  }
}

// Magnitude category and the bits that follow it.
function category(v) {
  const a = Math.abs(v);
  let size = 0;
  while (a >> size) size++;
  return [size, v < 0 ? v + (1 << size) - 1 : v];
}

const COS = Array.from({ length: 64 }, (_, i) => Math.cos(((2 * (i >> 3) + 1) * (i & 7) * Math.PI) / 16));

function fdct(block) {
  const out = new Float64Array(64);
  for (let v = 0; v < 8; v++)
    for (let u = 0; u < 8; u++) {
      let s = 0;
      for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) s += block[y * 8 + x] * COS[x * 8 + u] * COS[y * 8 + v];
      const cu = u === 0 ? Math.SQRT1_2 : 1;
      const cv = v === 0 ? Math.SQRT1_2 : 1;
      out[v * 8 + u] = 0.25 * cu * cv * s;
    }
  return out;
}

/** Encodes RGB pixels (width × height × 3 bytes) as a baseline JFIF file. */
export function encodeJpeg(rgb, width, height, quality = 86) {
  const qt = [scaledTable(LUMA_Q, quality), scaledTable(CHROMA_Q, quality)];
  const tables = [
    [codes(DC_LUMA), codes(AC_LUMA)],
    [codes(DC_CHROMA), codes(AC_CHROMA)],
  ];
  const head = [];
  const word = (v) => head.push((v >> 8) & 0xff, v & 0xff);
  const segment = (marker, body) => {
    head.push(0xff, marker);
    word(body.length + 2);
    head.push(...body);
  };
  head.push(0xff, 0xd8);
  segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
  for (let t = 0; t < 2; t++) segment(0xdb, [t, ...ZIGZAG.map((z) => qt[t][z])]);
  segment(0xc0, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]);
  const huff = [
    [0x00, DC_LUMA],
    [0x10, AC_LUMA],
    [0x01, DC_CHROMA],
    [0x11, AC_CHROMA],
  ];
  for (const [id, t] of huff) segment(0xc4, [id, ...t.bits, ...t.vals]);
  segment(0xda, [3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]);

  const w = new BitWriter();
  const prev = [0, 0, 0];
  const block = new Float64Array(64);
  for (let by = 0; by < height; by += 8)
    for (let bx = 0; bx < width; bx += 8)
      for (let c = 0; c < 3; c++) {
        for (let y = 0; y < 8; y++)
          for (let x = 0; x < 8; x++) {
            const px = Math.min(width - 1, bx + x);
            const py = Math.min(height - 1, by + y);
            const i = (py * width + px) * 3;
            const [r, g, b] = [rgb[i], rgb[i + 1], rgb[i + 2]];
            const value =
              c === 0
                ? 0.299 * r + 0.587 * g + 0.114 * b
                : c === 1
                  ? -0.168736 * r - 0.331264 * g + 0.5 * b + 128
                  : 0.5 * r - 0.418688 * g - 0.081312 * b + 128;
            block[y * 8 + x] = value - 128;
          }
        const coeff = fdct(block);
        const q = qt[c === 0 ? 0 : 1];
        const zz = ZIGZAG.map((z) => Math.round(coeff[z] / q[z]));
        const [dc, ac] = tables[c === 0 ? 0 : 1];
        const [size, bits] = category(zz[0] - prev[c]);
        prev[c] = zz[0];
        w.put(...dc.get(size));
        if (size) w.put(bits, size);
        let run = 0;
        for (let k = 1; k < 64; k++) {
          if (zz[k] === 0) {
            run++;
            continue;
          }
          while (run > 15) {
            w.put(...ac.get(0xf0));
            run -= 16;
          }
          const [s, b] = category(zz[k]);
          w.put(...ac.get((run << 4) | s));
          w.put(b, s);
          run = 0;
        }
        if (run) w.put(...ac.get(0x00));
      }
  w.flush();
  return Uint8Array.from([...head, ...w.bytes, 0xff, 0xd9]);
}

// ---- The scenes -----------------------------------------------------------------

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Smooth value noise in 0..1 over a lattice of the given cell size, several octaves.
function noise(seed, cell, octaves = 4) {
  const rnd = random(seed);
  const n = 64;
  const lattice = Float64Array.from({ length: n * n }, () => rnd());
  const at = (x, y) => lattice[(((y % n) + n) % n) * n + (((x % n) + n) % n)];
  const smooth = (t) => t * t * (3 - 2 * t);
  const one = (x, y) => {
    const x0 = Math.floor(x);
    const y0 = Math.floor(y);
    const fx = smooth(x - x0);
    const fy = smooth(y - y0);
    const top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    const bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  };
  return (x, y) => {
    let sum = 0;
    let amp = 1;
    let total = 0;
    let scale = 1 / cell;
    for (let o = 0; o < octaves; o++) {
      sum += one(x * scale + o * 17.3, y * scale + o * 9.1) * amp;
      total += amp;
      amp *= 0.5;
      scale *= 2;
    }
    return sum / total;
  };
}

const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * Math.min(1, Math.max(0, t)));

function paint(pixel) {
  const rgb = new Uint8Array(SIZE * SIZE * 3);
  for (let y = 0; y < SIZE; y++)
    for (let x = 0; x < SIZE; x++) {
      const c = pixel(x, y);
      const i = (y * SIZE + x) * 3;
      for (let k = 0; k < 3; k++) rgb[i + k] = Math.min(255, Math.max(0, Math.round(c[k])));
    }
  return rgb;
}

function desert() {
  const dunes = noise(11, 260, 3);
  const grain = noise(12, 6, 2);
  return paint((x, y) => {
    const horizon = 300 + (dunes(x, 0) - 0.5) * 120;
    if (y < horizon) return mix([236, 186, 120], [120, 170, 220], 1 - y / horizon);
    const ridge = Math.sin((x + dunes(x, y) * 400) / 70 + y / 25) * 0.5 + 0.5;
    const sand = mix([196, 140, 80], [238, 196, 130], ridge * 0.7 + dunes(x, y) * 0.3);
    return mix(sand, [150, 100, 60], (grain(x, y) - 0.5) * 0.4);
  });
}

function forest() {
  const canopy = noise(21, 60, 5);
  const trunks = noise(22, 14, 2);
  const rnd = random(23);
  const stems = Array.from({ length: 26 }, () => [rnd() * SIZE, 6 + rnd() * 16]);
  return paint((x, y) => {
    const leaf = canopy(x, y);
    let c = mix([18, 54, 26], [92, 150, 60], leaf * 1.3 - 0.15);
    for (const [sx, w] of stems) {
      if (Math.abs(x - sx - Math.sin(y / 90) * 8) < w && y > 120 + sx * 0.2)
        c = mix([46, 32, 22], [92, 66, 44], trunks(x, y));
    }
    if (y > 620) c = mix(c, [54, 70, 30], (y - 620) / 140);
    return c;
  });
}

function night() {
  const rnd = random(31);
  const stars = new Set(Array.from({ length: 420 }, () => Math.floor(rnd() * SIZE * 470)));
  const haze = noise(32, 120, 3);
  const skyline = noise(33, 40, 1);
  return paint((x, y) => {
    const roof = 470 + Math.floor(skyline(Math.floor(x / 38) * 38, 0) * 140);
    if (y >= roof) {
      const lit = (Math.floor(x / 9) * 7 + Math.floor(y / 13) * 13) % 11 === 0 && x % 9 > 2 && y % 13 > 4;
      return lit ? [250, 206, 120] : [10, 12, 22];
    }
    if (stars.has(y * SIZE + x)) return [235, 240, 255];
    return mix([6, 10, 34], [40, 46, 96], y / 520 + (haze(x, y) - 0.5) * 0.3);
  });
}

function sky() {
  const clouds = noise(41, 140, 5);
  return paint((x, y) => {
    const blue = mix([52, 120, 210], [168, 210, 246], y / SIZE);
    const c = clouds(x, y * 1.6);
    return mix(blue, [250, 250, 252], (c - 0.52) * 4);
  });
}

export const SCENES = { desert, forest, night, sky };

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dist = process.argv[2];
  if (!dist) {
    console.error('usage: node crosshair-previews.mjs <dist>');
    process.exit(2);
  }
  const dir = join(dist, 'crosshair-previews');
  mkdirSync(dir, { recursive: true });
  for (const [name, scene] of Object.entries(SCENES)) writeFileSync(join(dir, `${name}.jpg`), encodeJpeg(scene(), SIZE, SIZE));
}
