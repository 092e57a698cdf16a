#!/bin/sh
# Runs the GLES2 program once per configuration (--config=) on the current X display and checks
# that every configuration the graphics library serves runs every test without a failure.
# Configurations it cannot serve are listed. The output of each run goes to
# LOGDIR/<program>@<label>_<config>.log. Usage: mesa_configs.sh PROGRAM LABEL LOGDIR [CONFIG...]
program="$1"
label="$2"
logdir="$3"
shift 3
configs="$*"
[ -n "$configs" ] || configs="128x128x16bit 128x128x32bit Khronos_non_standard_resolution 4x 16x FBO 32bit_16x"
tests=$("$program" --list-tests | grep -c -- '--test=')
served=0
total=0
status=0
for config in $configs; do
  out=$("$program" "--config=$config" 2>&1)
  rc=$?
  case "$rc" in
    134) status_line="crash SIGABRT" ;;
    139) status_line="crash SIGSEGV" ;;
    129|13[0-9]|14[0-9]|15[0-9]) status_line="crash signal $((rc - 128))" ;;
    *) status_line="exit status $rc" ;;
  esac
  printf '%s\n%s\n' "$status_line" "$out" > "$logdir/$(basename "$program")@${label}_$config.log"
  running=$(printf '%s\n' "$out" | grep -c '^Running test')
  total=$((total + running))
  if [ "$running" -eq 0 ]; then
    reason=$(printf '%s\n' "$out" | sed -n 's/^Not served: .* - //p' | sort -u | tr '\n' ' ')
    echo "$label: configuration $config is not served: ${reason:-no reason given}"
  elif [ "$running" -ne "$tests" ]; then
    echo "$label: configuration $config ran $running tests, expected $tests"
    status=1
  else
    served=$((served + 1))
    echo "$label: configuration $config ran all $tests tests"
  fi
  if [ "$rc" -ne 0 ] || ! printf '%s\n' "$out" | grep -q "^All $running tests passed"; then
    echo "$label: configuration $config failed (exit status $rc):"
    printf '%s\n' "$out" | grep -v '^Running test'
    status=1
  fi
done
echo "$label: $served configurations served, $total tests run ($tests tests each)"
if [ "$total" -eq 0 ]; then
  echo "$label: no configuration was served"
  status=1
fi
exit $status
