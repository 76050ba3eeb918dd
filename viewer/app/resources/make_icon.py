#!/usr/bin/env python3
"""Draws Ramulo's application icon, a young plant on a round ground, as PNG
files of several sizes (run from this folder; the PNGs are committed)."""
import math
import struct
import zlib


def shapes(u, v):
    """Colour (r, g, b, a) of the point (u, v) of the unit square, v up."""
    # Round soil disc at the bottom.
    if (u - 0.5) ** 2 / 0.16 + (v - 0.12) ** 2 / 0.006 < 1.0:
        return (120, 82, 45, 255)
    # Stem: a slightly bent line from the soil to the top.
    x = 0.5 + 0.04 * math.sin(v * 3.0)
    if 0.12 <= v <= 0.86 and abs(u - x) < 0.028:
        return (46, 125, 50, 255)
    # Leaves: ellipses along axes leaving the stem.
    for (bu, bv, ang, length, width) in ((0.52, 0.40, 35, 0.30, 0.09), (0.50, 0.55, 150, 0.28, 0.085),
                                         (0.53, 0.70, 40, 0.22, 0.07), (0.51, 0.84, 95, 0.14, 0.06)):
        a = math.radians(ang)
        du, dv = u - bu, v - bv
        along = du * math.cos(a) + dv * math.sin(a)
        across = -du * math.sin(a) + dv * math.cos(a)
        t = along / length
        if 0.0 <= t <= 1.0 and abs(across) < width * math.sin(math.pi * t):
            shade = int(40 * t)
            return (76 + shade, 175 - shade // 2, 80, 255)
    return (0, 0, 0, 0)


def pixel(x, y, n, samples=4):
    acc = [0, 0, 0, 0]
    for i in range(samples):
        for j in range(samples):
            u = (x + (i + 0.5) / samples) / n
            v = 1.0 - (y + (j + 0.5) / samples) / n
            c = shapes(u, v)
            for k in range(4):
                acc[k] += c[k] * (c[3] / 255.0 if k < 3 else 1.0)
    a = acc[3] / samples ** 2
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(acc[k] / samples ** 2 * 255.0 / a)) for k in range(3)) + (int(round(a)),)


def write_png(path, n):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


for size in (32, 64, 128):
    write_png("ramulo-%d.png" % size, size)
