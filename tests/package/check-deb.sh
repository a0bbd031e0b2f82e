#!/usr/bin/env bash
# Builds the Debian package from a configured and built folder, checks its
# metadata and contents, unpacks it into a temporary root and starts the
# unpacked program on the offscreen platform.
# Usage: check-deb.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/testzbar-deb.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
}
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Metadata: the name, and dependencies on ZBar (loaded at run time, so only
# this line brings it) and on the Qt 6 libraries the program links.
[[ $(dpkg-deb -f "$deb" Package) == testzbar ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libzbar0 libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends does not name $dep"
done

# Contents, unpacked as dpkg would put them.
root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/testzbar
[[ -x $exe ]] || fail "no executable usr/bin/testzbar"
for n in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${n}x${n}/apps/testzbar.png
  [[ -f $png ]] || fail "no ${n}x${n} icon"
  file -b "$png" | grep -q "PNG image data, $n x $n, 8-bit/color RGBA" || fail "${n}x${n} icon: $(file -b "$png")"
done

desktop=$root/usr/share/applications/testzbar.desktop
[[ -f $desktop ]] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
fi
for line in "Type=Application" "Name=Test ZBar" "Exec=testzbar" "Icon=testzbar" "Terminal=false"; do
  grep -qx "$line" "$desktop" || fail "desktop entry lacks the line $line"
done
grep -q '^Categories=.\+;$' "$desktop" || fail "desktop entry has no categories"

# Every library the program links resolves on this system.
if ldd "$exe" | grep -q "not found"; then
  ldd "$exe" >&2
  fail "unresolved libraries"
fi

# Start it: it must come up and stay up (a missing platform plugin or
# library ends it at once); then the test ends it.
QT_QPA_PLATFORM=offscreen "$exe" >"$work/run.log" 2>&1 &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid" && status=0 || status=$?
  pid=
  cat "$work/run.log"
  fail "the installed program ended by itself with status $status"
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
cat "$work/run.log"
echo "the installed program started and kept running; ended by the test"
echo "package test passed"
