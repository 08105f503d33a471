#!/usr/bin/env python3
"""Draws the window icon, kelvorin.svg: a small landscape whose right-hand side
dissolves into diagonal noise, the way the program scatters a picture. The hills,
sun and sky are shapes; the scattered cells are squares of a 64-unit grid, moved
with the program's own linear congruential generator. Deterministic, standard
library only; rerun after changing the drawing, then render-icons.sh."""

import math
import pathlib

SIZE = 64
RADIUS = 12  # corner rounding of the tile
SUN = (21, 20, 9)  # centre x, centre y, radius
SUN_COLOUR = (255, 196, 64)
FAR_HILL_COLOUR = (107, 170, 76)
NEAR_HILL_COLOUR = (46, 139, 87)
BORDER_COLOUR = (30, 45, 70)
# A moved cell whose colour is this close to the one it covers is left out.
LEAST_DIFFERENCE = 24


def far_hill(x):
    return 38 + 6 * math.sin(x / 9.0)


def near_hill(x):
    return 46 + 5 * math.cos(x / 7.0 + 1.0)


def sky(y):
    t = y / SIZE
    return (int(40 + 120 * t), int(90 + 110 * t), int(200 + 40 * t))


def landscape(x, y):
    """The clean picture at the centre of cell (x, y)."""
    cx, cy = x + 0.5, y + 0.5
    if (cx - SUN[0]) ** 2 + (cy - SUN[1]) ** 2 <= SUN[2] ** 2:
        return SUN_COLOUR
    if cy >= near_hill(cx):
        return NEAR_HILL_COLOUR
    if cy >= far_hill(cx):
        return FAR_HILL_COLOUR
    return sky(cy)


def scatter(pixels):
    """Swaps inner cells with diagonal neighbours, more often towards the
    lower right."""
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


def colour(rgb):
    return "#%02x%02x%02x" % rgb


def hill_path(height):
    points = " ".join("%.2f,%.2f" % (x / 2, height(x / 2)) for x in range(0, 2 * SIZE + 1))
    return 'M0,%d L%s L%d,%d Z' % (SIZE, points, SIZE, SIZE)


def main():
    clean = [landscape(x, y) for y in range(SIZE) for x in range(SIZE)]
    pixels = list(clean)
    scatter(pixels)
    cells = []
    for y in range(SIZE):
        for x in range(SIZE):
            moved, was = pixels[y * SIZE + x], clean[y * SIZE + x]
            if sum(abs(a - b) for a, b in zip(moved, was)) >= LEAST_DIFFERENCE:
                cells.append('<rect x="%d" y="%d" width="1" height="1" fill="%s"/>' % (x, y, colour(moved)))
    top, bottom = sky(0), sky(SIZE)
    svg = f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">
<title>Kelvorin</title>
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="{SIZE}" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="{colour(top)}"/><stop offset="1" stop-color="{colour(bottom)}"/>
</linearGradient>
<clipPath id="tile"><rect x="0" y="0" width="{SIZE}" height="{SIZE}" rx="{RADIUS}"/></clipPath>
</defs>
<g clip-path="url(#tile)" shape-rendering="crispEdges">
<rect x="0" y="0" width="{SIZE}" height="{SIZE}" fill="url(#sky)"/>
<circle cx="{SUN[0]}" cy="{SUN[1]}" r="{SUN[2]}" fill="{colour(SUN_COLOUR)}" shape-rendering="auto"/>
<path d="{hill_path(far_hill)}" fill="{colour(FAR_HILL_COLOUR)}" shape-rendering="auto"/>
<path d="{hill_path(near_hill)}" fill="{colour(NEAR_HILL_COLOUR)}" shape-rendering="auto"/>
{chr(10).join(cells)}
</g>
<rect x="0.5" y="0.5" width="{SIZE - 1}" height="{SIZE - 1}" rx="{RADIUS - 0.5}" fill="none" stroke="{colour(BORDER_COLOUR)}"/>
</svg>
"""
    pathlib.Path(__file__).with_name("kelvorin.svg").write_text(svg)


if __name__ == "__main__":
    main()
