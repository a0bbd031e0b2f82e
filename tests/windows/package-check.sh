#!/usr/bin/env bash
# What the Windows download holds, checked on the files themselves (no Wine):
# the program's zip at most 14 MB; no debug section in any .exe or .dll; the
# version information of testzbar.exe and libiconv-2.dll; README.txt and
# every licence text as CRLF .txt; Qt's third-party notices; the build
# scripts in source\; the debug zip; the source zip with Debian's source
# packages whole (their .dsc checksums) and the patches.
# usage: package-check.sh OUTPUT-FOLDER   (build/windows-i686)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
out=$1
deploy=$out/deploy
zip=$out/testzbar-windows-i686.zip
debugzip=$out/testzbar-windows-i686-debug.zip
sourcezip=$out/testzbar-windows-i686-source.zip
mingw=i686-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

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

# Version information, as the resource compiler reads it back.
version=$(testzbar_version)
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

# Text for Windows users: CRLF everywhere, licence texts as .txt.
crlf() { # file: every line ends in CR LF, and the last one too
  [ -s "$1" ] && ! grep -q $'[^\r]$' "$1" && ! grep -q '^$' "$1" && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}
crlf "$deploy/README.txt" || fail "README.txt does not have CRLF line ends throughout"
for text in "Windows 10" "Start ZBar" "E: Webcam nicht gefunden oder angeschlossen!" "E: Webcam getrennt oder ausgefallen!" \
  "Space" "q or Q" "privacy" "licenses" "testzbar-windows-i686-source.zip"; do
  grep -qF "$text" "$deploy/README.txt" || fail "README.txt does not mention \"$text\""
done
for f in "$deploy"/licenses/*; do
  case $f in *.txt) ;; *) fail "licenses\\$(basename "$f") is no .txt" ;; esac
  crlf "$f" || fail "licenses\\$(basename "$f") does not have CRLF line ends throughout"
done
ok "README.txt and $(ls "$deploy/licenses" | wc -l) licence files: CRLF .txt"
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
$mingw-objdump -h "$work/debug/testzbar-windows-i686/testzbar.exe.debug" | grep -q ' \.debug_info' ||
  fail "the debug zip has no debug information for testzbar.exe"
[ -f "$work/debug/testzbar-windows-i686/platforms/qwindows.dll.debug" ] || fail "the debug zip lacks platforms/qwindows.dll.debug"
ok "the debug zip"

# The source zip: each source package whole, as its .dsc lists it.
unzip -q "$sourcezip" -d "$work/source"
src=$work/source/testzbar-windows-i686-source
for pkg in qt6-base zbar; do
  dsc=$(find "$src/$pkg" -name "*.dsc" 2>/dev/null | head -1)
  [ -n "$dsc" ] || { fail "the source zip has no .dsc of $pkg"; continue; }
  sums=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' "$dsc")
  [ "$(printf '%s\n' "$sums" | grep -c .)" -ge 2 ] || fail "$pkg's .dsc lists no files"
  (cd "$src/$pkg" && printf '%s\n' "$sums" | sha256sum --quiet -c -) || fail "$pkg's source files do not match its .dsc"
done
for p in $patches; do
  [ -f "$src/scripts/windows/patches/zbar/$p" ] || fail "the source zip lacks the patch $p"
done
[ -f "$src/scripts/windows/build-qt.sh" ] && [ -f "$src/scripts/windows/build-zbar.sh" ] || fail "the source zip lacks the build scripts"
ok "the source zip ($(stat -c %s "$sourcezip") bytes)"

[ $failures -eq 0 ] || { echo "$failures check(s) of the Windows download failed"; exit 1; }
echo "All checks of the Windows download passed."
