#!/usr/bin/env bash
# Qt 6.4.2 (Core, Gui, Widgets, the Windows platform and style plug-ins) for
# 32-bit Windows, cross-built from Debian's own qt6-base source with MinGW-w64
# and Debian's host tools (moc, rcc, uic). Shared DLLs, so that a user can
# replace them; linked against MinGW's shared runtime (libstdc++, libgcc,
# winpthread), which the program then uses too.
# Prints the install prefix; builds it only when the cache lacks it. From a
# source zip it unpacks Debian's source from there, with no network.
set -euo pipefail
source "$(dirname "$0")/common.sh"

qt_version=6.4.2
debian_version=6.4.2+dfsg-10
prefix=$TESTZBAR_WINDOWS_CACHE/qt-$qt_version-i686-$(testzbar_hash "$0" "$(dirname "$0")/common.sh")
if testzbar_cache_ready "$prefix"; then echo "$prefix"; exit 0; fi

testzbar_install g++-mingw-w64-i686 qt6-base-dev-tools cmake ninja-build dpkg-dev
work=$prefix.work
testzbar_debian_source qt6-base "$debian_version" "$work/src"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
# The same bytes from every build: the time from Debian's changelog (rcc's
# file times, the MIME database's gzip header, the PE time stamps), and the
# build's own folders mapped to fixed names (__FILE__ in Qt6Widgets.dll).
SOURCE_DATE_EPOCH=$(testzbar_source_date "$src")
export SOURCE_DATE_EPOCH
maps="-ffile-prefix-map=$src=/usr/src/qt6-base -ffile-prefix-map=$work/build=/usr/src/qt6-base-build -ffile-prefix-map=$prefix=/usr/src/qt6-base-install"

cat >"$work/toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER $TESTZBAR_MINGW-gcc-posix)
set(CMAKE_CXX_COMPILER $TESTZBAR_MINGW-g++-posix)
set(CMAKE_RC_COMPILER $TESTZBAR_MINGW-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TESTZBAR_MINGW)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

start=$(date +%s)
# Only what a Widgets program and its Qt Test window tests need; bundled
# third-party code throughout.
# Debian's repacked source lacks src/3rdparty/wintab, hence no tablet events.
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_FLAGS="$maps" -DCMAKE_CXX_FLAGS="$maps" \
  -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF \
  -DFEATURE_concurrent=OFF \
  -DFEATURE_tabletevent=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
  -DFEATURE_system_textmarkdownreader=OFF \
  >"$work/configure.log" 2>&1 || { tail -50 "$work/configure.log" >&2; exit 1; }
configured=$(date +%s)
# TESTZBAR_QT_CONFIGURE_ONLY: stop here and print where Qt's summary of the
# configuration is (a check that the source zip configures the same Qt).
if [ -n "${TESTZBAR_QT_CONFIGURE_ONLY:-}" ]; then echo "$work/build/config.summary"; exit 0; fi
# TESTZBAR_QT_JOBS: fewer parallel compilers on a shared machine.
cmake --build "$work/build" -j "${TESTZBAR_QT_JOBS:-$(nproc)}" >"$work/build.log" 2>&1 || { grep -m20 -B2 -A8 'error' "$work/build.log" >&2; exit 1; }
built=$(date +%s)
cmake --install "$work/build" >"$work/install.log" 2>&1
echo "Qt $qt_version for Windows: configure $((configured - start)) s, build $((built - configured)) s" >&2
cp "$src/LICENSES"/LGPL-3.0-only.txt "$src/LICENSES"/GPL-3.0-only.txt "$src/LICENSES"/GPL-2.0-only.txt "$prefix/"
# What a binary copy owes its users: Debian's source package as downloaded,
# the toolchain file and Qt's own summary of the configuration, and the
# source files (headers included) compiled into what the program ships, from
# which the third-party notices are chosen.
mkdir -p "$prefix/source"
cp "$work/src"/qt6-base_* "$prefix/source/"
cp "$work/toolchain.cmake" "$prefix/source/"
cp "$work/build/config.summary" "$prefix/source/"
shipped=$(ninja -C "$work/build" -t targets all | awk -F': ' '$2 != "phony" {print $1}' |
  grep -E '(^|/)(Qt6Core\.dll|Qt6Gui\.dll|Qt6Widgets\.dll|qwindows\.dll|qwindowsvistastyle\.dll|libQt6EntryPoint\.a)$' | sort -u)
[ "$(printf '%s\n' "$shipped" | wc -l)" -eq 6 ] || { echo "build-qt: the shipped targets are not all found: $shipped" >&2; exit 1; }
# shellcheck disable=SC2086
(cd "$work/build" && objects=$(ninja -t inputs $shipped | grep '\.obj$') &&
  { ninja -t inputs $shipped; ninja -t deps $objects | sed -n 's/^    //p'; } | sort -u |
  xargs -d '\n' realpath -m -- | sed -n "s|^$(realpath "$src")/||p" | sort -u) >"$prefix/source/built-files.txt"
[ -s "$prefix/source/built-files.txt" ] || { echo "build-qt: no list of the shipped source files" >&2; exit 1; }
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
