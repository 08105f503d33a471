# Makes the subsampled YCbCr samples, which no tool at hand writes without JPEG (run from
# this folder with Debian's Pillow and libtiff-tools): the 16 x 8 RGB picture cut to
# 15 x 7, so that the last data units are cut, turned to YCbCr with the file's own
# coefficients and reference black and white, each unit's colour differences the mean of
# its pixels'. Each file's reference is libtiff's decoding of it (tiff2rgba), as PPM.
import struct
import subprocess
from PIL import Image

rgb = Image.open("rgb8_separate.tif.ref.ppm").convert("RGB").crop((0, 0, 15, 7))
W, H = rgb.size


def ycbcr_tiff(name, h, v, luma, reference, rows_per_strip):
    lr, lg, lb = luma
    px = rgb.load()

    def code(value, black, white, full):
        return max(0, min(255, round(value * (white - black) / full + black)))

    def difference(value, black, white):
        return code(value, black, white, 127)

    units = []
    for uy in range(0, H, v):
        for ux in range(0, W, h):
            ys, cbs, crs = [], [], []
            for dy in range(v):
                for dx in range(h):
                    r, g, b = px[min(ux + dx, W - 1), min(uy + dy, H - 1)]
                    y = lr * r + lg * g + lb * b
                    ys.append(code(y, reference[0], reference[1], 255))
                    cbs.append((b - y) / (2 - 2 * lb))
                    crs.append((r - y) / (2 - 2 * lr))
            cb = sum(cbs) / len(cbs)
            cr = sum(crs) / len(crs)
            units.append(bytes(ys) + bytes([difference(cb, reference[2], reference[3]),
                                             difference(cr, reference[4], reference[5])]))
    per_row = (W + h - 1) // h
    unit_rows = [b"".join(units[i:i + per_row]) for i in range(0, len(units), per_row)]
    groups_per_strip = rows_per_strip // v
    strips = [b"".join(unit_rows[i:i + groups_per_strip]) for i in range(0, len(unit_rows), groups_per_strip)]

    def rational(x):
        return (round(x * 10000), 10000)

    entries = []  # tag, type, values
    entries.append((256, 3, [W]))
    entries.append((257, 3, [H]))
    entries.append((258, 3, [8, 8, 8]))
    entries.append((259, 3, [1]))
    entries.append((262, 3, [6]))
    entries.append((273, 4, None))
    entries.append((277, 3, [3]))
    entries.append((278, 3, [rows_per_strip]))
    entries.append((279, 4, [len(s) for s in strips]))
    entries.append((529, 5, [rational(x) for x in luma]))
    entries.append((530, 3, [h, v]))
    entries.append((532, 5, [rational(x) for x in reference]))
    data = b"".join(strips)
    offsets, at = [], 8
    for s in strips:
        offsets.append(at)
        at += len(s)
    entries[5] = (273, 4, offsets)
    extra = b""
    extra_at = 8 + len(data)
    body = b""
    for tag, typ, values in entries:
        if typ == 5:
            raw = b"".join(struct.pack("<II", *r) for r in values)
        else:
            raw = b"".join(struct.pack("<H" if typ == 3 else "<I", x) for x in values)
        if len(raw) <= 4:
            body += struct.pack("<HHI", tag, typ, len(values)) + raw.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, typ, len(values), extra_at + len(extra))
            extra += raw
    directory_at = extra_at + len(extra)
    tiff = b"II*\0" + struct.pack("<I", directory_at) + data + extra
    tiff += struct.pack("<H", len(entries)) + body + b"\0\0\0\0"
    open(name, "wb").write(tiff)
    subprocess.run(["tiff2rgba", "-n", name, "reference.tif"], check=True)
    Image.open("reference.tif").convert("RGB").save(name + ".ref.ppm")


ycbcr_tiff("ycbcr22.tif", 2, 2, (0.299, 0.587, 0.114), (0, 255, 128, 255, 128, 255), 4)
ycbcr_tiff("ycbcr42_709_studio.tif", 4, 2, (0.2126, 0.7152, 0.0722), (16, 235, 128, 240, 128, 240), 2)
ycbcr_tiff("ycbcr44.tif", 4, 4, (0.299, 0.587, 0.114), (0, 255, 128, 255, 128, 255), 8)
ycbcr_tiff("ycbcr21.tif", 2, 1, (0.299, 0.587, 0.114), (0, 255, 128, 255, 128, 255), 3)
