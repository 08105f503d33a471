#!/usr/bin/env bash
# Converts 200 small pictures, then those and 8 large ones, to PNG with -j 1 and
# with -j 2, and prints the best times of three rounds and the speed-up of each. Usage: bench/convert-speedup.sh [CLI] [WORK_PARENT]
# (defaults: build/bin/kelvorin-cli, build). The pictures are made here, in a
# folder under WORK_PARENT that is removed afterwards.
set -euo pipefail
cli=${1:-build/bin/kelvorin-cli}
work=$(mktemp -d "${2:-build}/convert-speedup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/j1" "$work/j2"

python3 - "$work/in" <<'PY'
import struct, sys, random
folder = sys.argv[1]
rng = random.Random(1)

def write_bmp(path, width, height):
    stride = (width * 3 + 3) & ~3
    size = 54 + stride * height
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    # Smooth gradients with some noise: neither trivial nor incompressible.
    rows = bytearray()
    noise = bytes(rng.randrange(16) for _ in range(4096))
    for y in range(height):
        row = bytearray((x * 3 + y + noise[(x * 7 + y) % 4096]) & 255 for x in range(width * 3))
        rows += row + bytes(stride - width * 3)
    with open(path, "wb") as f:
        f.write(header + info + rows)

for i in range(200):
    write_bmp(f"{folder}/small{i:03}.bmp", 96, 64)
for i in range(8):
    write_bmp(f"{folder}/large{i}.bmp", 1600, 1200)
PY

run() {
    local jobs=$1 start end
    shift
    start=$(date +%s.%N)
    "$cli" convert --to png --out-dir "$work/j$jobs" -j "$jobs" "$@"
    end=$(date +%s.%N)
    awk "BEGIN { print $end - $start }"
}
# Five rounds, -j 1 and -j 2 in turn, the best of each: a run takes under a second,
# so one run alone shows mostly the machine's wavering.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
measure() {
    local what=$1 one="" two=""
    shift
    for round in 1 2 3 4 5; do
        one=$(best "$one" "$(run 1 "$@")")
        two=$(best "$two" "$(run 2 "$@")")
    done
    awk -v what="$what" -v one="$one" -v two="$two" \
        'BEGIN { printf "convert %s to PNG: -j 1 %.3f s, -j 2 %.3f s, speed-up %.2fx\n", what, one, two, one / two }'
}
measure "200 small pictures" "$work"/in/small*.bmp
measure "208 pictures" "$work"/in/*.bmp
