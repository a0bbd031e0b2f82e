#!/usr/bin/env bash
# The Windows program as a folder a user unzips and runs: Qt 6.4.2 and
# libzbar-0.dll cross-built from Debian's own sources (once per machine, in
# ~/.cache/testzbar), then testzbar.exe from this source tree against that
# Qt, and build/windows-i686/deploy/ with every DLL and plug-in it needs
# (stripped), README.txt, the licence texts and notices, and the scripts that
# built the libraries; zipped as build/windows-i686/NAME.zip, NAME being
# testzbar-VERSION-COMMIT-windows-i686, beside it the debug information
# (NAME-debug.zip) and the source of all of it as built (NAME-source.zip:
# this tree at its commit and Debian's source packages of Qt and ZBar, from
# which scripts/build-windows.sh rebuilds the same bytes offline).
# The same commit gives the same bytes: times from SOURCE_DATE_EPOCH (the
# commit's), the build's folders mapped away, zips of sorted entries.
# Installs what is missing.
# Usage: scripts/build-windows.sh [--tests] [--bench]
#   --tests: the window tests and the helpers of the runs under Wine too;
#   --bench: the helpers of the benchmark under Wine (scripts/bench.sh).
# Neither changes a byte of what is shipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/windows/common.sh"
root=$TESTZBAR_ROOT
out=$root/build/windows-i686
tests=OFF
bench=OFF
for arg; do
  case $arg in
    --tests) tests=ON ;;
    --bench) bench=ON ;;
    *) echo "usage: $0 [--tests] [--bench]" >&2; exit 2 ;;
  esac
done

testzbar_install g++-mingw-w64-i686 cmake ninja-build qt6-base-dev-tools googletest dpkg-dev python3 unicode-data

qt=$("$here/windows/build-qt.sh" | tail -1)
zbar=$("$here/windows/build-zbar.sh" | tail -1)

version=$(testzbar_version)
commit=$(testzbar_commit)
SOURCE_DATE_EPOCH=$(testzbar_commit_time)
export SOURCE_DATE_EPOCH # rcc, ld, strip, objcopy and the zips
name=testzbar-$version-$commit-windows-i686
# Qt is reached through a link inside the build folder: ld orders the import
# tables by the paths of the import libraries, and the system's lie under
# /usr, so Qt's absolute path in the cache would put its DLLs before or after
# them by where the cache is. Inside the build folder the link line names
# them by a relative path, the same on every machine. The last map wins.
qt_link=$out/build/windows-qt
mkdir -p "$out/build"
ln -sfn "$qt" "$qt_link"
# A build folder configured before found Qt by its real path.
grep -qs "^CMAKE_TOOLCHAIN_FILE.*=$qt_link/" "$out/build/CMakeCache.txt" || rm -f "$out/build/CMakeCache.txt"
# CMake finds Qt's headers by their real path.
qt_real=$(realpath "$qt")
maps="-ffile-prefix-map=$qt_real=/usr/src/qt6-base-install -ffile-prefix-map=$root=. -ffile-prefix-map=$qt_link=/usr/src/qt6-base-install"

# Qt's own toolchain file finds Qt; it chains to the project's, with the
# shared MinGW runtime that Qt's DLLs use.
cmake -S "$root" -B "$out/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$qt_link/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686-shared-runtime.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$maps" -DCMAKE_CXX_FLAGS="$maps" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  -DTESTZBAR_BUILD_TESTS=$tests -DTESTZBAR_BUILD_BENCH=$bench \
  -DTESTZBAR_GTEST_SOURCE_DIR=/usr/src/googletest \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  -DTESTZBAR_WINDOWS_ZBAR="$zbar" >/dev/null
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
sed "s/@VERSION@/$version/; s/@COMMIT@/$commit/; s/@NAME@/$name/g" "$root/resources/windows/README.txt.in" |
  sed 's/$/\r/' >"$deploy/README.txt"

