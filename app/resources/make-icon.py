#!/usr/bin/env python3
"""Draws the window icon, kelvorin.png: a small landscape whose right-hand
side dissolves into diagonal noise, the way the program scatters a picture.
Deterministic, standard library only; rerun after changing the drawing."""

import math
import pathlib
import struct
import zlib

SIZE = 64
RADIUS = 12  # corner rounding of the tile


def landscape(x, y):
    """The clean picture: sky, sun, two hills."""
    if (x - 21) ** 2 + (y - 20) ** 2 <= 9 ** 2:
        return (255, 196, 64)
    hill_far = 38 + 6 * math.sin(x / 9.0)
    hill_near = 46 + 5 * math.cos(x / 7.0 + 1.0)
    if y >= hill_near:
        return (46, 139, 87)
    if y >= hill_far:
        return (107, 170, 76)
    t = y / SIZE
    return (int(40 + 120 * t), int(90 + 110 * t), int(200 + 40 * t))


def scatter(pixels):
    """Swaps inner pixels with diagonal neighbours, more often towards the
    lower right, with the program's own linear congruential generator."""
    seed = 20240601
    for _ in range(20000):
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        x = 1 + (seed * (SIZE - 2) >> 32)
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        y = 1 + (seed * (SIZE - 2) >> 32)
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        weight = seed * 100 >> 32
        if weight >= (x + y - SIZE * 0.9) * 4:
            continue
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        dx = 1 if seed & 0x80000000 else -1
        seed = (seed * 134775813 + 1) & 0xFFFFFFFF
        dy = 1 if seed & 0x80000000 else -1
        a, b = y * SIZE + x, (y + dy) * SIZE + x + dx
        pixels[a], pixels[b] = pixels[b], pixels[a]


def inside_tile(x, y):
    cx = min(max(x + 0.5, RADIUS), SIZE - RADIUS)
    cy = min(max(y + 0.5, RADIUS), SIZE - RADIUS)
    return (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= RADIUS**2


def on_border(x, y):
    return inside_tile(x, y) and not all(
        inside_tile(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
    )


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    pixels = [landscape(x, y) for y in range(SIZE) for x in range(SIZE)]
    scatter(pixels)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not inside_tile(x, y):
                row += (0, 0, 0, 0)
            elif on_border(x, y):
                row += (30, 45, 70, 255)
            else:
                row += (*pixels[y * SIZE + x], 255)
        rows.append(row)
    out = pathlib.Path(__file__).with_name("kelvorin.png")
    out.write_bytes(png(rows))


if __name__ == "__main__":
    main()
