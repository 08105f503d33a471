# Makes the PNG kinds with Pillow (and netpbm's pnmtopng, run by the shell script).
from PIL import Image
W, H = 16, 8
def rgb(x, y): return ((x * 17) & 255, (y * 37 + x * 3) & 255, ((x ^ y) * 29) & 255)
im = Image.new("1", (W, H)); im.putdata([((x + y) % 3 == 0) * 255 for y in range(H) for x in range(W)]); im.save("grey1.png")
im = Image.new("L", (W, H)); im.putdata([(x * 16 + y * 7) & 255 for y in range(H) for x in range(W)]); im.save("grey8.png")
im = Image.new("I;16", (W, H)); im.putdata([(x * 4099 + y * 517) & 65535 for y in range(H) for x in range(W)]); im.save("grey16.png")
im = Image.new("RGB", (W, H)); im.putdata([rgb(x, y) for y in range(H) for x in range(W)]); im.save("rgb8.png")
im.save("rgb8_trns.png", transparency=rgb(3, 2))
for bits in (1, 2, 4, 8):
    n = 1 << bits
    im = Image.new("P", (W, H))
    im.putpalette([v for i in range(n) for v in ((i * 71) & 255, (i * 151 + 40) & 255, (255 - i * 13) & 255)])
    im.putdata([(x + 3 * y) % n for y in range(H) for x in range(W)])
    im.save("palette%d.png" % bits, bits=bits)
    if bits == 8:
        im.save("palette8_trns.png", transparency=bytes([(i * 23) & 255 for i in range(20)]))
im = Image.new("L", (W, H)); im.putdata([(x * 16) & 255 for y in range(H) for x in range(W)]); im.save("grey8_trns.png", transparency=48)
im = Image.new("LA", (W, H)); im.putdata([((x * 16) & 255, (y * 32 + x) & 255) for y in range(H) for x in range(W)]); im.save("grey_alpha8.png")
im = Image.new("RGBA", (W, H)); im.putdata([rgb(x, y) + ((x * 15 + y * 9) & 255,) for y in range(H) for x in range(W)]); im.save("rgba8.png")
