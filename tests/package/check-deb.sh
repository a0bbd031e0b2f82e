#!/usr/bin/env bash
# Builds the Debian package from a configured and built folder, checks it
# with lintian and its metadata and contents, unpacks it into a temporary
# root and starts the unpacked program on the offscreen platform.
# Usage: check-deb.sh <build folder> <LICENSE> <maintainer>
set -euo pipefail
build=$1
license=$2
maintainer=$3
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

# lintian, as pedantic as it gets: no tag at all may show, not even an
# informational one. (An informational tag that has to stay goes into
# allowed_tags with the reason beside it.)
allowed_tags=()
for tool in lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/test-package.sh installs it)"
done
lintian_rc=0
lintian -EvIL +pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_rc=$?
cat "$work/lintian.log"
while read -r tag; do
  allowed=0
  for ok in "${allowed_tags[@]}"; do [[ $tag == "$ok" ]] && allowed=1; done
  [[ $allowed -eq 1 ]] || fail "lintian: tag $tag"
done < <(sed -n 's/^[A-Z]: [^ ]*: \([^ ]*\).*/\1/p' "$work/lintian.log")
[[ $lintian_rc -eq 0 ]] || fail "lintian ended with status $lintian_rc"
echo "lintian: clean"

# Metadata: the name, the maintainer of the build, and dependencies on ZBar
# (loaded at run time, so only this line brings it; 0.10 has all the
# functions the program calls) and on the Qt 6 libraries the program links.
[[ $(dpkg-deb -f "$deb" Package) == testzbar ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Maintainer) == "$maintainer" ]] || fail "Maintainer is $(dpkg-deb -f "$deb" Maintainer), not $maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -Eq "(^|, )libzbar0 \(>= 0\.10\)(,|$)" <<<"$depends" || fail "Depends does not name libzbar0 (>= 0.10)"
# (Debian 13 renamed Qt Core for the 64-bit time_t: libqt6core6t64.)
for dep in libqt6widgets6 libqt6gui6 'libqt6core6(t64)?' 'libstdc\+\+6'; do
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
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
for line in "Type=Application" "Name=Test ZBar" "Exec=testzbar" "Icon=testzbar" "Terminal=false"; do
  grep -qx "$line" "$desktop" || fail "desktop entry lacks the line $line"
done
grep -q '^Categories=.\+;$' "$desktop" || fail "desktop entry has no categories"

# AppStream: one metainfo file, valid, that launches the desktop entry.
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[[ ${#metainfo[@]} -eq 1 && -f ${metainfo[0]} ]] || fail "expected one metainfo file, got: ${metainfo[*]}"
appstreamcli validate --no-net "${metainfo[0]}" || fail "metainfo does not validate"
grep -q '<launchable type="desktop-id">testzbar.desktop</launchable>' "${metainfo[0]}" || fail "metainfo does not launch testzbar.desktop"

# The copyright file carries the whole licence text of LICENSE, and the
# changelog entry names the maintainer of the build.
doc=$root/usr/share/doc/testzbar
sed -n '/^License: Expat$/,/^$/p' "$doc/copyright" | sed '1d; /^$/d; s/^ //; s/^\.$//' >"$work/license.copyright"
sed -n '/^Permission is hereby granted/,$p' "$license" >"$work/license.source"
diff "$work/license.source" "$work/license.copyright" || fail "the copyright file does not carry LICENSE"
zcat "$doc/changelog.gz" | grep -Fq -- " -- $maintainer  " || fail "the changelog entry does not name $maintainer"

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
