# Shared by the set-up commands: package installation and the build.
set -euo pipefail
VORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VORA_PACKAGES=(build-essential cmake ninja-build clang libclang-rt-14-dev googletest libgtest-dev
  libgmock-dev libbenchmark-dev libx11-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  xvfb xauth gdb ccache glslang-tools graphviz)

# vora_install_missing PACKAGE...: installs from Debian whichever of them is missing.
vora_install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

# Installs whatever of the build's packages is missing.
vora_install_packages() { vora_install_missing "${VORA_PACKAGES[@]}"; }

# vora_build DIR [cmake args...]: configure (once) and build everything in DIR.
vora_build() {
  local dir="$1"; shift
  cmake -S "$VORA_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j"$(nproc)"
}
