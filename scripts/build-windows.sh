#!/usr/bin/env bash
# The Windows program as a folder a user unzips and runs: Qt 6.4.2 and
# libzbar-0.dll cross-built from Debian's own sources (once per machine, in
# ~/.cache/testzbar), then testzbar.exe from this source tree against that
# Qt, and build/windows-i686/deploy/ with every DLL, plug-in and licence
# text it needs, zipped as build/windows-i686/testzbar-windows-i686.zip.
# Installs what is missing.
# Usage: scripts/build-windows.sh [--tests]   (--tests: the window tests too)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/windows/common.sh"
root=$TESTZBAR_ROOT
out=$root/build/windows-i686
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

testzbar_install g++-mingw-w64-i686 cmake ninja-build qt6-base-dev-tools googletest

qt=$("$here/windows/build-qt.sh" | tail -1)
zbar=$("$here/windows/build-zbar.sh" | tail -1)

# Qt's own toolchain file finds Qt; it chains to the project's, with the
# shared MinGW runtime that Qt's DLLs use.
cmake -S "$root" -B "$out/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686-shared-runtime.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESTZBAR_BUILD_TESTS=$tests \
  -DTESTZBAR_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DTESTZBAR_WINDOWS_QT="$qt" -DTESTZBAR_WINDOWS_ZBAR="$zbar" >/dev/null
cmake --build "$out/build" -j "$(nproc)"

deploy=$out/deploy
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/styles" "$deploy/licenses"
# The debug information stays in the build folder.
$TESTZBAR_MINGW-strip -o "$deploy/testzbar.exe" "$out/build/app/testzbar.exe"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$deploy/"
cp "$qt/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/"
runtime=$(dirname "$($TESTZBAR_MINGW-g++-posix -print-libgcc-file-name)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_dw2-1.dll" "/usr/$TESTZBAR_MINGW/lib/libwinpthread-1.dll" "$deploy/"
cp "$zbar/bin/libzbar-0.dll" "$zbar/bin/libiconv-2.dll" "$deploy/"

cp "$qt"/LGPL-3.0-only.txt "$qt"/GPL-3.0-only.txt "$qt"/GPL-2.0-only.txt "$deploy/licenses/"
cp "$zbar"/licenses/* "$deploy/licenses/"
cp "/usr/share/doc/gcc-mingw-w64-i686-posix-runtime/copyright" "$deploy/licenses/MinGW-GCC-runtime-copyright.txt"
cp "/usr/share/doc/mingw-w64-i686-dev/copyright" "$deploy/licenses/MinGW-w64-copyright.txt"
[ -f "$root/LICENSE" ] && cp "$root/LICENSE" "$deploy/LICENSE"
mkdir -p "$deploy/source/zbar"
cp "$zbar"/source/* "$deploy/source/zbar/"
cat >"$deploy/licenses/README.txt" <<'TXT'
What this folder ships, and under which licence:

- Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\qwindows.dll,
  styles\qwindowsvistastyle.dll: Qt 6.4.2, built unchanged from Debian's
  qt6-base source package 6.4.2+dfsg-10, used under the GNU LGPL version 3
  (LGPL-3.0-only.txt; Qt's other options: GPL-2.0-only.txt, GPL-3.0-only.txt).
  They are ordinary DLLs: replace them with a compatible Qt 6 build of your
  own to run the program with it.
- libzbar-0.dll: ZBar 0.23.92 from Debian's zbar source package
  0.23.92-7+deb12u1 with two fixes for its DirectShow video driver, under the
  GNU LGPL version 2.1 or later (ZBar-COPYING.txt, ZBar-LICENSE.md,
  ZBar-debian-copyright.txt).
- libstdc++-6.dll, libgcc_s_dw2-1.dll: the GCC runtime, GPL version 3 with
  the GCC Runtime Library Exception (MinGW-GCC-runtime-copyright.txt).
- libwinpthread-1.dll: MinGW-w64's winpthreads (MinGW-w64-copyright.txt).
- testzbar.exe and libiconv-2.dll (a small iconv on Windows' code pages):
  Test ZBar's own code, under its licence in LICENSE beside testzbar.exe.

Sources: ZBar's, as built here (Debian's source package and the two
patches), are in source\zbar. Qt's are Debian's source package qt6-base
6.4.2+dfsg-10 (qt6-base_6.4.2+dfsg-10.dsc and the files it names, from
deb.debian.org or snapshot.debian.org), built unchanged with
scripts/windows/build-qt.sh of Test ZBar's source tree, which also holds
the scripts that built everything else in this folder.
TXT

rm -f "$out/testzbar-windows-i686.zip"
(cd "$out" && mv deploy testzbar-windows-i686 && cmake -E tar cf testzbar-windows-i686.zip --format=zip testzbar-windows-i686; mv testzbar-windows-i686 deploy)
echo "Windows program: $deploy ($(du -sh "$deploy" | cut -f1)), $out/testzbar-windows-i686.zip ($(du -h "$out/testzbar-windows-i686.zip" | cut -f1))"
