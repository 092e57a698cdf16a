#!/bin/sh
# Runs a command under a private Xvfb display: picks a free display number, starts the server,
# waits for its socket, runs the command with DISPLAY set and stops the server again.
# Exits 77 (skipped) when Xvfb is not installed or does not come up.
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: skipping $*"
  exit 77
fi
n=$(( ( $$ % 400 ) + 100 ))
tries=0
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
  n=$((n + 1)); tries=$((tries + 1))
  if [ $tries -gt 200 ]; then echo "no free X display number"; exit 77; fi
done
Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
waited=0
while [ ! -e "/tmp/.X11-unix/X$n" ]; do
  if ! kill -0 $xpid 2>/dev/null || [ $waited -gt 100 ]; then
    echo "Xvfb did not start on :$n: skipping $*"
    kill $xpid 2>/dev/null
    exit 77
  fi
  sleep 0.1; waited=$((waited + 1))
done
DISPLAY=":$n" "$@"
rc=$?
kill $xpid 2>/dev/null
wait $xpid 2>/dev/null
exit $rc
