#!/usr/bin/env bash
# Two builds of the same commit give the same bytes: copies this tree into
# a second folder (another path, other file times), builds there, later,
# the Windows download (scripts/build-windows.sh, on the cached Qt, with
# ZBar built again in a cache elsewhere) and compares its three zips with
# those of this tree's build (build/windows-i686, made first when
# missing); and builds the Debian
# package in both folders and compares the two .deb files. Where they
# differ, it names the files inside that do.
# Usage: scripts/test-reproducible.sh [--no-windows]
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
root=$TESTZBAR_ROOT
windows=1
[ "${1:-}" = "--no-windows" ] && windows=0
testzbar_install "${TESTZBAR_RUN_PACKAGES[@]}" "${TESTZBAR_PACKAGE_PACKAGES[@]}" unzip

work=$(mktemp -d "${TMPDIR:-/tmp}/testzbar-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
other=$work/a/longer/folder/name/testzbar

# The second tree: the same files, the same commit, other times. Only
# CPack is given SOURCE_DATE_EPOCH, as a packager's tools set it; the
# builds themselves must not depend on it.
unset SOURCE_DATE_EPOCH
commit=$(testzbar_commit)
epoch=$(testzbar_commit_time)
mkdir -p "$other"
(cd "$root" && if [ -f COMMIT ]; then find . -type f ! -path './build*' -printf '%P\n'; else git ls-files -co --exclude-standard; fi |
  while read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done | xargs -d '\n' cp --parents -t "$other")
printf '%s\n%s\n' "$commit" "$epoch" >"$other/COMMIT"
find "$other" -exec touch -d '2001-02-03 04:05:06' {} +

failures=0
compare() { # what first second: the same bytes, else which entries differ
  if cmp -s "$2" "$3"; then echo "ok: $1: the same bytes"; return; fi
  failures=$((failures + 1))
  echo "FAILED: $1 differs between the two builds"
  local d=$work/diff-$failures
  mkdir -p "$d/1" "$d/2"
  case $2 in
    *.zip) unzip -qo "$2" -d "$d/1"; unzip -qo "$3" -d "$d/2" ;;
    *.deb) dpkg-deb -R "$2" "$d/1"; dpkg-deb -R "$3" "$d/2" ;;
  esac
  diff -rq "$d/1" "$d/2" | head -20 || true
}

# In the tree, as a packager builds (the compiler maps the tree's path to
# "."; a build folder elsewhere would put its path into the build id).
deb() { # tree output-folder: the package preset and CPack
  local build=$1/build/reproducible-package
  rm -rf "$build"
  cmake --preset package -S "$1" -B "$build" -DTESTZBAR_MAINTAINER="Test ZBar <testzbar@example.org>" >"$2.log" 2>&1 ||
    { cat "$2.log" >&2; exit 1; }
  cmake --build "$build" -j "$(nproc)" >>"$2.log" 2>&1 || { cat "$2.log" >&2; exit 1; }
  SOURCE_DATE_EPOCH=$epoch cpack --config "$build/CPackConfig.cmake" -G DEB -B "$2/deb" >>"$2.log" 2>&1 ||
    { cat "$2.log" >&2; exit 1; }
}
start=$(date +%s)
deb "$root" "$work/deb-1"
sleep 2
deb "$other" "$work/deb-2"
version=$(testzbar_version)
compare "the Debian package" "$work/deb-1/deb/testzbar_${version}_amd64.deb" "$work/deb-2/deb/testzbar_${version}_amd64.deb"
echo "two .deb builds: $(($(date +%s) - start)) s"

if [ $windows -eq 1 ]; then
  start=$(date +%s)
  name=testzbar-$version-$commit-windows-i686
  [ -f "$root/build/windows-i686/$name.zip" ] || "$root/scripts/build-windows.sh" >/dev/null
  # The second build's cache lies on the other side of /usr, where the
  # system's import libraries are (ld orders the import tables by the
  # libraries' paths): ZBar built there anew, Qt linked in from the first
  # cache (it takes half an hour to build).
  source "$root/scripts/windows/common.sh"
  qt=$("$root/scripts/windows/build-qt.sh" | tail -1)
  if [[ $TESTZBAR_WINDOWS_CACHE < /usr ]]; then side=/var/tmp; else side=/tmp; fi
  cache=$(mktemp -d "$side/testzbar-reproducible-cache.XXXXXX")
  trap 'rm -rf "$work" "$cache"' EXIT
  ln -s "$qt" "$cache/"
  TESTZBAR_WINDOWS_CACHE=$cache "$other/scripts/build-windows.sh" >/dev/null
  for z in "$name.zip" "$name-debug.zip" "$name-source.zip"; do
    compare "$z" "$root/build/windows-i686/$z" "$other/build/windows-i686/$z"
  done
  echo "the Windows download built again: $(($(date +%s) - start)) s"
fi

[ $failures -eq 0 ] || { echo "$failures build(s) differ"; exit 1; }
echo "Both builds gave the same bytes."