# Qt's third-party notices, for the code that went into what is shipped
# (the list that build-qt.sh kept), from the attribution files of the source
# that was built; made again when Qt or the generator changes.
notices=$out/qt-notices
stamp="$qt $(testzbar_hash "$here/windows/qt-notices.py") entry-point"
if [ "$(cat "$notices/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$notices" && mkdir -p "$notices"
  dpkg-source -x "$qt"/source/qt6-base_*.dsc "$notices/src" >"$notices/unpack.log" 2>&1 ||
    { cat "$notices/unpack.log" >&2; exit 1; }
  python3 "$here/windows/qt-notices.py" "$notices/src" "$qt/source/built-files.txt" "$notices/Qt-third-party-notices.txt" \
    >"$notices/names.txt"
  # testzbar.exe links Qt's entry point (WinMain to main), BSD-3-Clause: the
  # licence text with the copyright line of its source.
  entry=$notices/src/src/entrypoint/qtentrypoint_win.cpp
  grep -q 'SPDX-License-Identifier:.*BSD-3-Clause' "$entry" || { echo "build-windows: $entry is no longer BSD-3-Clause" >&2; exit 1; }
  {
    echo "Qt's entry point (src/entrypoint/qtentrypoint_win.cpp of Debian's qt6-base 6.4.2+dfsg-10), linked into testzbar.exe:"
    echo
    sed -n 's|^// \(Copyright .*\)|\1|p' "$entry"
    echo
    sed '1{/^Copyright (c) <year> <owner>/d}' "$notices/src/LICENSES/BSD-3-Clause.txt" | sed '1{/^$/d}'
  } >"$notices/Qt-entry-point-BSD-3-Clause.txt"
  rm -rf "$notices/src"
  echo "$stamp" >"$notices/stamp"
fi
cp "$notices/Qt-third-party-notices.txt" "$deploy/licenses/"
for f in "$qt"/LGPL-3.0-only.txt "$qt"/GPL-3.0-only.txt "$qt"/GPL-2.0-only.txt; do
  crlf "$f" "$deploy/licenses/Qt-$(basename "$f")"
done
crlf "$zbar/licenses/ZBar-COPYING.txt" "$deploy/licenses/ZBar-COPYING.txt"
crlf "$zbar/licenses/ZBar-LICENSE.md" "$deploy/licenses/ZBar-LICENSE.txt"
crlf "$notices/Qt-entry-point-BSD-3-Clause.txt" "$deploy/licenses/Qt-entry-point-BSD-3-Clause.txt"
# Debian's copyright files name licence texts in /usr/share/common-licenses,
# which Windows lacks: each one ships as PART-NAME.txt, and the copy names it.
copyright() { # part copyright-file
  local text names=()
  mapfile -t names < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]' "$2" | sort -ru)
  local edits=()
  for text in "${names[@]}"; do
    [ -f "$text" ] || { echo "build-windows: $2 names $text, which is missing" >&2; exit 1; }
    crlf "$text" "$deploy/licenses/$1-$(basename "$text").txt"
    edits+=(-e "s|$text\\b|$1-$(basename "$text").txt|g")
  done
  sed "${edits[@]}" "$2" | crlf /dev/stdin "$deploy/licenses/$1-copyright.txt"
}
copyright ZBar "$zbar/licenses/ZBar-debian-copyright.txt"
mv "$deploy/licenses/ZBar-copyright.txt" "$deploy/licenses/ZBar-debian-copyright.txt"
copyright MinGW-GCC-runtime /usr/share/doc/gcc-mingw-w64-i686-posix-runtime/copyright
copyright MinGW-w64 /usr/share/doc/mingw-w64-i686-dev/copyright
patches=$(ls "$zbar"/source/*.patch | wc -l)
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
  0.23.92-7+deb12u1 with $patches patches of ours (each says why, in
  source\\scripts\\windows\\patches\\zbar), under the GNU LGPL version 2.1
  or later (ZBar-COPYING.txt, ZBar-LICENSE.txt, ZBar-debian-copyright.txt
  and the text it names, ZBar-LGPL-2.1.txt).
- libstdc++-6.dll, libgcc_s_dw2-1.dll: the GCC runtime, GPL version 3 with
  the GCC Runtime Library Exception, whose text is in
  MinGW-GCC-runtime-copyright.txt; the licences that file names for the
  runtime's parts are the files MinGW-GCC-runtime-*.txt. libzbar-0.dll and
  libiconv-2.dll hold parts of it too (libgcc, linked in), under the same
  exception.
- libwinpthread-1.dll: MinGW-w64's winpthreads; and in every .exe and .dll
  here, MinGW-w64's start-up code (the C runtime's entry and its helpers):
  MinGW-w64-copyright.txt, with the texts it names, MinGW-w64-*.txt.
- testzbar.exe and libiconv-2.dll (a small iconv on Windows' code pages):
  Test ZBar's own code, under the MIT licence (Test-ZBar-LICENSE.txt).
  testzbar.exe also holds Qt's entry point (the function that turns
  Windows' WinMain into the program's main, qtentrypoint_win.cpp), under
  the BSD-3-Clause licence: Qt-entry-point-BSD-3-Clause.txt.

Sources: the folder source holds the scripts and settings that built Qt,
libzbar-0.dll and libiconv-2.dll (source\\README.txt). The complete source
code of all of it as built (the program's own at commit $commit,
Debian's source packages of Qt and ZBar as downloaded, our patches and
those scripts) is $name-source.zip, which comes from the same place as
this program.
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

# source\ in the program's folder: what built the libraries, with every
# flag. The source zip: this tree as built (its commit in COMMIT, from which
# the scripts take the commit and its time when there is no git) and
# Debian's source packages as downloaded, which the scripts unpack from
# debian-sources/ instead of fetching them.
mkdir -p "$deploy/source/scripts/windows/patches/zbar" "$deploy/source/scripts/windows/iconv" \
  "$deploy/source/scripts/lib" "$deploy/source/qt"
cp "$here/windows/common.sh" "$here/windows/build-qt.sh" "$here/windows/build-zbar.sh" "$deploy/source/scripts/windows/"
cp "$here/windows/patches/zbar/"*.patch "$deploy/source/scripts/windows/patches/zbar/"
cp "$here/windows/iconv/"* "$deploy/source/scripts/windows/iconv/"
cp "$here/lib/common.sh" "$deploy/source/scripts/lib/"
cp "$qt/source/toolchain.cmake" "$qt/source/config.summary" "$deploy/source/qt/"
crlf /dev/stdin "$deploy/source/README.txt" <<TXT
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
use. $name-source.zip holds all of it: the program's
source at commit $commit, and Debian's source packages as
downloaded and built, from which its README-source.txt rebuilds these
files offline.
TXT

stage=$out/source-zip
rm -rf "$stage" && mkdir -p "$stage/debian-sources/qt6-base" "$stage/debian-sources/zbar" "$stage/qt-build"
if [ -f "$root/COMMIT" ]; then
  (cd "$root" && find . -type f ! -path './build*' ! -path './debian-sources/*' ! -path ./COMMIT -printf '%P\n')
else
  git -C "$root" ls-files -co --exclude-standard
fi | (cd "$root" && while read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done | xargs -d '\n' cp -a --parents -t "$stage")
printf '%s\n%s\n' "$commit" "$SOURCE_DATE_EPOCH" >"$stage/COMMIT"
cp "$qt"/source/qt6-base_* "$stage/debian-sources/qt6-base/"
cp "$zbar"/source/zbar_* "$stage/debian-sources/zbar/"
cp "$qt/source/toolchain.cmake" "$qt/source/config.summary" "$stage/qt-build/"
crlf /dev/stdin "$stage/README-source.txt" <<TXT
The source of Test ZBar $version for Windows, commit $commit

This is the source of $name.zip, all of it: the
program's own source at that commit (this folder, COMMIT naming it and its
time), and Debian's source packages of Qt and ZBar as downloaded
(debian-sources; each with its .dsc). qt-build holds the toolchain file and
Qt's summary of the configuration of the Qt that was shipped.

Rebuilding it needs a Debian 12 (bookworm) machine with these packages,
and no network once they are installed:

    g++-mingw-w64-i686 gcc-mingw-w64-i686 (MinGW-w64 10 with GCC 12.2)
    qt6-base-dev-tools (Qt 6.4.2's moc, rcc and uic, run on the host)
    cmake ninja-build dpkg-dev python3 googletest
    autoconf automake libtool autopoint gettext pkg-config make

Then, in this folder:

    scripts/build-windows.sh

builds Qt, libzbar-0.dll and libiconv-2.dll from debian-sources (into
~/.cache/testzbar, or TESTZBAR_WINDOWS_CACHE), then testzbar.exe, and
makes build/windows-i686/$name.zip with the same bytes
as the one shipped. scripts/windows/build-qt.sh and
scripts/windows/build-zbar.sh build the libraries alone.
README.md says more about the program and its build.
TXT

# Sorted entries, each with the commit's time, no owner.
rm -f "$out"/testzbar-*windows-i686*.zip
zip() { python3 "$here/windows/make-zip.py" "$@"; }
zip "$out/$name.zip" "$deploy" "$name"
zip "$out/$name-debug.zip" "$debug" "$name"
zip "$out/$name-source.zip" "$stage" "$name-source"
size() { du -h "$1" | cut -f1; }
echo "Windows program: $deploy ($(du -sh "$deploy" | cut -f1)), $out/$name.zip ($(size "$out/$name.zip")); debug information: $name-debug.zip ($(size "$out/$name-debug.zip")); source: $name-source.zip ($(size "$out/$name-source.zip"))"
