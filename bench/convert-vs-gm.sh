#!/usr/bin/env bash
# Whole process, file to file: `kelvorin-cli convert FILE out.bmp` against
# `gm convert FILE out.bmp` (GraphicsMagick) on the decoding benchmark's 4000 x 3000
# files (Photo-CD 768 x 512), both tools on each file in turn, which one first
# alternating from round to round; prints a Markdown table of the medians.
# Usage: bench/convert-vs-gm.sh [BUILD] [ROUNDS] [ONLY] [OTHER_CLI]
# (defaults: build-bench, 5, every file; ONLY picks files as the decoding
# benchmark's --only does; OTHER_CLI, another kelvorin-cli such as an older
# build, is timed in the same rounds for an A/B). The files are made in a folder
# under BUILD that is removed afterwards.
set -euo pipefail
build=${1:-build-bench}
rounds=${2:-5}
only=${3:-}
other=${4:-}
work=$(mktemp -d "$build/convert-vs-gm.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
"$build/bin/kelvorin_bench_decode" --write-files "$work/in" ${only:+--only "$only"} >/dev/null

python3 - "$build/bin/kelvorin-cli" "$work" "$rounds" "$other" <<'PY'
import os, statistics, subprocess, sys, time
cli, work, rounds, other = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def run(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, done.returncode == 0

def target(name):
    return 0.6 if name.startswith("JPEG") else 0.5

print("| file | MB | kelvorin-cli ms | gm ms | ratio | target |" + (" other ms | other / gm |" if other else ""))
print("|---|---|---|---|---|---|" + ("---|---|" if other else ""))
for name in sorted(os.listdir(f"{work}/in")):
    path = f"{work}/in/{name}"
    tools = {"ours": [cli, "convert", path, f"{work}/ours.bmp"],
             "gm": ["gm", "convert", path, f"{work}/gm.bmp"]}
    if other:
        tools["other"] = [other, "convert", path, f"{work}/other.bmp"]
    times = {tool: [] for tool in tools}
    ok = {tool: True for tool in tools}
    for round in range(rounds + 1):  # the first round warms the cache and is not counted
        order = list(tools) if round % 2 == 0 else list(reversed(tools))
        for tool in order:
            seconds, succeeded = run(tools[tool])
            ok[tool] = ok[tool] and succeeded
            if round > 0:
                times[tool].append(seconds * 1000)
    ours = statistics.median(times["ours"])
    gm = statistics.median(times["gm"])
    megabytes = os.path.getsize(path) / (1 << 20)
    stem = name.rsplit(".", 1)[0]
    if not ok["ours"]:
        print(f"| {stem} | {megabytes:.1f} | failed | {gm:.1f} | | |")
    elif not ok["gm"]:
        print(f"| {stem} | {megabytes:.1f} | {ours:.1f} | cannot read it | | |")
    else:
        ratio = ours / gm
        goal = target(stem)
        line = (f"| {stem} | {megabytes:.1f} | {ours:.1f} | {gm:.1f} | {ratio:.2f} | "
                f"{goal}: {'met' if ratio <= goal else 'MISSED'} |")
        if other:
            before = statistics.median(times["other"])
            line += f" {before:.1f} | {before / gm:.2f} |" if ok["other"] else " failed | |"
        print(line)
    sys.stdout.flush()
PY
