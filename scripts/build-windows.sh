#!/usr/bin/env bash
# The Windows program as a folder a user unzips and runs: Qt 6.4.2 and
# libzbar-0.dll cross-built from Debian's own sources (once per machine, in
# ~/.cache/testzbar), then testzbar.exe from this source tree against that
# Qt, and build/windows-i686/deploy/ with every DLL and plug-in it needs
# (stripped), README.txt, the licence texts and notices, and the scripts that
# built the libraries; zipped as build/windows-i686/testzbar-windows-i686.zip,
# beside it the debug information (-debug.zip) and the source of Qt and ZBar
# as built (-source.zip). Installs what is missing.
# Usage: scripts/build-windows.sh [--tests]   (--tests: the window tests too)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/windows/common.sh"
root=$TESTZBAR_ROOT
out=$root/build/windows-i686
tests=OFF
[ "${1:-}" = "--tests" ] && tests=ON

testzbar_install g++-mingw-w64-i686 cmake ninja-build qt6-base-dev-tools googletest dpkg-dev python3 unicode-data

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
debug=$out/debug
rm -rf "$deploy" "$debug"
mkdir -p "$deploy/platforms" "$deploy/styles" "$deploy/licenses" "$deploy/source" "$debug"
cp "$out/build/app/testzbar.exe" "$deploy/"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$deploy/"
cp "$qt/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/"
runtime=$(dirname "$($TESTZBAR_MINGW-g++-posix -print-libgcc-file-name)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_dw2-1.dll" "/usr/$TESTZBAR_MINGW/lib/libwinpthread-1.dll" "$deploy/"
cp "$zbar/bin/libzbar-0.dll" "$zbar/bin/libiconv-2.dll" "$deploy/"

# Every file ships stripped of its symbols and debug information, without
# even a link to the latter (.gnu_debuglink is a debugging section too).
# Where a file has debug information, it goes into a .debug file of the same
# relative path in the debug zip, for reading crash addresses
# (README-debug.txt there says how).
(cd "$deploy" && find . -name '*.exe' -o -name '*.dll') | sort | while read -r f; do
  f=${f#./}
  if $TESTZBAR_MINGW-objdump -h "$deploy/$f" | grep -q ' \.debug_'; then
    mkdir -p "$(dirname "$debug/$f")"
    $TESTZBAR_MINGW-objcopy --only-keep-debug "$deploy/$f" "$debug/$f.debug"
  fi
  $TESTZBAR_MINGW-strip --strip-all "$deploy/$f"
done

# Text for Windows: CRLF line ends (Notepad before Windows 10 1809 shows LF
# text as one line).
crlf() { sed '$a\' "$1" | sed 's/\r$//; s/$/\r/' >"$2"; }
version=$(testzbar_version)
sed "s/@VERSION@/$version/" "$root/resources/windows/README.txt.in" | sed 's/$/\r/' >"$deploy/README.txt"

# Qt's third-party notices, for the code that went into what is shipped
# (the list that build-qt.sh kept), from the attribution files of the source
# that was built; made again when Qt or the generator changes.
notices=$out/qt-notices
stamp="$qt $(testzbar_hash "$here/windows/qt-notices.py")"
if [ "$(cat "$notices/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$notices" && mkdir -p "$notices"
  dpkg-source -x "$qt"/source/qt6-base_*.dsc "$notices/src" >"$notices/unpack.log" 2>&1 ||
    { cat "$notices/unpack.log" >&2; exit 1; }
  python3 "$here/windows/qt-notices.py" "$notices/src" "$qt/source/built-files.txt" "$notices/Qt-third-party-notices.txt" \
    >"$notices/names.txt"
  rm -rf "$notices/src"
  echo "$stamp" >"$notices/stamp"
fi
cp "$notices/Qt-third-party-notices.txt" "$deploy/licenses/"
for f in "$qt"/LGPL-3.0-only.txt "$qt"/GPL-3.0-only.txt "$qt"/GPL-2.0-only.txt; do
  crlf "$f" "$deploy/licenses/Qt-$(basename "$f")"
done
crlf "$zbar/licenses/ZBar-COPYING.txt" "$deploy/licenses/ZBar-COPYING.txt"
crlf "$zbar/licenses/ZBar-LICENSE.md" "$deploy/licenses/ZBar-LICENSE.txt"
crlf "$zbar/licenses/ZBar-debian-copyright.txt" "$deploy/licenses/ZBar-debian-copyright.txt"
crlf "/usr/share/doc/gcc-mingw-w64-i686-posix-runtime/copyright" "$deploy/licenses/MinGW-GCC-runtime-copyright.txt"
crlf "/usr/share/doc/mingw-w64-i686-dev/copyright" "$deploy/licenses/MinGW-w64-copyright.txt"
crlf "$root/LICENSE" "$deploy/licenses/Test-ZBar-LICENSE.txt"
crlf /dev/stdin "$deploy/licenses/README.txt" <<TXT
What this folder ships, and under which licence:

- Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, platforms\\qwindows.dll,
  styles\\qwindowsvistastyle.dll: Qt 6.4.2, built from Debian's qt6-base
  source package 6.4.2+dfsg-10 with Debian's patches and no change of ours,
  used under the GNU LGPL version 3 (Qt-LGPL-3.0-only.txt; Qt's other
  options: Qt-GPL-2.0-only.txt, Qt-GPL-3.0-only.txt). Qt contains code of
  others under their own licences: Qt-third-party-notices.txt.
  They are ordinary DLLs: replace them with a compatible Qt 6 build of your
  own to run the program with it.
- libzbar-0.dll: ZBar 0.23.92 from Debian's zbar source package
  0.23.92-7+deb12u1 with fixes of ours (each says why, in
  source\\scripts\\windows\\patches\\zbar), under the GNU LGPL version 2.1
  or later (ZBar-COPYING.txt, ZBar-LICENSE.txt, ZBar-debian-copyright.txt).
- libstdc++-6.dll, libgcc_s_dw2-1.dll: the GCC runtime, GPL version 3 with
  the GCC Runtime Library Exception (MinGW-GCC-runtime-copyright.txt).
- libwinpthread-1.dll: MinGW-w64's winpthreads (MinGW-w64-copyright.txt).
- testzbar.exe and libiconv-2.dll (a small iconv on Windows' code pages):
  Test ZBar's own code, under the MIT licence (Test-ZBar-LICENSE.txt).

Sources: the folder source holds the scripts and settings that built Qt,
libzbar-0.dll and libiconv-2.dll (source\\README.txt). The complete source
code of Qt and ZBar as built (Debian's source packages as downloaded), with
our patches and those scripts, is testzbar-windows-i686-source.zip, which
comes from the same place as this program.
TXT

crlf /dev/stdin "$debug/README-debug.txt" <<'TXT'
Debug information of Test ZBar for Windows

Each .debug file holds the debug information (DWARF) of the file of the
same name in the program's folder, from the same build: the program ships
stripped. To turn an address of a crash into a function and source line,
subtract the module's load address and add its image base, then, with the
MinGW-w64 tools:

    i686-w64-mingw32-addr2line -f -e testzbar.exe.debug 0x401234

or load it into gdb with "symbol-file testzbar.exe.debug" (for a DLL:
"add-symbol-file Qt6Core.dll.debug" with the DLL's load address).
TXT

# source\: what built the libraries, with every flag; the source zip adds
# the libraries' own source as built.
stage=$out/source-zip/testzbar-windows-i686-source
rm -rf "$out/source-zip" && mkdir -p "$stage/qt6-base" "$stage/zbar"
for dir in "$deploy/source" "$stage"; do
  mkdir -p "$dir/scripts/windows/patches/zbar" "$dir/scripts/windows/iconv" "$dir/scripts/lib" "$dir/qt"
  cp "$here/windows/common.sh" "$here/windows/build-qt.sh" "$here/windows/build-zbar.sh" "$dir/scripts/windows/"
  cp "$here/windows/patches/zbar/"*.patch "$dir/scripts/windows/patches/zbar/"
  cp "$here/windows/iconv/"* "$dir/scripts/windows/iconv/"
  cp "$here/lib/common.sh" "$dir/scripts/lib/"
  cp "$qt/source/toolchain.cmake" "$qt/source/config.summary" "$dir/qt/"
  crlf /dev/stdin "$dir/README.txt" <<TXT
How Qt, libzbar-0.dll and libiconv-2.dll of Test ZBar $version were built

They were cross-built on Debian 12 with Debian's MinGW-w64 compilers
(g++-mingw-w64-i686), Qt and ZBar from Debian's own source packages:

- Qt 6.4.2: qt6-base 6.4.2+dfsg-10, by scripts/windows/build-qt.sh. Its
  configure flags are in that script; qt/toolchain.cmake is the toolchain
  file it wrote, and qt/config.summary Qt's own summary of the
  configuration that was built.
- libzbar-0.dll: zbar 0.23.92-7+deb12u1 with the patches in
  scripts/windows/patches/zbar (each one says why), by
  scripts/windows/build-zbar.sh, which also builds libiconv-2.dll from
  scripts/windows/iconv.

scripts/windows/common.sh and scripts/lib/common.sh are the helpers they
use. The scripts fetch the source packages with apt-get source; the same
files, as downloaded and built, are in testzbar-windows-i686-source.zip
(qt6-base and zbar, each with its .dsc; dpkg-source -x unpacks them with
Debian's patches applied).
TXT
done
cp "$qt"/source/qt6-base_* "$stage/qt6-base/"
cp "$zbar"/source/zbar_* "$stage/zbar/"

rm -f "$out"/testzbar-windows-i686*.zip
(cd "$out" && mv deploy testzbar-windows-i686 && cmake -E tar cf testzbar-windows-i686.zip --format=zip testzbar-windows-i686; mv testzbar-windows-i686 deploy)
(cd "$out" && mv debug testzbar-windows-i686 && cmake -E tar cf testzbar-windows-i686-debug.zip --format=zip testzbar-windows-i686; mv testzbar-windows-i686 debug)
(cd "$out/source-zip" && cmake -E tar cf ../testzbar-windows-i686-source.zip --format=zip testzbar-windows-i686-source)
size() { du -h "$1" | cut -f1; }
echo "Windows program: $deploy ($(du -sh "$deploy" | cut -f1)), $out/testzbar-windows-i686.zip ($(size "$out/testzbar-windows-i686.zip")); debug information: testzbar-windows-i686-debug.zip ($(size "$out/testzbar-windows-i686-debug.zip")); source: testzbar-windows-i686-source.zip ($(size "$out/testzbar-windows-i686-source.zip"))"
