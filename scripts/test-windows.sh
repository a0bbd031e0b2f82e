#!/usr/bin/env bash
# The Windows side as far as this machine can show it: cross-builds the
# binding, the platform layers, the stand-in (libzbar-0.dll), the resources
# and their tests for 32-bit Windows with MinGW-w64 and runs the tests under
# Wine in a private prefix. Installs what is missing: the i386 architecture,
# then g++-mingw-w64-i686 wine wine32 googletest cmake ninja-build.
# Usage: scripts/test-windows.sh [build folder]   (default: build-windows-i686)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
root=$TESTZBAR_ROOT
build=${1:-$root/build-windows-i686}

# Wine for 32-bit programs comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture for wine32" >&2
  if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
fi
TESTZBAR_WINDOWS_PACKAGES=(g++-mingw-w64-i686 wine wine32 googletest cmake ninja-build)
testzbar_install "${TESTZBAR_WINDOWS_PACKAGES[@]}"

# One prefix for this build; its server is stopped at the end.
export TESTZBAR_WINEPREFIX=${TESTZBAR_WINEPREFIX:-$build/wineprefix}
export WINEPREFIX=$TESTZBAR_WINEPREFIX WINEDEBUG=-all WINEARCH=win32
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESTZBAR_BUILD_APP=OFF \
  -DTESTZBAR_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
cmake --build "$build"

"$root/scripts/wine-run.sh" cmd /c exit 0 # makes the prefix once, before the tests run in parallel
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 120
