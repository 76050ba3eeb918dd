#!/usr/bin/env python3
"""Writes ramulo.ico: a stem with two leaves, 16x16 and 32x32, 32-bit colour."""
import struct
import sys


def pixel(x, y, n):
    # Coordinates on a 0..1 square, y up.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    if abs(u - 0.5) < 0.06 and v < 0.85:
        return (40, 110, 40, 255)
    for cx, cy, sx in ((0.32, 0.55, -1), (0.68, 0.35, 1)):
        du, dv = u - cx, v - cy
        if (du * du) / 0.03 + (dv * dv) / 0.008 < 1.0 and sx * du > -0.18:
            return (60, 170, 60, 255)
    return (0, 0, 0, 0)


def image(n):
    rows = []
    for y in range(n):  # bottom-up, as the bitmap stores it
        rows.append(b"".join(struct.pack("BBBB", b, g, r, a)
                             for r, g, b, a in (pixel(x, y, n) for x in range(n))))
    mask_row = (n + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, n * n * 4, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * n)


def main(path):
    sizes = (16, 32)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ramulo.ico")
