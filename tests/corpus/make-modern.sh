#!/usr/bin/env bash
# Remakes the HEIC, AVIF, JPEG XL, PAM and icon samples and their references, with the
# writers' own tools (Debian: libheif-examples, libavif-bin, libjxl-tools, netpbm,
# ImageMagick, exiftool) and Pillow (/usr/bin/python3). Run from tests/corpus.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3
icc=icc/compatibleWithAdobeRGB1998.icc

# The sources: pnm/hopper.ppm reduced to 24 x 16, with an alpha ramp, grey, and 16 bits
# whose high bytes are the 8-bit picture.
"$py" - "$work" "$icc" <<'PY'
import random, struct, sys
from PIL import Image
w = sys.argv[1]
rgb = Image.open('pnm/hopper.ppm').convert('RGB').resize((24, 16), Image.LANCZOS)
rgb.save(w + '/rgb8.png')
rgb.save(w + '/rgb8_icc.png', icc_profile=open(sys.argv[2], 'rb').read())
alpha = Image.new('L', rgb.size)
alpha.putdata([(x * 11 + y * 5) % 256 if x % 6 else 0 for y in range(16) for x in range(24)])
rgba = rgb.copy(); rgba.putalpha(alpha); rgba.save(w + '/rgba8.png')
rgb.convert('L').save(w + '/grey8.png')
la = rgb.convert('L'); la.putalpha(alpha); la.save(w + '/greya8.png')
random.seed(1)
with open(w + '/rgb16.ppm', 'wb') as f:
    f.write(b'P6\n24 16\n65535\n')
    for p in rgb.getdata():
        for c in p: f.write(struct.pack('>H', c * 256 + random.randrange(256)))
PY
convert "$work/rgb16.ppm" -depth 16 "$work/rgb16.png"

heif-enc -q 90 "$work/rgb8.png" -o heic/rgb.heic
heif-enc -q 90 "$work/rgba8.png" -o heic/alpha.heic
heif-enc -q 90 "$work/rgb8_icc.png" -o heic/icc.heic
# heic/rotated.heic is not made here: heif-enc cannot set an orientation, so it came from
# a few lines of C over libheif 1.15's encoder (heif_encoding_options.image_orientation =
# heif_orientation_rotate_90_cw, which writes irot), then exiftool -n -Orientation=6, as
# a phone writes both; only its reference is made below.
avifenc -s 8 "$work/rgb8.png" avif/rgb.avif
avifenc -s 8 "$work/rgba8.png" avif/alpha.avif
avifenc -s 8 --irot 1 "$work/rgb8.png" avif/rotated.avif
avifenc -s 8 --icc "$icc" "$work/rgb8.png" avif/icc.avif
avifenc -s 8 -d 10 "$work/rgb16.png" avif/deep.avif
# Clean apertures, lossless so that libheif's decoding, the reference, matches libavif's.
avifenc -s 8 -l --crop 3,2,17,11 "$work/rgb8.png" avif/clap.avif
avifenc -s 8 -l --crop 4,2,16,12 --irot 1 --imir 1 "$work/rgb8.png" avif/clap-turned.avif
cjxl -d 0 "$work/rgb8.png" jxl/lossless.jxl
cjxl -d 0 "$work/rgba8.png" jxl/alpha.jxl
cjxl -d 1 "$work/rgb8.png" jxl/lossy.jxl
cjxl -d 0 "$work/rgb16.png" jxl/rgb16.jxl
cjxl -d 0 "$work/rgb8_icc.png" jxl/icc.jxl
convert "$work/rgb8.png" -quality 95 "$work/o.jpg"
exiftool -q -overwrite_original -Orientation#=6 "$work/o.jpg"
cjxl "$work/o.jpg" jxl/oriented.jxl

pngtopam "$work/rgb8.png" | pamtopam > pnm/rgb.pam
pngtopam -alphapam "$work/rgba8.png" > pnm/rgba.pam
pngtopam "$work/grey8.png" | pamtopam > pnm/grey.pam
pngtopam -alphapam "$work/greya8.png" > pnm/grey_alpha.pam
pngtopam "$work/rgb8.png" | pamdepth 65535 | pamtopam > pnm/rgb16.pam
pngtopam "$work/grey8.png" | pamthreshold > pnm/bw.pam
pamtopnm pnm/bw.pam > pnm/bw.pam.ref.pbm

"$py" -c "
from PIL import Image
Image.open('$work/rgba8.png').resize((48, 48)).save('ico/png.ico', sizes=[(16, 16), (48, 48)])"
convert "$work/rgba8.png" -resize '16x16!' ico/bmp_alpha.ico

# References: each writer's own decoder, as 8-bit RGB (and alpha) through Pillow.
for f in rgb alpha icc rotated; do heif-convert heic/$f.heic "$work/heic_$f.png" >/dev/null; done
# avifdec leaves the clean aperture to its caller; libheif cuts it, then turns and mirrors.
for f in clap clap-turned; do heif-convert avif/$f.avif "$work/avif_$f.png" >/dev/null; done
for f in rgb alpha icc rotated; do avifdec avif/$f.avif "$work/avif_$f.png" >/dev/null; done
avifdec -d 8 avif/deep.avif "$work/avif_deep.png" >/dev/null
for f in lossless alpha lossy icc oriented; do djxl jxl/$f.jxl "$work/jxl_$f.png" >/dev/null 2>&1; done
"$py" - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
def ref(source, name, turn=None):
    im = Image.open(source)
    if turn is not None: im = im.transpose(turn)  # avifdec leaves irot to its caller
    im.convert('RGB').save(name + '.ref.ppm')
    if im.mode in ('RGBA', 'LA'): im.getchannel('A').save(name + '.alpha.pgm')
for f in ('rgb', 'alpha', 'icc', 'rotated'): ref(f'{w}/heic_{f}.png', f'heic/{f}.heic')
for f in ('rgb', 'alpha', 'icc', 'deep', 'clap', 'clap-turned'): ref(f'{w}/avif_{f}.png', f'avif/{f}.avif')
ref(f'{w}/avif_rotated.png', 'avif/rotated.avif', Image.Transpose.ROTATE_90)
for f in ('lossless', 'alpha', 'lossy', 'icc', 'oriented'): ref(f'{w}/jxl_{f}.png', f'jxl/{f}.jxl')
ref(f'{w}/rgb8.png', 'jxl/rgb16.jxl')
for f, s in (('rgb', 'rgb8'), ('rgb16', 'rgb8'), ('rgba', 'rgba8'), ('grey', 'grey8'), ('grey_alpha', 'greya8')):
    ref(f'{w}/{s}.png', f'pnm/{f}.pam')
for f in ('png.ico', 'bmp_alpha.ico'): ref('ico/' + f, 'ico/' + f)
PY
