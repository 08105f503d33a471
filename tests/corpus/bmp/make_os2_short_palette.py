# Writes pal8os2_short.bmp from os2.bmp (netpbm: `pnmquant 100 src.ppm | ppmtobmp -os2 -bpp 8`,
# src.ppm being `pamscale -xsize 16 -ysize 8 ../pnm/hopper.ppm`): the 256-entry colour
# table cut to the entries the pixels use, the pixel offset and file size moved to match,
# as some OS/2 writers store it.
import struct

data = open("os2.bmp", "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
table_at = 14 + 12
pixels = data[offset:]
used = max(pixels) + 1
table = data[table_at:table_at + 3 * used]
out = bytearray(data[:table_at] + table + pixels)
struct.pack_into("<I", out, 2, len(out))
struct.pack_into("<I", out, 10, table_at + len(table))
open("pal8os2_short.bmp", "wb").write(out)
