# Shared by the project's scripts: the package lists and their installation.
# shellcheck shell=bash

TESTZBAR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What the program needs to build and run.
TESTZBAR_RUN_PACKAGES=(cmake ninja-build g++ qt6-base-dev libzbar0 libgl-dev libxcb1-dev libxcb-res0-dev
  python3 unicode-data)
# What the simulated webcam and the scripted scan need (the scan reads the
# window through the accessibility bus in a private D-Bus session).
TESTZBAR_FAKECAM_PACKAGES=(libv4l-0 libjpeg-dev libx11-dev xvfb xauth xdotool x11-utils imagemagick qrencode zint netpbm
  dbus at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0)
# What the Debian package and its checks need (CPack computes the
# dependencies with dpkg-shlibdeps, which needs file).
TESTZBAR_PACKAGE_PACKAGES=(dpkg-dev file lintian appstream desktop-file-utils)
# What the test suite needs on top (openbox: the Windows program's close
# under Wine with a window manager; libxdamage-dev: the Windows benchmark
# sees the status bar drawn; clang and its runtime: the fuzz target, both
# Debian's default version, so that they match on every release; weston,
# Xwayland and Qt's Wayland plug-in: the program on a Wayland desktop whose
# compositor ends; locales: the sources that localedef makes a Turkish
# locale from, for the simulated webcam's log in any locale).
TESTZBAR_TEST_PACKAGES=(libgtest-dev libbenchmark-dev zbar-tools dbus-x11 procps fakeroot openbox libxdamage-dev
  clang libclang-rt-dev weston xwayland qt6-wayland locales
  "${TESTZBAR_PACKAGE_PACKAGES[@]}")

# What the Windows part needs: the cross compilers and what builds Qt, ZBar
# and the program for Windows, Wine for 32-bit programs, and what its tests
# drive.
TESTZBAR_WINDOWS_PACKAGES=(g++-mingw-w64-i686 gcc-mingw-w64-i686 qt6-base-dev-tools dpkg-dev googletest cmake
  ninja-build python3 unicode-data autoconf automake libtool autopoint gettext pkg-config make
  wine wine32 gcc-multilib xvfb xauth xdotool imagemagick qrencode zint netpbm unzip libx11-dev openbox)

# The names that the installed packages answer to: their own and the ones
# they provide. Debian 13's renames for the 64-bit time_t provide the old
# names (libzbar0t64 provides libzbar0, libv4l-0t64 libv4l-0).
testzbar_installed_names() {
  dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null | awk -F'|' '
    $1 ~ /^ii/ {
      print $2
      n = split($3, provided, ",")
      for (i = 1; i <= n; i++) {
        name = provided[i]
        sub(/^ +/, "", name)
        sub(/[ (:].*/, "", name)
        if (name != "") print name
      }
    }'
}

# Runs a command as root: as it is when this is root, else through sudo.
testzbar_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the given Debian packages that are missing (apt-get, as root or
# through sudo).
testzbar_install() {
  local missing=()
  local pkg installed
  installed=$(testzbar_installed_names)
  for pkg in "$@"; do
    grep -qxF -- "$pkg" <<<"$installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  testzbar_as_root apt-get update -q >&2
  # Through env: sudo would drop the variable.
  testzbar_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# Installs what the Windows part needs; wine32 comes from the i386
# architecture.
testzbar_install_windows() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture for wine32" >&2
    testzbar_as_root dpkg --add-architecture i386
  fi
  testzbar_install "${TESTZBAR_WINDOWS_PACKAGES[@]}"
}

# Configures and builds one preset; the configure output shows only when it
# fails.
testzbar_build() {
  local preset=$1
  shift
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/testzbar-configure.XXXXXX")
  if ! cmake --preset "$preset" -S "$TESTZBAR_ROOT" "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "Configuring the preset $preset failed (output above)." >&2
    return 1
  fi
  rm -f "$log"
  cmake --build --preset "$preset" -j "$(nproc)"
}

# The project's version (CMake's project VERSION) and its copyright line
# (from LICENSE), for the Windows version resources and README.
testzbar_version() {
  sed -n 's/^project(testzbar VERSION \([0-9][0-9.]*\).*/\1/p' "$TESTZBAR_ROOT/CMakeLists.txt"
}
testzbar_copyright() {
  grep -m1 '^Copyright ' "$TESTZBAR_ROOT/LICENSE"
}

# The commit the tree was built from (12 digits; "-modified" when tracked
# files differ from it) and its time, the SOURCE_DATE_EPOCH of the
# program's builds: from the file COMMIT where a source zip holds one, else
# from git.
testzbar_commit() {
  if [ -f "$TESTZBAR_ROOT/COMMIT" ]; then sed -n 1p "$TESTZBAR_ROOT/COMMIT"; return; fi
  local suffix=
  git -C "$TESTZBAR_ROOT" diff --quiet HEAD -- || suffix=-modified
  echo "$(git -C "$TESTZBAR_ROOT" rev-parse --short=12 HEAD)$suffix"
}
testzbar_commit_time() {
  if [ -f "$TESTZBAR_ROOT/COMMIT" ]; then sed -n 2p "$TESTZBAR_ROOT/COMMIT"; return; fi
  git -C "$TESTZBAR_ROOT" log -1 --format=%ct
}
