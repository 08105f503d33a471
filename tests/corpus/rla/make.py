# Writes rgbx_matte.rla (no packaged program writes RLA) from src.ppm, a 16 x 8 binary
# pixmap (`pamscale -xsize 16 -ysize 8 ../pnm/hopper.ppm`): four 8-bit colour channels
# (red, green, blue and a fourth, 0x55 throughout), then one matte channel (255 but for
# the left quarter, 0), bottom scanline first, each channel one literal packet a row.
import struct

parts = open("src.ppm", "rb").read().split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
rgb = parts[4][: w * h * 3]

header = bytearray(740)
for at in (0, 8):  # window and active window: left, right, bottom, top
    struct.pack_into(">hhhh", header, at, 0, w - 1, 0, h - 1)
struct.pack_into(">hhhh", header, 16, 0, 0, 4, 1)  # frame, storage type, colour channels, matte channels
struct.pack_into(">h", header, 26, -2)  # revision
header[580:584] = b"rgba"
struct.pack_into(">hhhh", header, 658, 8, 8, 8, 0)  # colour, matte, auxiliary bits; aux channel type

records = b""
offsets = []
table_end = 740 + 4 * h
for stored in range(h):
    y = h - 1 - stored
    offsets.append(table_end + len(records))
    row = rgb[3 * w * y : 3 * w * (y + 1)]
    channels = [row[0::3], row[1::3], row[2::3], bytes([0x55] * w), bytes(0 if x < w // 4 else 255 for x in range(w))]
    for samples in channels:
        packed = bytes([256 - w]) + samples  # one literal packet of w bytes
        records += struct.pack(">H", len(packed)) + packed
open("rgbx_matte.rla", "wb").write(bytes(header) + b"".join(struct.pack(">I", o) for o in offsets) + records)

# The references are the source: no packaged decoder reads four colour channels
# (ImageMagick: "Unsupported number of channels", GraphicsMagick: "Improper image header").
open("rgbx_matte.rla.ref.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
matte = bytes(0 if x < w // 4 else 255 for y in range(h) for x in range(w))
open("rgbx_matte.rla.alpha.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + matte)
