#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vora_install_packages
vora_build "$VORA_ROOT/build"
cd "$VORA_ROOT/build"
ctest --output-on-failure -j"$(nproc)" "$@"
