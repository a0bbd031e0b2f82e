#!/usr/bin/env bash
# The install check of scripts/lib/common.sh against a made-up package
# database: a name counts as installed when an installed package has it or
# provides it (Debian 13's 64-bit time_t renames), and apt-get is asked for
# the others only, each once.   usage: install_check.sh <common.sh>
set -euo pipefail
common=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/testzbar-install-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# The answer of dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n'.
cat <<'DB'
ii |libzbar0t64|libzbar0 (= 0.23.93-8)
ii |libv4l-0t64|libv4l-0 (= 1.30.1-1), libv4l-old
ii |cmake|
ii |gcc-14|c-compiler, gcc-x86-64-linux-gnu (= 14.2.0-19)
rc |lintian|
iU |zint|
DB
FAKE
cat >"$tmp/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$APT_LOG"
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin/"*
export PATH=$tmp/bin:$PATH APT_LOG=$tmp/apt.log

failed=0
# asked for | what apt-get must be asked to install ("" : apt-get not run)
while IFS='|' read -r asked wanted; do
  rm -f "$APT_LOG"
  # shellcheck disable=SC2086
  (source "$common" && testzbar_install $asked) 2>/dev/null
  got=$(sed -n 's/^install //p' "$APT_LOG" 2>/dev/null | tr ' ' '\n' | grep -v '^-' | paste -sd' ' || true)
  ran=$([ -f "$APT_LOG" ] && echo yes || echo no)
  if [ "$got" != "$wanted" ] || { [ -z "$wanted" ] && [ $ran = yes ]; }; then
    echo "FAIL: asked for '$asked': apt-get ran: $ran, installing '$got', expected '$wanted'"
    failed=1
  fi
done <<'CASES'
libzbar0 libv4l-0 cmake|
libzbar0t64 libv4l-old c-compiler gcc-14|
libzbar0 lintian xvfb|lintian xvfb
zint libzbar|zint libzbar
gcc-x86-64-linux-gnu cmake-data|cmake-data
CASES
[ $failed -eq 0 ] && echo "install check: all cases passed"
exit $failed
