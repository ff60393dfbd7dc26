#!/usr/bin/env python3
"""Writes the fixed test pictures of the texture codec (deterministic, 128x128 PNGs).

photo_*: multi-octave value noise with colour grading, like natural surfaces;
normal_*: tangent-space normal maps derived from a noise height field;
ui_*: flat shapes with anti-aliased edges and thin strokes;
mask_*: alpha masks with hard and soft edges (foliage cut-outs, a soft vignette);
cutout_*: alpha-tested cut-outs with anti-aliased edges over detailed colour (leaves, a wire fence);
icon_*: interface icons on a transparent background (a gear, a badge with a star)."""
import math, random, struct, zlib

N = 128

def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def noise(seed, octaves=5, base=8):
    rnd = random.Random(seed)
    out = [[0.0] * N for _ in range(N)]
    amp, total = 1.0, 0.0
    cells = base
    for _ in range(octaves):
        grid = [[rnd.random() for _ in range(cells + 1)] for _ in range(cells + 1)]
        for y in range(N):
            fy = y * cells / N
            y0 = int(fy); ty = fy - y0; ty = ty * ty * (3 - 2 * ty)
            for x in range(N):
                fx = x * cells / N
                x0 = int(fx); tx = fx - x0; tx = tx * tx * (3 - 2 * tx)
                a = grid[y0][x0] * (1 - tx) + grid[y0][x0 + 1] * tx
                b = grid[y0 + 1][x0] * (1 - tx) + grid[y0 + 1][x0 + 1] * tx
                out[y][x] += amp * (a * (1 - ty) + b * ty)
        total += amp
        amp *= 0.55
        cells *= 2
    return [[v / total for v in row] for row in out]

def clamp(v):
    return max(0, min(255, int(round(v))))

def photo(seed, c0, c1, c2):
    n1, n2 = noise(seed), noise(seed + 100, 4, 4)
    grain = random.Random(seed + 200)
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            t, u = n1[y][x], n2[y][x]
            col = [c0[k] * (1 - t) + c1[k] * t for k in range(3)]
            col = [col[k] * (1 - u * 0.6) + c2[k] * u * 0.6 for k in range(3)]
            g = grain.gauss(0, 5)  # sensor grain and fine surface detail
            row += [clamp(v + g) for v in col] + [255]
        rows.append(row)
    return rows

def normal(seed, strength):
    h = noise(seed, 5, 4)
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            dx = (h[y][(x + 1) % N] - h[y][(x - 1) % N]) * strength
            dy = (h[(y + 1) % N][x] - h[(y - 1) % N][x]) * strength
            l = math.sqrt(dx * dx + dy * dy + 1)
            row += [clamp((-dx / l + 1) * 127.5), clamp((-dy / l + 1) * 127.5), clamp((1 / l + 1) * 127.5), 255]
        rows.append(row)
    return rows

def coverage(f, x, y):
    # 4x4 supersampling of a shape test
    return sum(f(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4)) / 16

def ui_button():
    bg, face, edge, text = (20, 28, 44), (34, 120, 200), (140, 210, 255), (255, 255, 255)
    def rounded(px, py):
        cx, cy = min(max(px, 24), 104), min(max(py, 40), 88)
        return (px - cx) ** 2 + (py - cy) ** 2 <= 16 ** 2
    def inner(px, py):
        cx, cy = min(max(px, 26), 102), min(max(py, 42), 86)
        return (px - cx) ** 2 + (py - cy) ** 2 <= 12 ** 2
    def glyph(px, py):
        return (30 <= py <= 34 + 60 and False) or (abs(py - 64) < 2.5 and 40 < px < 88) or (abs(px - 64) < 2.5 and 44 < py < 84)
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            a, b, g = coverage(rounded, x, y), coverage(inner, x, y), coverage(glyph, x, y)
            col = [bg[k] * (1 - a) + edge[k] * a for k in range(3)]
            col = [col[k] * (1 - b) + face[k] * b for k in range(3)]
            col = [col[k] * (1 - g) + text[k] * g for k in range(3)]
            row += [clamp(v) for v in col] + [255]
        rows.append(row)
    return rows

