#!/usr/bin/env bash
# libzbar-0.dll 0.23.92 for 32-bit Windows from Debian's own zbar source,
# with the project's patches (patches/zbar, each says why) and the project's
# own libiconv-2.dll on Windows' code-page conversion (bookworm has no iconv
# for MinGW). The DirectShow video driver and the library's own window; no
# optional part. libgcc is linked in; winpthread (for its clock) comes as
# libwinpthread-1.dll, which the program's folder holds for Qt anyway.
# Prints the install prefix; builds it only when the cache lacks it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

zbar_version=0.23.92
debian_version=0.23.92-7+deb12u1
# libiconv-2.dll carries the project's version and copyright.
version=$(testzbar_version)
copyright=$(testzbar_copyright)
[ -n "$version" ] && [ -n "$copyright" ] || { echo "build-zbar: no version in CMakeLists.txt or no copyright in LICENSE" >&2; exit 1; }
prefix=$TESTZBAR_WINDOWS_CACHE/zbar-$zbar_version-i686-$(testzbar_hash "$0" "$here/common.sh" "$here"/patches/zbar/*.patch "$here"/iconv/* <(echo "$version $copyright"))
if testzbar_cache_ready "$prefix"; then echo "$prefix"; exit 0; fi

testzbar_install gcc-mingw-w64-i686 dpkg-dev autoconf automake libtool autopoint gettext pkg-config make
cc=$TESTZBAR_MINGW-gcc-win32
work=$prefix.work
rm -rf "$prefix"
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include" "$prefix/licenses"
start=$(date +%s)
testzbar_debian_source zbar "$debian_version" "$work/src"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'zbar-*' | head -1)
# The same bytes from every build: the time of Debian's changelog for the
# linker's time stamps, the build's folders mapped to fixed names, and
# libiconv-2.dll at a fixed image base (ld would hash its output path).
SOURCE_DATE_EPOCH=$(testzbar_source_date "$src")
export SOURCE_DATE_EPOCH
maps="-ffile-prefix-map=$src=/usr/src/zbar -ffile-prefix-map=$work=/usr/src/zbar-build -ffile-prefix-map=$prefix=/usr/src/zbar-install"

# iconv first: the library's configure looks for it.
cat >"$work/iconv-version.h" <<H
#define TESTZBAR_VERSION_NUMBERS $(echo "$version" | tr . ,),0
#define TESTZBAR_VERSION_TEXT "$version"
#define TESTZBAR_COPYRIGHT "$copyright"
H
$TESTZBAR_MINGW-windres -I"$work" -O coff -o "$work/iconv-rc.o" "$here/iconv/iconv.rc"
$cc -std=c11 -O2 -Wall -Wextra -Werror $maps -ffile-prefix-map="$here"=/usr/src/testzbar-iconv -shared -static-libgcc \
  -o "$prefix/bin/libiconv-2.dll" "$here/iconv/iconv.c" "$work/iconv-rc.o" \
  -Wl,--no-insert-timestamp -Wl,--image-base=0x6a800000 -Wl,--out-implib,"$prefix/lib/libiconv.dll.a"
cp "$here/iconv/iconv.h" "$prefix/include/"

patches=("$here"/patches/zbar/*.patch)
for p in "${patches[@]}"; do
  patch -d "$src" -p1 --quiet <"$p"
done
# The version information: ZBar's release as file and product version (the
# file version was libtool's interface number), the company under its
# right key, and marked as patched, with what changed where.
sed -i -e 's/^\( *FILEVERSION\).*/\1 ZBAR_VERSION_MAJOR, ZBAR_VERSION_MINOR, ZBAR_VERSION_PATCH, 0/' \
  -e 's/^\( *FILETYPE VFT_DLL\)$/\1\n    FILEFLAGSMASK VS_FFI_FILEFLAGSMASK\n    FILEFLAGS VS_FF_PATCHED/' \
  -e 's/"Company Name"/"CompanyName"/' \
  -e '/VALUE "FileVersion"/,/XSTR(LIB_VERSION_REVISION)/c\            VALUE "FileVersion", PACKAGE_VERSION' \
  -e "s|^\( *\)VALUE \"ProductVersion\".*|&\n\1VALUE \"Comments\", \"Debian's zbar $debian_version with ${#patches[@]} patches of Test ZBar, which its download holds in the folder source\"|" \
  "$src/zbar/libzbar.rc"
(cd "$src" && autoreconf -fi >"$work/autoreconf.log" 2>&1) || { tail -30 "$work/autoreconf.log" >&2; exit 1; }

mkdir -p "$work/build"
# Assertions off: ZBar on Windows turns a camera that is listed but fails
# to open into an assertion dialog that ends the whole program.
(cd "$work/build" && "$src/configure" --host=$TESTZBAR_MINGW --prefix="$prefix" \
  CC=$cc CFLAGS="-O2 -g0 $maps" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib -static-libgcc -Wl,--no-insert-timestamp" \
  --enable-shared --disable-static \
  --enable-video --with-directshow --disable-assert --disable-pthread \
  --without-x --without-xshm --without-xv --without-imagemagick --without-graphicsmagick \
  --without-gtk --without-gir --without-qt --without-qt5 --without-python --without-java \
  --without-jpeg --without-dbus --without-npapi --disable-doc --disable-nls \
  --with-libiconv-prefix="$prefix" \
  >"$work/configure.log" 2>&1) || { tail -40 "$work/configure.log" >&2; exit 1; }
grep -q "^#define HAVE_ICONV 1" "$work/build/include/config.h" || { echo "build-zbar: configure found no iconv" >&2; exit 1; }
# ld orders the import tables by the path of each import library, and the
# system's lie under /usr: given by its absolute path in the cache,
# libiconv's would sort before or after them by where the cache is. A path
# relative to the folders that link (zbar/, zbarcam/, ...) is the same on
# every machine.
mkdir -p "$work/build/iconv"
cp "$prefix/lib/libiconv.dll.a" "$work/build/iconv/"
iconv_link=-Wl,../iconv/libiconv.dll.a
make -C "$work/build" -j "$(nproc)" LIBICONV=$iconv_link LTLIBICONV=$iconv_link >"$work/build.log" 2>&1 || { grep -m20 -B2 -A6 'error' "$work/build.log" >&2; exit 1; }
make -C "$work/build" install LIBICONV=$iconv_link LTLIBICONV=$iconv_link >"$work/install.log" 2>&1
# libtool silently falls back to a static library when it cannot make the DLL.
[ -f "$prefix/bin/libzbar-0.dll" ] || { echo "build-zbar: no libzbar-0.dll was built" >&2; exit 1; }
deps=$($TESTZBAR_MINGW-objdump -p "$prefix/bin/libzbar-0.dll" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
echo "libzbar-0.dll: built in $(($(date +%s) - start)) s, imports: $deps" >&2
cp "$src/COPYING" "$prefix/licenses/ZBar-COPYING.txt"
cp "$src/LICENSE.md" "$prefix/licenses/ZBar-LICENSE.md"
cp "$src/debian/copyright" "$prefix/licenses/ZBar-debian-copyright.txt"
# The LGPL asks for the source of the build that is shipped: Debian's
# source package as downloaded, and the patches on top.
mkdir -p "$prefix/source"
cp "$work/src"/zbar_* "$prefix/source/"
cp "$here"/patches/zbar/*.patch "$prefix/source/"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
