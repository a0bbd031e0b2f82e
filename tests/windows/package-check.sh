#!/usr/bin/env bash
# What the Windows download holds, checked on the files themselves (no Wine):
# the zips named by version and commit, their entries sorted with the
# commit's time; the program's zip at most 14 MB; no debug section in any
# .exe or .dll, no build path in any file; the version information of
# testzbar.exe, libiconv-2.dll and libzbar-0.dll; testzbar.exe's manifest;
# README.txt and every licence text as CRLF .txt, each one listed, none
# pointing to Debian's /usr/share/common-licenses; Qt's third-party
# notices; the build scripts in source\; the debug zip; the source zip with
# the program at its commit, Debian's source packages whole (their .dsc
# checksums) and the patches.
# usage: package-check.sh OUTPUT-FOLDER   (build/windows-i686)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
out=$1
deploy=$out/deploy
version=$(testzbar_version)
commit=$(testzbar_commit)
epoch=$(testzbar_commit_time)
download=testzbar-$version-$commit-windows-i686
zip=$out/$download.zip
debugzip=$out/$download-debug.zip
sourcezip=$out/$download-source.zip
mingw=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

for z in "$zip" "$debugzip" "$sourcezip"; do
  [ -f "$z" ] || { echo "FAILED: no $z (the download is named by version and commit)"; exit 1; }
done
# Every zip: one folder named as the zip, entries sorted, each with the
# commit's time (zip's local time, two-second steps), no owner.
for z in "$zip" "$debugzip" "$sourcezip"; do
  problem=$(python3 - "$z" "$epoch" <<'PY'
import sys, time, zipfile
z, epoch = sys.argv[1], int(sys.argv[2])
want = time.gmtime(max(epoch, 315532800))[:6]
want = want[:5] + (want[5] // 2 * 2,)
infos = zipfile.ZipFile(z).infolist()
names = [i.filename for i in infos]
top = z.rsplit("/", 1)[-1][:-4].replace("-debug", "")
if names != sorted(names): print("entries not sorted")
elif any(n.split("/")[0] != top for n in names): print("not all in the folder " + top)
elif any(i.date_time != want for i in infos): print("an entry's time is not the commit's")
elif any(i.extra for i in infos): print("extra fields (owner, times) in entries")
PY
)
  [ -z "$problem" ] || fail "$(basename "$z"): $problem"
done
ok "the zips: named $download, sorted, the commit's time"

# The limit is 14 MB, decimal.
size=$(stat -c %s "$zip")
if [ "$size" -le 14000000 ]; then ok "the zip is $size bytes"; else fail "the zip is $size bytes, over 14000000"; fi

binaries=$(cd "$deploy" && find . -iname '*.exe' -o -iname '*.dll' | sort)
[ "$(printf '%s\n' "$binaries" | grep -c .)" -ge 11 ] || fail "only these programs and DLLs: $binaries"
for f in $binaries; do
  sections=$($mingw-objdump -h "$deploy/$f" | awk '$2 ~ /^\./ {print $2}')
  debug=$(printf '%s\n' "$sections" | grep -E '^\.(z?debug|gnu_debuglink|stab)' || true)
  [ -z "$debug" ] || fail "$f has debug sections: $(echo $debug)"
  symbols=$($mingw-objdump -t "$deploy/$f" | grep -c '^\[' || true)
  [ "$symbols" -eq 0 ] || fail "$f has $symbols symbols"
done
ok "no debug sections or symbols in $(printf '%s\n' "$binaries" | wc -l) files"

# Nothing shipped names the folders it was built in: the checkout, the
# cache of the libraries, the home folder.
cache=${TESTZBAR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/testzbar}
unzip -q "$zip" -d "$work/program"
for p in "$TESTZBAR_ROOT" "$cache" "$HOME/"; do
  found=$(grep -rlaF -e "$p" "$work/program" | sed "s|^$work/program/||" | head -5 || true)
  [ -z "$found" ] || fail "these files name the build's folder $p: $found"
done
ok "no build folder named in the program's files"

# Version information, as the resource compiler reads it back.
copyright=$(testzbar_copyright)
resources_of() { # file: its resources as a script, empty when it has none
  $mingw-windres -i "$deploy/$1" -O rc 2>/dev/null || true
}
check_version() { # file description original-name
  local field expected got rc
  rc=$(resources_of "$1")
  for field in FileDescription ProductName FileVersion ProductVersion LegalCopyright OriginalFilename; do
    case $field in
      FileDescription) expected=$2 ;;
      ProductName) expected="Test ZBar" ;;
      FileVersion | ProductVersion) expected=$version ;;
      LegalCopyright) expected=$copyright ;;
      OriginalFilename) expected=$3 ;;
    esac
    got=$(sed -n "s/^ *VALUE \"$field\", \"\(.*\)\"\$/\1/p" <<<"$rc")
    [ "$got" = "$expected" ] || fail "$1: $field is \"$got\", not \"$expected\""
  done
  grep -q "FILEVERSION $(echo "$version" | sed 's/\./, /g'), 0" <<<"$rc" || fail "$1: the numeric FILEVERSION is not $version"
}
check_version testzbar.exe "Test ZBar" testzbar.exe
check_version libiconv-2.dll "iconv on Windows' code pages, for ZBar in Test ZBar" libiconv-2.dll
ok "version information of testzbar.exe and libiconv-2.dll ($version)"

