#!/usr/bin/env bash
# scripts/fuzz fails on every kind of finding and on a target it does not know. Runs it on
# the stub targets of the fuzz build (fuzz/stubs), each of which fails one way on its
# first input, with a one-second time-out so that the hanging one is caught quickly.
set -uo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp)
# Each stub starts from nothing, and leaves no inputs behind for the next check.
clean() { rm -rf build-fuzz/corpus/stub_* build-fuzz/artifacts/stub_*; }
clean
trap 'rm -f "$out"; clean' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# Runs scripts/fuzz ARGS; passes when it ends with EXPECTED_STATUS and its output has every
# given line pattern (grep -E).
expect() {
  local expected=$1 args=$2
  shift 2
  # The bound keeps a script that misses the hang from hanging this check too.
  KELVORIN_FUZZ_TIMEOUT=1 timeout 60 scripts/fuzz $args >"$out" 2>&1
  local status=$?
  [ "$status" -eq "$expected" ] || { fail "scripts/fuzz $args: exit status $status, not $expected: $(tail -n 20 "$out")"; return; }
  for pattern in "$@"; do
    grep -qE -- "$pattern" "$out" || fail "scripts/fuzz $args: no \"$pattern\" in: $(tail -n 20 "$out")"
  done
}

expect 1 "1 stub_crash" 'fuzz target stub_crash failed' 'deadly signal'
expect 1 "1 stub_address" 'fuzz target stub_address failed' 'AddressSanitizer: heap-buffer-overflow'
expect 1 "1 stub_undefined" 'fuzz target stub_undefined failed' 'runtime error: signed integer overflow'
expect 1 "1 stub_leak" 'fuzz target stub_leak failed' 'LeakSanitizer: detected memory leaks'
expect 1 "1 stub_hang" 'fuzz target stub_hang failed' 'libFuzzer: timeout'
expect 1 "1 stub_quit" 'fuzz target stub_quit failed \(exit status 0\)'
# A clean run after a failing one does not hide it.
expect 1 "1 stub_crash fuzz_png" 'fuzzing fuzz_png' '^failed: stub_crash$'
# Unknown names are refused before anything is fuzzed, the known ones given beside them too.
expect 2 "1 png" 'no fuzz target "png" \(did you mean fuzz_png\?\)'
expect 2 "1 fuzz_png fuzz_nosuch" 'no fuzz target "fuzz_nosuch"'
grep -q '^fuzzing' "$out" && fail "scripts/fuzz fuzzed before it refused an unknown target"
# Zero seconds would be no limit at all to libFuzzer; a forgotten SECONDS is no target either.
expect 2 "0 fuzz_png" 'SECONDS must be a whole number above 0'
expect 2 "fuzz_png" 'SECONDS must be a whole number above 0, not "fuzz_png"'
exit "$failed"
