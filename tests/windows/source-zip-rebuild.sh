#!/usr/bin/env bash
# The source zip rebuilds what ships, with no network: unpacks it into a
# fresh folder and, in a network namespace of its own (unshare -n), with a
# cache of its own, builds libzbar-0.dll and libiconv-2.dll by the scripts
# in it and compares them (stripped as the download's are) with the
# download's; configures Qt from it and compares Qt's summary of the
# configuration with the one shipped. With --full it builds Qt as well and
# compares Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll and the two plug-ins: the
# libraries built a second time, elsewhere and later, give the same bytes
# (about 25 min on 6 cores; CI runs the short form).
# usage: source-zip-rebuild.sh [--full] OUTPUT-FOLDER   (build/windows-i686)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
full=0
[ "${1:-}" = "--full" ] && { full=1; shift; }
out=$1
deploy=$out/deploy
zips=("$out"/testzbar-*-windows-i686-source.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "FAILED: not one source zip in $out: ${zips[*]}"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/testzbar-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT

unzip -q "${zips[0]}" -d "$work"
src=$(basename "${zips[0]}" .zip)
src=$work/$src
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

offline=(unshare -n)
[ "$(id -u)" -eq 0 ] || offline=(unshare -rn)
"${offline[@]}" true || { echo "FAILED: cannot make a network namespace (${offline[*]})"; exit 1; }
in_zip() { # script...: run from the unpacked zip, offline, with its own cache
  "${offline[@]}" env TESTZBAR_WINDOWS_CACHE="$work/cache" "$@"
}

# The download's files are stripped at the commit's time; the copies too.
SOURCE_DATE_EPOCH=$(sed -n 2p "$src/COMMIT")
export SOURCE_DATE_EPOCH
same() { # built-file shipped-file
  cp "$1" "$work/compare.dll"
  i686-w64-mingw32-strip --strip-all "$work/compare.dll"
  if cmp -s "$work/compare.dll" "$2"; then echo "ok: $(basename "$2") rebuilt offline from the source zip, the same bytes"
  else fail "$(basename "$2") rebuilt from the source zip differs from the one shipped"; fi
}

start=$(date +%s)
zbar=$(in_zip "$src/scripts/windows/build-zbar.sh" | tail -1) || { echo "FAILED: build-zbar.sh from the source zip"; exit 1; }
same "$zbar/bin/libzbar-0.dll" "$deploy/libzbar-0.dll"
same "$zbar/bin/libiconv-2.dll" "$deploy/libiconv-2.dll"
echo "ZBar and iconv from the source zip: $(($(date +%s) - start)) s"

start=$(date +%s)
if [ $full -eq 0 ]; then
  summary=$(TESTZBAR_QT_CONFIGURE_ONLY=1 in_zip "$src/scripts/windows/build-qt.sh" | tail -1) ||
    { echo "FAILED: build-qt.sh's configure from the source zip"; exit 1; }
  if cmp -s "$summary" "$src/qt-build/config.summary"; then echo "ok: Qt configured offline from the source zip as shipped"
  else fail "Qt configured from the source zip differs from the Qt shipped: $(diff "$src/qt-build/config.summary" "$summary" | head -5)"; fi
  echo "Qt's configure from the source zip: $(($(date +%s) - start)) s"
else
  qt=$(in_zip "$src/scripts/windows/build-qt.sh" | tail -1) || { echo "FAILED: build-qt.sh from the source zip"; exit 1; }
  for f in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll; do same "$qt/bin/$f" "$deploy/$f"; done
  same "$qt/plugins/platforms/qwindows.dll" "$deploy/platforms/qwindows.dll"
  same "$qt/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/qwindowsvistastyle.dll"
  echo "Qt from the source zip: $(($(date +%s) - start)) s"
fi

[ $failures -eq 0 ] || { echo "$failures check(s) of the source zip's rebuild failed"; exit 1; }
echo "The source zip rebuilds the shipped libraries offline."
