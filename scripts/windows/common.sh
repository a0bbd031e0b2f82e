# Shared by the Windows build scripts: the cache, the source packages and
# the MinGW compilers.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

# Built once per machine, outside the checkout; each part is keyed by its
# version and a hash of the script (and patches) that build it.
TESTZBAR_WINDOWS_CACHE=${TESTZBAR_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/testzbar}
TESTZBAR_MINGW=i686-w64-mingw32

# True when the cache entry $1 is built. Otherwise takes the entry's lock
# and holds it until the calling script ends: a second caller (the test run
# builds the libraries in the background) waits for the first, then finds
# the entry built, and two builds never share one work folder.
testzbar_cache_ready() {
  [ -f "$1/.complete" ] && return 0
  mkdir -p "$(dirname "$1")"
  exec 9>"$1.lock"
  flock 9
  [ -f "$1/.complete" ]
}

# Hash of the given files, short.
testzbar_hash() {
  cat "$@" | sha256sum | cut -c1-12
}

# apt-get source needs a deb-src entry; a fresh Debian 12 machine has none.
testzbar_ensure_deb_src() {
  if apt-cache showsrc "$1" 2>/dev/null | grep -q '^Package:'; then return 0; fi
  echo "Adding a deb-src entry for bookworm main" >&2
  testzbar_as_root tee /etc/apt/sources.list.d/testzbar-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  testzbar_as_root apt-get update -q >&2
}

# Unpacks Debian's source of package $1 (version $2) into folder $3 (made
# fresh), with Debian's patches applied: from the source zip's own copy
# (debian-sources/$1, checked against its .dsc) where there is one, which
# needs no network; else fetched with apt-get source.
testzbar_debian_source() {
  local pkg=$1 version=$2 dest=$3
  local dsc=$TESTZBAR_ROOT/debian-sources/$pkg/${pkg}_${version#*:}.dsc
  rm -rf "$dest" && mkdir -p "$dest"
  if [ -f "$dsc" ]; then
    cp "$(dirname "$dsc")/${pkg}_"* "$dest/"
    (cd "$dest" && dpkg-source --require-strong-checksums -x "$(basename "$dsc")" >&2)
  else
    testzbar_ensure_deb_src "$pkg"
    (cd "$dest" && apt-get source -q --only-source "$pkg=$version" >&2)
  fi
}

# The time a library's build records (rcc, the linker, gzip): that of its
# Debian source package's last changelog entry, as Debian builds it.
testzbar_source_date() {
  dpkg-parsechangelog -l "$1/debian/changelog" -STimestamp
}
