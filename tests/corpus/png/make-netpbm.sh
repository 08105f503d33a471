#!/bin/bash
# The kinds Pillow does not write, by netpbm: 2- and 4-bit grey, 16-bit colour and
# alpha, and Adam7 interlacing. Run in this folder, then make-references.py.
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
W=16 H=8
pgm() { # maxval expr
  echo "P2 $W $H $1"; for y in $(seq 0 $((H-1))); do for x in $(seq 0 $((W-1))); do echo $(( ($2) % ($1+1) )); done; done
}
ppm() { # maxval
  echo "P3 $W $H $1"; for y in $(seq 0 $((H-1))); do for x in $(seq 0 $((W-1))); do
    echo $(( (x*4099+y*7) % ($1+1) )) $(( (y*9001+x*311) % ($1+1) )) $(( ((x^y)*2903) % ($1+1) )); done; done
}
pgm 3 'x+y' > $tmp/g2.pgm; pnmtopng $tmp/g2.pgm > grey2.png
pgm 15 'x+2*y' > $tmp/g4.pgm; pnmtopng $tmp/g4.pgm > grey4.png
pnmtopng -interlace $tmp/g4.pgm > grey4_adam7.png
ppm 65535 > $tmp/c16.ppm; pnmtopng $tmp/c16.ppm > rgb16.png
pgm 65535 'x*3001+y*257' > $tmp/a16.pgm
pnmtopng -alpha=$tmp/a16.pgm $tmp/c16.ppm > rgba16.png
pnmtopng -interlace -alpha=$tmp/a16.pgm $tmp/c16.ppm > rgba16_adam7.png
pgm 65535 'x*4001+y*1009' > $tmp/g16.pgm
pnmtopng -alpha=$tmp/a16.pgm $tmp/g16.pgm > grey_alpha16.png
ppm 255 > $tmp/c8.ppm
pnmtopng -interlace $tmp/c8.ppm > palette8_adam7.png
pnmtopng -interlace -force $tmp/c8.ppm > rgb8_adam7.png
pgm 1 'x+y' | pnmtopng -interlace > grey1_adam7.png
