#!/usr/bin/env bash
# libzbar.so.0 of Debian's own source package (the version of the installed
# libzbar0) with the project's fix of the scanner's recycled symbols
# (scripts/windows/patches/zbar/05-recycled-symbols-bounded.patch) and
# nothing else: the "after" of bench/scan_growth.py beside the system's
# library. Video through libv4l2 and the X window, as Debian's build has;
# none of the optional parts the program does not use.
#   bench/zbar-patched.sh DIR    builds into DIR (kept while the patch is
#                                the same) and prints the library's folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/windows/common.sh"
dest=$1
patch=$root/scripts/windows/patches/zbar/05-recycled-symbols-bounded.patch
version=$(dpkg-query -W -f '${Version}' libzbar0)
key=$(echo "$version" | cat - "$patch" "$0" | sha256sum | cut -c1-12)
lib=$dest/lib-$key
if [ -f "$lib/.complete" ]; then echo "$lib"; exit 0; fi

testzbar_install dpkg-dev autoconf automake libtool autopoint gettext pkg-config make gcc \
  libv4l-dev libx11-dev libxext-dev libjpeg-dev
work=$dest/work
rm -rf "$work" "$lib"
testzbar_debian_source zbar "$version" "$work/src"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'zbar-*' | head -1)
patch -d "$src" -p1 --quiet <"$patch"
(cd "$src" && autoreconf -fi >"$work/autoreconf.log" 2>&1) || { tail -30 "$work/autoreconf.log" >&2; exit 1; }
mkdir -p "$work/build"
(cd "$work/build" && "$src/configure" --enable-shared --disable-static CFLAGS="-O2 -g" \
  --enable-video --with-x --without-xv --without-imagemagick --without-graphicsmagick \
  --without-gtk --without-gir --without-qt --without-qt5 --without-python --without-java \
  --without-dbus --without-npapi --disable-doc --disable-nls \
  >"$work/configure.log" 2>&1) || { tail -40 "$work/configure.log" >&2; exit 1; }
grep -q '^#define HAVE_LIBV4L2_H 1' "$work/build/include/config.h" ||
  { echo "zbar-patched: configure found no libv4l2" >&2; exit 1; }
make -C "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || { grep -m20 -B2 -A6 'error' "$work/build.log" >&2; exit 1; }
mkdir -p "$lib"
cp -L "$work/build/zbar/.libs/libzbar.so.0" "$lib/"
touch "$lib/.complete"
rm -rf "$work"
echo "$lib"
