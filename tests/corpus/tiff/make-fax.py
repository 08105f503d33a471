# Makes the CCITT fax samples (run from this folder with Debian's Pillow and libtiff-tools):
# a 2611 x 24 page of text, shapes and rows of long runs, coded by libtiff's tiffcp and by
# Pillow; each file's reference is Pillow's decoding of it, as 1-bit PBM (1 = black).
import subprocess
from PIL import Image, ImageDraw

W, H = 2611, 24  # wider than the longest make-up code, not a multiple of 8
page = Image.new("1", (W, H), 1)
draw = ImageDraw.Draw(page)
for i in range(40):
    draw.text((10 + i * 64, 2 + (i % 3) * 4), "Fax %d" % i, fill=0)
draw.ellipse([900, 1, 1400, 22], outline=0)
draw.rectangle([1500, 3, 1790, 12], fill=0)
draw.line([(0, 17), (W - 1, 17)], fill=0)       # one black run of the whole width
draw.line([(5, 19), (2600, 19)], fill=0)        # a black run of 2596
for x in range(0, W, 37):                       # runs of every kind of length
    draw.line([(x, 21), (x + x % 29, 21)], fill=0)
draw.line([(2000, 23), (2003, 23)], fill=0)
page.save("fax_source.tif")
white0 = "fax_source_white0.tif"
page.save(white0)
subprocess.run(["tiffset", "-s", "262", "0", white0], check=True)  # the same bits read the other way

made = {
    "fax_g3.tif": ["-c", "g3"],
    "fax_g3_2d_fill.tif": ["-c", "g3:2d:fill"],
    "fax_g4.tif": ["-c", "g4", "-r", "10"],
    "fax_g4_lsb.tif": ["-c", "g4", "-f", "lsb2msb"],
}
for name, options in made.items():
    subprocess.run(["tiffcp", *options, "fax_source.tif", name], check=True)
subprocess.run(["tiffcp", "-c", "g3:2d", white0, "fax_g3_2d_white0.tif"], check=True)
page.save("fax_mh.tif", compression="tiff_ccitt")

for name in [*made, "fax_g3_2d_white0.tif", "fax_mh.tif"]:
    Image.open(name).convert("1").save(name + ".ref.pbm")
for name in ["fax_source.tif", white0]:
    subprocess.run(["rm", name], check=True)
