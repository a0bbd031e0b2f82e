# Shared by the project's scripts: the package lists and their installation.
# shellcheck shell=bash

TESTZBAR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What the program needs to build and run.
TESTZBAR_RUN_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libzbar0 libgl-dev)
# What the simulated webcam and the scripted scan need.
TESTZBAR_FAKECAM_PACKAGES=(libv4l-0 libx11-dev xvfb xauth xdotool x11-utils imagemagick qrencode zint netpbm)
# What the test suite needs on top.
TESTZBAR_TEST_PACKAGES=(libgtest-dev libbenchmark-dev zbar-tools dbus dbus-x11 at-spi2-core
  python3 python3-gi python3-pyatspi gir1.2-atspi-2.0 procps file dpkg-dev fakeroot)

# Installs the given Debian packages that are missing (apt-get, as root or
# through sudo).
testzbar_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# Configures and builds one preset.
testzbar_build() {
  local preset=$1
  shift
  cmake --preset "$preset" -S "$TESTZBAR_ROOT" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
