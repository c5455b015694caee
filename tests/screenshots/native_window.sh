#!/usr/bin/env bash
# Starts the program with the native frontend under Xvfb and takes a screenshot of the screen.
#   tests/screenshots/native_window.sh [program] [output.png]
set -euo pipefail
program=${1:-build/velomark}
out=${2:-/tmp/velomark-native.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work
chmod 700 "$work"
export VELOMARK_SHELL=native
export PROGRAM=$program OUT=$out
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  "$PROGRAM" > "$XDG_RUNTIME_DIR/out.txt" 2> "$XDG_RUNTIME_DIR/err.txt" &
  pid=$!
  sleep "${WAIT_SECONDS:-8}"
  import -window root "$OUT"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  echo "--- stdout"; cat "$XDG_RUNTIME_DIR/out.txt"; echo "--- stderr"; head -c 4000 "$XDG_RUNTIME_DIR/err.txt"
'
echo "screenshot: $out"
