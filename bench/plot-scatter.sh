#!/usr/bin/env bash
# Draws the scatter benchmark's swaps per second against picture size, plain
# loop and engine, as a PNG. Needs python3 and gnuplot (docs only: not needed
# to build or test).
#   build/bin/kelvorin_bench_scatter --benchmark_filter='^(Textbook|Engine)/' > scatter.txt
#   bench/plot-scatter.sh scatter.txt docs/scatter-speed.png
set -euo pipefail
report=${1:?usage: plot-scatter.sh BENCH_OUTPUT [OUT_PNG]}
out=${2:-docs/scatter-speed.png}
data=$(mktemp)
trap 'rm -f "$data"' EXIT

# One line per size: megapixels, plain loop and engine in millions of swaps a second.
# The benchmark's summary table: "SIZE TEXTBOOK ENGINE RATIO [TARGET VERDICT]" after its heading.
python3 - "$report" > "$data" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
start = next(i for i, line in enumerate(lines) if line.startswith("Scattering, swaps per second"))
for line in lines[start + 2:]:
    fields = line.split()
    if len(fields) < 4 or "x" not in fields[0]:
        break
    width, height = fields[0].split("x")
    megapixels = int(width) * int(height) / 1e6
    print(f'{megapixels:.3f} {float(fields[1]) / 1e6:.2f} {float(fields[2]) / 1e6:.2f} "{fields[0]}"')
PY

gnuplot <<GP
set terminal pngcairo size 800,500 font "sans,11"
set output "$out"
set title "Scattering: swaps per second against picture size"
set xlabel "picture size (megapixels, log scale)"
set ylabel "million swaps per second"
set logscale x
set yrange [0:*]
set key top right
set grid
plot "$data" using 1:2 with linespoints lw 2 pt 7 title "plain loop", \
     "$data" using 1:3 with linespoints lw 2 pt 5 title "engine", \
     "$data" using 1:3:4 with labels offset 0,1 notitle
GP
echo "wrote $out"