# libzbar-0.dll: ZBar's release as both versions, the right key for its
# maker, and marked patched with the number of our patches.
patchdir=$TESTZBAR_ROOT/scripts/windows/patches/zbar
npatches=$(ls "$patchdir"/*.patch | wc -l)
rc=$(resources_of libzbar-0.dll)
for field in FileVersion ProductVersion; do
  grep -q "^ *VALUE \"$field\", \"0.23.92\"\$" <<<"$rc" || fail "libzbar-0.dll: $field is not 0.23.92"
done
grep -q 'FILEVERSION 0, 23, 92, 0' <<<"$rc" || fail "libzbar-0.dll: the numeric FILEVERSION is not 0.23.92"
grep -q '"CompanyName"' <<<"$rc" && ! grep -q '"Company Name"' <<<"$rc" || fail "libzbar-0.dll: no CompanyName key, or the misspelt one"
grep -q "^ *VALUE \"Comments\", \".* $npatches patches of Test ZBar" <<<"$rc" || fail "libzbar-0.dll: Comments do not say its $npatches patches"
grep -Eq '^ *FILEFLAGS 0x[0-9a-f]*[4567cdef]$' <<<"$rc" || fail "libzbar-0.dll: not flagged as patched (VS_FF_PATCHED)"
ok "version information of libzbar-0.dll (0.23.92, $npatches patches)"

# testzbar.exe's manifest, as Windows reads it from the resource.
problem=$(python3 - "$deploy/testzbar.exe" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
data = open(sys.argv[1], "rb").read()
m = re.search(rb"<\?xml.*?</assembly>", data, re.S)
if not m: sys.exit(print("no manifest"))
root = ET.fromstring(m.group(0))
ns = {"c": "urn:schemas-microsoft-com:compatibility.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
      "w05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
      "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
ids = [e.get("Id") for e in root.findall(".//c:supportedOS", ns)]
if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in ids: print("no supportedOS of Windows 10/11")
settings = root.find("v3:application/v3:windowsSettings", ns)
def text(path):
    e = settings.find(path, ns) if settings is not None else None
    return e.text.strip() if e is not None and e.text else None
if text("w16:dpiAwareness") != "PerMonitorV2": print("dpiAwareness is not PerMonitorV2")
if text("w16:longPathAware") != "true": print("longPathAware is not true")
PY
)
[ -z "$problem" ] || fail "testzbar.exe's manifest: $problem"
ok "testzbar.exe's manifest: Windows 10/11, per-monitor DPI, long paths"

# Text for Windows users: CRLF everywhere, licence texts as .txt.
crlf() { # file: every line ends in CR LF, and the last one too
  [ -s "$1" ] && ! grep -q $'[^\r]$' "$1" && ! grep -q '^$' "$1" && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}
crlf "$deploy/README.txt" || fail "README.txt does not have CRLF line ends throughout"
for text in "Windows 10 version 1809" "Start ZBar" "E: Webcam nicht gefunden oder angeschlossen!" "E: Webcam getrennt oder ausgefallen!" \
  "Space" "q or Q" "privacy" "licenses" "$download-source.zip" "Version $version, built from commit $commit" \
  "SmartScreen" "Extract All" "Start in" "nothing is saved and nothing says so"; do
  grep -qF "$text" "$deploy/README.txt" || fail "README.txt does not mention \"$text\""
done
for f in "$deploy"/licenses/*; do
  case $f in *.txt) ;; *) fail "licenses\\$(basename "$f") is no .txt" ;; esac
  crlf "$f" || fail "licenses\\$(basename "$f") does not have CRLF line ends throughout"
done
ok "README.txt and $(ls "$deploy/licenses" | wc -l) licence files: CRLF .txt"
# Each licence text is named in licenses\README.txt, and each text a file
# refers to is there: Windows has no /usr/share/common-licenses.
for f in "$deploy"/licenses/*; do
  b=$(basename "$f")
  case $b in README.txt) continue ;; *-*.txt) ;; esac
  pattern=$b
  case $b in MinGW-GCC-runtime-*) pattern='MinGW-GCC-runtime-\*.txt' ;; MinGW-w64-*) pattern='MinGW-w64-\*.txt' ;; esac
  grep -qF "$b" "$deploy/licenses/README.txt" || grep -q "$pattern" "$deploy/licenses/README.txt" ||
    fail "licenses\\README.txt does not name $b"
done
refs=$(grep -l '/usr/share/common-licenses' "$deploy"/licenses/* || true)
[ -z "$refs" ] || fail "these licence files point to /usr/share/common-licenses: $(echo $refs)"
for t in MinGW-GCC-runtime-GPL-3.txt MinGW-w64-GPL-3.txt MinGW-w64-LGPL-2.1.txt ZBar-LGPL-2.1.txt; do
  grep -q "GNU" "$deploy/licenses/$t" 2>/dev/null || fail "licenses\\$t is missing"
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$deploy/licenses/MinGW-GCC-runtime-copyright.txt" || fail "the GCC runtime exception's text is missing"
entry=$deploy/licenses/Qt-entry-point-BSD-3-Clause.txt
grep -q '^Copyright (C) .*The Qt Company' "$entry" && grep -q "Redistribution and use in source and binary forms" "$entry" ||
  fail "Qt's entry point lacks its copyright line or the BSD-3-Clause text"
grep -q "qtentrypoint_win.cpp" "$deploy/licenses/README.txt" && grep -q "start-up code" "$deploy/licenses/README.txt" ||
  fail "licenses\\README.txt says nothing of Qt's entry point or MinGW-w64's start-up code in every file"
grep -q "with $npatches patches of ours" "$deploy/licenses/README.txt" || fail "licenses\\README.txt does not count $npatches patches"
ok "every licence text named, none missing, Qt's entry point and MinGW-w64's start-up code"
notices=$deploy/licenses/Qt-third-party-notices.txt
for name in "Freetype 2" "HarfBuzz-NG" "PCRE2" "LibPNG" "Data Compression Library (zlib)" "Unicode Character Database"; do
  grep -q "^- $name" "$notices" || fail "Qt's notices lack $name"
done
# Code that is not built must not be listed (JPEG is only in a plug-in not shipped).
! grep -qi "^- .*jpeg" "$notices" || fail "Qt's notices list JPEG code, which is not shipped"
ok "Qt's third-party notices"

for f in source/README.txt source/scripts/windows/build-qt.sh source/scripts/windows/build-zbar.sh \
  source/scripts/windows/common.sh source/scripts/lib/common.sh source/qt/toolchain.cmake source/qt/config.summary \
  source/scripts/windows/iconv/iconv.c; do
  [ -s "$deploy/$f" ] || fail "no $f"
done
patches=$(ls "$(dirname "$0")/../../scripts/windows/patches/zbar")
for p in $patches; do
  cmp -s "$deploy/source/scripts/windows/patches/zbar/$p" "$(dirname "$0")/../../scripts/windows/patches/zbar/$p" ||
    fail "source\\ lacks the patch $p"
done
ok "the build scripts and $(echo "$patches" | wc -l) patches in source\\"

# The debug zip: one .debug file with DWARF for testzbar.exe, at the
# folder's own paths.
unzip -q "$debugzip" -d "$work/debug"
$mingw-objdump -h "$work/debug/$download/testzbar.exe.debug" | grep -q ' \.debug_info' ||
  fail "the debug zip has no debug information for testzbar.exe"
[ -f "$work/debug/$download/platforms/qwindows.dll.debug" ] || fail "the debug zip lacks platforms/qwindows.dll.debug"
found=$(grep -rlaF -e "$TESTZBAR_ROOT" -e "$cache" -e "$HOME/" "$work/debug" | sed "s|^$work/debug/||" | head -5 || true)
[ -z "$found" ] || fail "these debug files name the build's folders: $found"
ok "the debug zip"

# The source zip: the program at its commit, each source package whole, as
# its .dsc lists it.
unzip -q "$sourcezip" -d "$work/source"
src=$work/source/$download-source
[ "$(cat "$src/COMMIT" 2>/dev/null)" = "$(printf '%s\n%s' "$commit" "$epoch")" ] || fail "the source zip's COMMIT does not name $commit and its time"
for f in CMakeLists.txt LICENSE scripts/lib/common.sh scripts/build-windows.sh app/main.cpp resources/testzbar.manifest; do
  cmp -s "$src/$f" "$TESTZBAR_ROOT/$f" || fail "the source zip's $f is not this tree's"
done
for text in qt6-base-dev-tools "MinGW-w64 10 with GCC 12" "scripts/build-windows.sh" "no network"; do
  grep -qF "$text" "$src/README-source.txt" || fail "README-source.txt does not mention \"$text\""
done
found=$(grep -rlaF -e "$TESTZBAR_ROOT" -e "$cache" "$src" | head -3 || true)
[ -z "$found" ] || fail "the source zip names the build's folders: $found"
for pkg in qt6-base zbar; do
  dsc=$(find "$src/debian-sources/$pkg" -name "*.dsc" 2>/dev/null | head -1)
  [ -n "$dsc" ] || { fail "the source zip has no .dsc of $pkg"; continue; }
  sums=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' "$dsc")
  [ "$(printf '%s\n' "$sums" | grep -c .)" -ge 2 ] || fail "$pkg's .dsc lists no files"
  (cd "$src/debian-sources/$pkg" && printf '%s\n' "$sums" | sha256sum --quiet -c -) || fail "$pkg's source files do not match its .dsc"
done
for p in $patches; do
  [ -f "$src/scripts/windows/patches/zbar/$p" ] || fail "the source zip lacks the patch $p"
done
[ -f "$src/scripts/windows/build-qt.sh" ] && [ -f "$src/scripts/windows/build-zbar.sh" ] || fail "the source zip lacks the build scripts"
ok "the source zip ($(stat -c %s "$sourcezip") bytes)"

[ $failures -eq 0 ] || { echo "$failures check(s) of the Windows download failed"; exit 1; }
echo "All checks of the Windows download passed."
