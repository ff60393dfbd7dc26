#!/usr/bin/env python3
"""Makes the program's icons from ui/public/app-icon.png: the window icon file
(resources/app.ico, 256 and 32 pixels) and the tray picture (32 pixels) as the
byte array in src/shell/tray_picture.cpp. Run it again after the picture changed."""
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent


def read_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6, "8-bit RGBA expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride, rows, prev = width * 4, [], bytearray(width * 4)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def shrink(width, rows, size):
    step = width // size
    out = []
    for y in range(size):
        line = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for dy in range(step):
                src = rows[y * step + dy]
                for dx in range(step):
                    px = src[(x * step + dx) * 4:(x * step + dx) * 4 + 4]
                    alpha = px[3]
                    for k in range(3):
                        acc[k] += px[k] * alpha
                    acc[3] += alpha
            n = step * step
            line += bytes([acc[k] // acc[3] if acc[3] else 0 for k in range(3)] + [acc[3] // n])
        out.append(line)
    return out


def write_png(size, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, bodies = b"", b""
    for size, png in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
        bodies += png
        offset += len(png)
    return head + entries + bodies


source = (ROOT / "ui/public/app-icon.png").read_bytes()
width, height, rows = read_png(source)
small = write_png(32, shrink(width, rows, 32))
(ROOT / "resources/app.ico").write_bytes(write_ico([(256, source), (32, small)]))
lines = [", ".join(f"0x{b:02x}" for b in small[i:i + 16]) for i in range(0, len(small), 16)]
(ROOT / "src/shell/tray_picture.cpp").write_text(
    "// Made by resources/make_icons.py from ui/public/app-icon.png; do not edit.\n"
    '#include "shell/tray_picture.hpp"\n\n'
    "namespace zz::shell {\nnamespace {\n\n"
    "const unsigned char kPng[] = {\n    " + ",\n    ".join(lines) + ",\n};\n\n"
    "} // namespace\n\n"
    "std::string_view tray_picture_png() {\n"
    "    return {reinterpret_cast<const char*>(kPng), sizeof kPng};\n}\n\n"
    "} // namespace zz::shell\n")
