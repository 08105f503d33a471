#!/usr/bin/env bash
# The window program answers --help, --version and usage errors without a
# display, before it starts Qt. Usage: check-command-line.sh KELVORIN VERSION
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# No window system at all: were Qt started, it would stop for want of a display.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err"; }

for help in --help -h; do
  run "$help"
  status=$?
  [ "$status" -eq 0 ] || fail "$help: exit status $status: $(cat "$work/err")"
  head -n 1 "$work/out" | grep -q '^usage: kelvorin \[FILE\]$' || fail "$help does not start with the usage: $(cat "$work/out")"
  grep -q -- '--version' "$work/out" || fail "$help does not list --version"
  [ ! -s "$work/err" ] || fail "$help wrote to standard error: $(cat "$work/err")"
done

run --version
status=$?
[ "$status" -eq 0 ] || fail "--version: exit status $status: $(cat "$work/err")"
[ "$(cat "$work/out")" = "kelvorin $version" ] || fail "--version printed: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "--version wrote to standard error: $(cat "$work/err")"

# Usage errors: a sentence of our own and the usage on standard error, nothing on
# standard output, status 2.
while IFS='|' read -r arguments said; do
  # shellcheck disable=SC2086  # each case is several words
  run $arguments
  status=$?
  [ "$status" -eq 2 ] || fail "$arguments: exit status $status, not 2"
  [ "$(head -n 1 "$work/err")" = "kelvorin: $said" ] || fail "$arguments: said $(head -n 1 "$work/err"), not $said"
  grep -q '^usage: kelvorin \[FILE\]$' "$work/err" || fail "$arguments: no usage on standard error: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$arguments wrote to standard output: $(cat "$work/out")"
done <<'CASES'
--frobnicate|unknown option --frobnicate
-platform offscreen|unknown option -platform
one.bmp --frobnicate|unknown option --frobnicate
one.bmp two.bmp|one FILE at a time: "two.bmp" is a second
-- -one.bmp -two.bmp|one FILE at a time: "-two.bmp" is a second
CASES

[ "$failed" -eq 0 ] && echo "the window's command line: ok"
exit "$failed"
