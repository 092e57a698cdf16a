#!/bin/sh
# Runs a command under a private Xvfb display: run_xvfb.sh DEPTH COMMAND [ARGS...]
# Xvfb picks a free display number itself, so several runs may start at once.
# Exits with 77 (a skip for CTest) when Xvfb is not installed.
depth="$1"
shift
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: skipping $*"
  exit 77
fi
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "1024x768x$depth" -nolisten tcp 3>"$tmp/display" >"$tmp/log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -rf "$tmp"' EXIT
tries=0
while ! grep -q '^[0-9]' "$tmp/display" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start"
    cat "$tmp/log"
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n 1 "$tmp/display")" "$@"
