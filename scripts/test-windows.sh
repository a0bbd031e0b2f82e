#!/usr/bin/env bash
# The Windows side as far as this machine can show it: cross-builds the
# binding, the platform layers, the stand-in (libzbar-0.dll), the resources
# and their tests for 32-bit Windows with MinGW-w64 and runs the tests under
# Wine in a private prefix; then builds the whole program with Qt and ZBar
# for Windows (scripts/build-windows.sh, cached in ~/.cache/testzbar), checks
# the download it makes (tests/windows/package-check.sh), runs the window
# tests against the stand-in under Wine on a private X display,
# and the deployed program itself on the real libzbar-0.dll, with and
# without the simulated webcam (tools/winecam). Installs what is missing.
# Usage: scripts/test-windows.sh [build folder]   (default: build-windows-i686)
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
root=$TESTZBAR_ROOT
build=${1:-$root/build-windows-i686}

testzbar_install_windows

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

echo "== the whole program for Windows"
"$root/scripts/build-windows.sh" --tests
out=$root/build/windows-i686

echo "== the download: zips, stripped files, version information, texts, notices, sources"
"$root/tests/windows/package-check.sh" "$out"
echo "== the source zip rebuilds ZBar and iconv offline, and configures Qt as shipped"
"$root/tests/windows/source-zip-rebuild.sh" "$out"
app=$out/build
qt=$("$root/scripts/windows/build-qt.sh" | tail -1)
runtime=$(dirname "$(i686-w64-mingw32-g++-posix -print-libgcc-file-name)")
# The helpers of the runs below are targets of the project's build: the
# Windows ones come from the whole program's build (clipboard-text.exe,
# camera-removed.exe, iconv-test.exe beside the project's libiconv-2.dll),
# the Linux ones from a small native build (the simulated webcam for Wine,
# a 32-bit library; closewindow; the sample frames).
echo "== the helpers on the Linux side"
native=$out/native-tools
{
  cmake -S "$root" -B "$native" -G Ninja -DTESTZBAR_BUILD_APP=OFF -DTESTZBAR_BUILD_TESTS=OFF &&
    cmake --build "$native" --target winecam closewindow fakecam-samples
} >"$out/native-tools.log" 2>&1 || { tail -30 "$out/native-tools.log"; exit 1; }
winecam=$native/tools/winecam/libwinecam.so
samples=$native/tools/fakecam/samples

echo "== the project's iconv for Windows under Wine"
"$root/scripts/wine-run.sh" "$app/tests/windows/iconv-test.exe"

echo "== window tests under Wine (stand-in as libzbar-0.dll)"
(
  export WINEPREFIX=$out/wineprefix-window WINEPATH="Z:$app/standin/full;Z:$qt/bin;Z:$runtime;Z:/usr/i686-w64-mingw32/lib"
  display=:$((500 + RANDOM % 400))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=$display
  sleep 1
  source "$root/scripts/windows/wine-desktop.sh"
  testzbar_wine_desktop
  failed=0
  for test in tst_TForm1 tst_TThreadZBar tst_TApplication tst_VisibleText; do
    wine "$app/tests/window/$test.exe" -o "$out/$test.txt,txt" >/dev/null 2>&1 || true
    echo "$test: $(grep -E '^(FAIL|Totals)' "$out/$test.txt" || echo "no result")"
    grep -q '^Totals: [0-9]* passed, 0 failed' "$out/$test.txt" || failed=1
  done
  [ $failed -eq 0 ]
)

echo "== the deployed program under Wine"
"$root/tests/windows/program-under-wine.sh" "$out/deploy" "$app/tools/clipboard-text/clipboard-text.exe" \
  "$winecam" "$samples" "$out/wine-program" \
  "$app/tests/windows/camera-removed.exe" "$native/tools/closewindow/closewindow"

echo "== the preview's place and icon under Wine"
"$root/tests/windows/preview-under-wine.sh" "$out/deploy" "$winecam" "$samples" \
  "$out/wine-preview"
