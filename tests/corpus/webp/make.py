# WebP files by Pillow (libwebp): lossy, lossless, both with alpha, and a two-frame
# animation; references are Pillow's decoding (first frame of the animation).
from PIL import Image
W, H = 16, 8
def rgb(x, y): return ((x * 17) & 255, (y * 37 + x * 3) & 255, ((x ^ y) * 29) & 255)
im = Image.new("RGB", (W, H)); im.putdata([rgb(x, y) for y in range(H) for x in range(W)])
rgba = Image.new("RGBA", (W, H)); rgba.putdata([rgb(x, y) + ((x * 15 + y * 9) & 255,) for y in range(H) for x in range(W)])
im.save("lossy.webp", quality=80)
im.save("lossless.webp", lossless=True)
rgba.save("lossy_alpha.webp", quality=80)
rgba.save("lossless_alpha.webp", lossless=True)
second = Image.new("RGB", (W, H), (10, 200, 30))
im.save("animated.webp", save_all=True, append_images=[second], lossless=True, duration=100)
for f in ("lossy.webp", "lossless.webp", "lossy_alpha.webp", "lossless_alpha.webp", "animated.webp"):
    d = Image.open(f); d.seek(0); d.load()
    print(f, d.mode, getattr(d, "n_frames", 1))
    d.convert("RGB").save(f + ".ref.ppm")
    if d.mode == "RGBA": d.getchannel("A").save(f + ".alpha.pgm")
