# Writes DEMO.CUT and DEMO.PAL from src.pgm (a 16 x 8 binary greymap whose header
# stands on three lines): indices 0..63 (sample / 4), runs where three or more repeat,
# literals elsewhere; each row's count word counts its codes and end code. The palette
# states 63 as each component's maximum, as VGA palettes do.
import struct

parts = open("src.pgm", "rb").read().split(b"\n", 3)
w, h = map(int, parts[1].split())
idx = [b // 4 for b in parts[3]]
out = struct.pack("<HHH", w, h, 0)
for y in range(h):
    row = idx[y * w:(y + 1) * w]
    codes = b""
    i = 0
    while i < w:
        run = 1
        while i + run < w and row[i + run] == row[i] and run < 127:
            run += 1
        if run >= 3:
            codes += bytes([0x80 | run, row[i]])
            i += run
            continue
        lit = 1
        while i + lit < w and lit < 127 and not (i + lit + 2 < w and row[i + lit] == row[i + lit + 1] == row[i + lit + 2]):
            lit += 1
        codes += bytes([lit]) + bytes(row[i:i + lit])
        i += lit
    codes += b"\0"
    out += struct.pack("<H", len(codes)) + codes
open("DEMO.CUT", "wb").write(out)

pal = bytearray(512)
pal[0:2] = b"AH"
# version, size, file type, subtype, board, graphics mode, highest index, maxima
struct.pack_into("<HHBBHHHHHH", pal, 2, 0xE3, 512, 0x0A, 0, 0, 0, 63, 63, 63, 63)
pal[20:40] = b"Dr. Halo".ljust(20, b"\0")
for i in range(64):
    struct.pack_into("<HHH", pal, 40 + 6 * i, i, 63 - i, i // 2)
open("DEMO.PAL", "wb").write(bytes(pal))
