#!/usr/bin/env bash
# Cross-builds libVora.so for the 32-bit ARM target (ARMv7 hard-float, the real device at
# "/dev/vora"), tests off, warnings as errors, and checks the result: a 32-bit ARM shared object
# that exports the public interface and nothing else.   scripts/build_arm.sh [build dir]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vora_install_missing cmake ninja-build g++-arm-linux-gnueabihf libegl-dev libgl-dev
dir="${1:-$VORA_ROOT/build-armhf}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
# The Khronos headers are the same for every architecture; the cross compiler does not search
# the host's /usr/include, so it gets just these two folders.
mkdir -p "$dir/khronos"
ln -sfn /usr/include/EGL "$dir/khronos/EGL"
ln -sfn /usr/include/KHR "$dir/khronos/KHR"
flags="-Werror -isystem $dir/khronos"
cmake -S "$VORA_ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$VORA_ROOT/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVORA_DEVICE=linux -DVORA_NO_SIMD=ON -DVORA_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
cmake --build "$dir" -j"$(nproc)" --target Vora
cmake -DNM=arm-linux-gnueabihf-nm -DREADELF=arm-linux-gnueabihf-readelf -DMACHINE=ARM \
  -DLIB="$dir/libVora.so" -DSOURCE_DIR="$VORA_ROOT" -P "$VORA_ROOT/cmake/CheckExports.cmake"
