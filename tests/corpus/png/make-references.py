# Pillow's decoding of each PNG as NAME.ref.ppm (8-bit RGB) and, where the file has
# alpha or transparency, NAME.alpha.pgm. 16-bit grey keeps its high byte.
import glob
from PIL import Image
for f in sorted(glob.glob("*.png")):
    im = Image.open(f)
    im.load()
    mode = im.mode
    if mode in ("I", "I;16"):
        im = Image.frombytes("L", im.size, bytes(v >> 8 for v in im.getdata()))
    alpha = mode in ("LA", "RGBA", "PA") or "transparency" in im.info
    rgba = im.convert("RGBA") if alpha else None
    (rgba or im).convert("RGB").save(f + ".ref.ppm")
    if alpha:
        rgba.getchannel("A").save(f + ".alpha.pgm")
    print(f, mode, "alpha" if alpha else "")