def ui_icon():
    rows = []
    def ring(px, py):
        r = math.hypot(px - 64, py - 64)
        return 40 <= r <= 48
    def needle(px, py):
        return abs((px - 64) + (py - 64)) < 4 and math.hypot(px - 64, py - 64) < 36
    for y in range(N):
        row = []
        for x in range(N):
            a, n = coverage(ring, x, y), coverage(needle, x, y)
            col = [34 * a + 8 * (1 - a), 211 * a + 10 * (1 - a), 238 * a + 16 * (1 - a)]
            col = [col[0] * (1 - n) + 250 * n, col[1] * (1 - n) + 80 * n, col[2] * (1 - n) + 60 * n]
            alpha = max(a, n)
            row += [clamp(v) for v in col] + [clamp(alpha * 255)]
        rows.append(row)
    return rows

def mask_foliage(seed):
    n = noise(seed, 4, 8)
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            v = n[y][x]
            a = 255 if v > 0.52 else 0
            g = clamp(60 + v * 150)
            row += [clamp(g * 0.4), g, clamp(g * 0.3), a]
        rows.append(row)
    return rows

def mask_soft():
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            r = math.hypot(x - 63.5, y - 63.5) / 64
            a = clamp(255 * max(0.0, 1 - r * r))
            row += [255, 255, 255, a]
        rows.append(row)
    return rows

def cutout_leaves(seed):
    shape, tint = noise(seed, 3, 4), noise(seed + 50, 5, 8)
    grain = random.Random(seed + 7)
    def inside(px, py):
        x, y = min(int(px), N - 1), min(int(py), N - 1)
        return shape[y][x] > 0.5
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            a = coverage(inside, x, y)
            t = tint[y][x]
            g = grain.gauss(0, 4)
            row += [clamp(40 + 90 * t + g), clamp(90 + 120 * t + g), clamp(20 + 50 * t + g), clamp(a * 255)]
        rows.append(row)
    return rows

def cutout_fence():
    def wire(px, py):
        u, v = (px + py) % 16, (px - py) % 16
        return min(u, 16 - u) < 1.2 or min(v, 16 - v) < 1.2
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            a = coverage(wire, x, y)
            shade = 150 + 60 * math.sin(x * 0.3) * math.cos(y * 0.2)
            row += [clamp(shade), clamp(shade * 0.95), clamp(shade * 0.85), clamp(a * 255)]
        rows.append(row)
    return rows

def icon_gear():
    def gear(px, py):
        r, ang = math.hypot(px - 64, py - 64), math.atan2(py - 64, px - 64)
        outer = 44 if math.cos(ang * 8) > 0 else 36
        return 16 <= r <= outer
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            a = coverage(gear, x, y)
            t = y / N
            row += [clamp(200 - 80 * t), clamp(200 - 40 * t), clamp(210 + 30 * t), clamp(a * 255)]
        rows.append(row)
    return rows

def icon_badge():
    def disc(px, py):
        return math.hypot(px - 64, py - 64) <= 50
    def star(px, py):
        r, ang = math.hypot(px - 64, py - 64), math.atan2(py - 64, px - 64)
        return r <= 22 + 14 * math.cos(ang * 5)
    rows = []
    for y in range(N):
        row = []
        for x in range(N):
            a, s = coverage(disc, x, y), coverage(star, x, y)
            col = [200 * (1 - s) + 255 * s, 40 * (1 - s) + 220 * s, 60 * (1 - s) + 40 * s]
            row += [clamp(v) for v in col] + [clamp(a * 255)]
        rows.append(row)
    return rows

png("photo_rock.png", photo(1, (70, 62, 55), (190, 176, 160), (120, 100, 80)))
png("photo_grass.png", photo(2, (30, 70, 20), (150, 190, 80), (90, 60, 30)))
png("photo_sky.png", photo(3, (60, 110, 190), (230, 235, 245), (255, 180, 120)))
png("normal_stone.png", normal(4, 12.0))
png("normal_bumps.png", normal(5, 30.0))
png("ui_button.png", ui_button())
png("ui_icon.png", ui_icon())
png("mask_foliage.png", mask_foliage(6))
png("mask_soft.png", mask_soft())
png("cutout_leaves.png", cutout_leaves(8))
png("cutout_fence.png", cutout_fence())
png("icon_gear.png", icon_gear())
png("icon_badge.png", icon_badge())
