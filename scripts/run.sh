#!/usr/bin/env bash
# Builds everything and runs the test-bench programs against the driver.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vora_install_packages
vora_build "$VORA_ROOT/build"
cd "$VORA_ROOT/build"
if ctest -N -L testbench | grep -q "Total Tests: 0"; then
  echo "No test-bench programs are built yet."
  exit 0
fi
ctest --output-on-failure -L testbench "$@"
