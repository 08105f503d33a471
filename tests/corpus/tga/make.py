# Writes the Targa samples no packaged writer makes (ImageMagick, Pillow and netpbm write
# only 8, 24 and 32 bits, origin at the left, colour maps starting at 0), from src.ppm,
# a 16 x 8 binary pixmap (`pamscale -xsize 16 -ysize 8 ../pnm/hopper.ppm`):
#   rgb16_alpha.tga  16-bit 5-5-5 pixels with one attribute bit (alpha: 0 in the left
#                    quarter), bottom row first, uncompressed
#   rgb15_rle.tga    15-bit pixels, run-length encoded as one raw packet a row
#   map_start.tga    8-bit colour-mapped, the map's first entry numbered 64 (indices 64..127)
#   rgb_rtl.tga      24-bit, rows stored right to left and top first
import struct

parts = open("src.ppm", "rb").read().split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
rgb = parts[4][: w * h * 3]
px = [tuple(rgb[3 * i : 3 * i + 3]) for i in range(w * h)]
rows = [px[y * w : (y + 1) * w] for y in range(h)]  # top first


def header(image_type, depth, descriptor, cmap=(0, 0, 0, 0)):
    cmap_type, start, length, entry_bits = cmap
    return struct.pack("<BBBHHBHHHHBB", 0, cmap_type, image_type, start, length, entry_bits, 0, 0, w, h, depth,
                       descriptor)


def five(p, attribute=0):
    r, g, b = (c >> 3 for c in p)
    return struct.pack("<H", attribute << 15 | r << 10 | g << 5 | b)


out = header(2, 16, 1)
for y in reversed(range(h)):
    out += b"".join(five(p, 0 if x < w // 4 else 1) for x, p in enumerate(rows[y]))
open("rgb16_alpha.tga", "wb").write(out)

out = header(10, 15, 0x20)
for row in rows:
    out += bytes([w - 1]) + b"".join(five(p) for p in row)
open("rgb15_rle.tga", "wb").write(out)

grey = [(p[0] * 299 + p[1] * 587 + p[2] * 114) // 1000 // 4 for p in px]
out = header(1, 8, 0x20, (1, 64, 64, 24)) + b"".join(bytes([4 * i + 1, 4 * i + 2, 4 * i]) for i in range(64))
out += bytes(64 + g for g in grey)
open("map_start.tga", "wb").write(out)

out = header(2, 24, 0x30)
for row in rows:
    out += b"".join(bytes([b, g, r]) for r, g, b in reversed(row))
open("rgb_rtl.tga", "wb").write(out)
