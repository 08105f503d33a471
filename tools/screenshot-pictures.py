#!/usr/bin/python3
# Makes the pictures the screenshots open, from the sample picture, with programs of others:
#   screenshot-pictures.py upright SAMPLE.png OUT.jpg
#       a camera's portrait JPEG: the pixels stored on their side, EXIF orientation 6 (exiftool)
#       saying they are to be turned a quarter clockwise
#   screenshot-pictures.py colour SAMPLE.png PROFILE.icc OUT.png
#       a PNG whose pixels are in the profile's colours (Pillow's LittleCMS), the profile embedded
import io
import subprocess
import sys

from PIL import Image, ImageCms

kind, sample = sys.argv[1], Image.open(sys.argv[2]).convert("RGB")
if kind == "upright":
    out = sys.argv[3]
    # A quarter anticlockwise on disk; the orientation turns it back.
    sample.transpose(Image.Transpose.ROTATE_90).save(out, quality=95)
    subprocess.run(["exiftool", "-q", "-n", "-Orientation=6", "-overwrite_original", out], check=True)
elif kind == "colour":
    profile, out = open(sys.argv[3], "rb").read(), sys.argv[4]
    srgb = ImageCms.createProfile("sRGB")
    target = ImageCms.ImageCmsProfile(io.BytesIO(profile))
    converted = ImageCms.profileToProfile(sample, srgb, target,
                                          renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    converted.save(out, icc_profile=profile)
else:
    sys.exit(f"unknown kind {kind}")
