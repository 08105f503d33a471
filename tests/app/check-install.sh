#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and checks what lands there.
#   check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in kelvorin kelvorin-cli; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done

entry=$prefix/share/applications/kelvorin.desktop
[ -f "$entry" ] || fail "no desktop entry"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/install-deps installs it)"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop entry: $report"
[ -z "$report" ] || fail "desktop entry: $report"
grep -qx 'Exec=kelvorin %f' "$entry" || fail "the entry does not take a file"
grep -q '^Categories=.*Graphics;' "$entry" || fail "the entry is not in Graphics"
for type in image/bmp image/jpeg image/tiff image/x-tga image/png image/webp image/heif image/avif image/jxl; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "the entry lacks $type"
done
# The program refuses metafiles: the entry must not offer it for them.
for type in image/wmf image/x-wmf image/emf; do
  ! grep -q "^MimeType=\(.*;\)\?$type;" "$entry" || fail "the entry claims $type, which the program refuses"
done

grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/kelvorin.svg" || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/kelvorin.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  # The PNG header's width and height, big-endian, at bytes 16 to 23.
  read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$width x $height" = "$size x $size" ] || fail "the ${size}x${size} icon is ${width}x${height}"
done

for page in kelvorin kelvorin-cli; do
  manual=$prefix/share/man/man1/$page.1
  [ -f "$manual" ] || fail "no manual page $page(1)"
  title=$(echo "$page" | tr a-z A-Z)
  grep -q "^\.TH $title 1" "$manual" && grep -q '^\.SH NAME' "$manual" || fail "$page(1) has no title or name"
  grep -qF ".TH $title 1 \"\" \"Kelvorin $version\"" "$manual" || fail "$page(1) is not of version $version: $(head -n 1 "$manual")"
  if command -v groff >/dev/null; then
    # -k: through preconv, as man itself reads a page in UTF-8.
    warnings=$(groff -k -man -Tutf8 -ww -z "$manual" 2>&1)
    [ -z "$warnings" ] || fail "$page(1): $warnings"
  fi
done
echo "installed and checked in $prefix"
