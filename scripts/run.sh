#!/usr/bin/env bash
# Builds everything, runs the test-bench programs against the driver and sums up what ran, with
# the folder that holds the pictures the programs made.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vora_install_packages
vora_build "$VORA_ROOT/build"
cd "$VORA_ROOT/build"
if ctest -N -L testbench | grep -q "Total Tests: 0"; then
  echo "No test-bench programs are built yet."
  exit 0
fi
logs="$VORA_ROOT/build/testbench-logs"
pictures="$VORA_ROOT/build/results"
# Only this run's output is summed up.
rm -f "$logs"/*.log
status=0
ctest --output-on-failure -L testbench "$@" || status=$?
echo
echo "Test-bench programs (whole output of each run in $logs):"
sh "$VORA_ROOT/testbench/scripts/summary.sh" "$logs"
echo "Pictures: $pictures"
if ls "$pictures"/*.bmp >/dev/null 2>&1; then
  echo "  $(cd "$pictures" && ls -v -- *.bmp | tr '\n' ' ')"
else
  echo "  (none made)"
fi
exit $status
