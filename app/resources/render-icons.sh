#!/usr/bin/env bash
# Renders kelvorin.svg at every fixed size the theme installs (DesktopIconSizes in
# app/DesktopEntry.h) into icons/kelvorin-SIZE.png. Run once after changing the
# drawing (make-icon.py) and commit the result: the build only copies them.
# Needs rsvg-convert (Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
mkdir -p icons
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" kelvorin.svg --output "icons/kelvorin-$size.png"
done
