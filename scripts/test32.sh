#!/usr/bin/env bash
# Builds the test programs as the 32-bit target builds them (i386: 32-bit pointers, size_t and
# long) in build-m32 and runs them. Safe to run again: each step only does what is missing.
#   scripts/test32.sh [ctest args...]
# VORA_M32_TARGETS overrides the list of programs built and run ("all" builds everything).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="$VORA_ROOT/build-m32"
GTEST_PREFIX="$BUILD/gtest"
M32_PACKAGES=(g++-multilib googletest cmake ninja-build clang)
# The programs whose code the 32-bit target runs: base, shared (conversion, frame builder,
# surfaces), the compiled-shader loader, the compiler and EGL.
DEFAULT_TARGETS="test_base_containers test_base_ds test_base_jobs test_base_kernel test_base_mem
  test_base_runtime test_binary_shader test_binary_shader_driver test_shared_cpu
  test_shared_frame_builder test_shared_surfaces test_essl_pp test_essl_frontend test_essl_typecheck
  test_essl_core test_essl_middle test_essl_backend test_essl_gp test_essl_linkage test_egl"
TARGETS="${VORA_M32_TARGETS:-$DEFAULT_TARGETS}"
JOBS="${VORA_M32_JOBS:-$(nproc)}"

vora_install_missing "${M32_PACKAGES[@]}"
mkdir -p "$BUILD"

# Kernels without 32-bit x86 support cannot start i386 programs: those then run under user-mode
# emulation, registered with the kernel so that programs which start themselves again (the
# death tests do) work too. Where registering is not allowed, CMake puts the emulator in front
# of every test command instead, and only such re-started programs fail.
probe="$BUILD/m32_probe"
if [ ! -x "$probe" ]; then
  printf 'int main(void) { return 0; }\n' | gcc -m32 -x c - -o "$probe"
fi
register_i386_emulator() {
  local sudo="" dir=/proc/sys/fs/binfmt_misc
  [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
  [ -e "$dir/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$dir" || return 1
  [ -e "$dir/qemu-i386" ] && return 0
  # i386 ELF executables and position-independent executables; F: the emulator is opened now.
  $sudo sh -c "printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$1:F' > $dir/register"
}
EMULATOR=""
if ! "$probe" 2>/dev/null; then
  vora_install_missing qemu-user
  register_i386_emulator "$(command -v qemu-i386)" || true
  if ! "$probe" 2>/dev/null; then
    EMULATOR="$(command -v qemu-i386)"
    "$EMULATOR" "$probe"
    echo "i386 programs run under $EMULATOR; death tests that start the program again will fail" >&2
  fi
fi

# GoogleTest, built 32-bit from the packaged sources (the system's library is 64-bit).
if [ ! -f "$GTEST_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$BUILD/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib
  cmake --build "$BUILD/gtest-build" -j"$JOBS"
  cmake --install "$BUILD/gtest-build" >/dev/null
fi

# Setting the system name makes this a cross build, so that CMake runs the tests (and the
# test discovery) through the emulator when there is one. 64-bit libraries are kept out of
# the search (X11 and the system's EGL are then left out, as they have no i386 build here).
# Floating point in SSE registers: like the target's FPU, every operation rounds to its type
# (the x87 unit keeps extra precision, which the target never has).
M32_FLAGS="-m32 -msse2 -mfpmath=sse"
cmake -S "$VORA_ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=i686 \
  -DCMAKE_C_FLAGS="$M32_FLAGS" -DCMAKE_CXX_FLAGS="$M32_FLAGS" -DCMAKE_EXE_LINKER_FLAGS=-m32 \
  -DCMAKE_SHARED_LINKER_FLAGS=-m32 -DCMAKE_MODULE_LINKER_FLAGS=-m32 \
  -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu \
  "-DCMAKE_IGNORE_PATH=/usr/lib/x86_64-linux-gnu;/lib/x86_64-linux-gnu" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$EMULATOR" \
  -DGTest_DIR="$GTEST_PREFIX/lib/cmake/GTest" -DVORA_BUILD_BENCH=OFF

if [ "$TARGETS" = "all" ]; then
  cmake --build "$BUILD" -j"$JOBS"
else
  # shellcheck disable=SC2086
  cmake --build "$BUILD" -j"$JOBS" --target $TARGETS
fi

# The unit tests of the programs built: tests whose program is not there (a folder's program
# left unbuilt, the host tools) are left out, and so are the test-bench checks.
cd "$BUILD"
unbuilt="$(ctest -N -V -L '^unit$' 2>/dev/null | awk -v emu="$EMULATOR" '
  /: Test command:/ {
    sub(/.*Test command: */, ""); n = split($0, w, " "); p = n > 0 ? w[1] : ""
    if (emu != "" && p == emu) p = w[2]
    gsub(/"/, "", p); have = 1; next
  }
  /^ *Test +#[0-9]+: / && have {
    name = $0; sub(/^ *Test +#[0-9]+: /, "", name); have = 0
    if (p != "" && !(p in exists)) exists[p] = system("test -e \"" p "\"") == 0
    if (p == "" || !exists[p]) { gsub(/[][\\.^$*+?(){}|]/, "\\\\&", name); printf "%s%s", sep, name; sep = "|" }
  }')"
exclude=()
[ -z "$unbuilt" ] || exclude=(-E "^($unbuilt)\$")
ctest --output-on-failure -j"$JOBS" -L '^unit$' "${exclude[@]}" "$@"
