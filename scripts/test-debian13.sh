#!/usr/bin/env bash
# Debian 13 ("trixie") from this machine: makes a Debian 13 root with
# debootstrap (cached in ~/.cache/testzbar, keyed by what goes into it),
# copies the source tree in and runs there what a new user runs, from a
# fresh root: scripts/test --quick, then scripts/run (no display: the
# scripted scan under Xvfb, inside the root). Then it installs the Debian
# package built here (build/package, made by scripts/test-package.sh on
# Debian 12) with `apt install ./….deb` and runs the scripted scan on the
# installed program. Needs root (debootstrap, chroot, mounts).
#   usage: scripts/test-debian13.sh [package.deb]
# (All in one block, which bash reads whole before it runs: an edit of this
# file during a run does not change the run.)
{
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$TESTZBAR_ROOT"

if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian13: needs root (debootstrap, chroot and mounts): sudo $0" >&2
  exit 1
fi
# The mounts live in a mount namespace of their own where one can be made:
# they go with it however the script ends, even when killed.
if [ -z "${TESTZBAR_DEBIAN13_NS:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  TESTZBAR_DEBIAN13_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

suite=trixie
mirror=${TESTZBAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=("${TESTZBAR_RUN_PACKAGES[@]}" "${TESTZBAR_FAKECAM_PACKAGES[@]}" "${TESTZBAR_TEST_PACKAGES[@]}")
testzbar_install debootstrap zstd git

deb=${1:-}
if [ -z "$deb" ]; then
  [ -f build/package/CPackConfig.cmake ] || scripts/test-package.sh
  cpack --preset package >/dev/null
  debs=(build/package/testzbar_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "test-debian13: expected one .deb in build/package: ${debs[*]}" >&2; exit 1; }
  deb=${debs[0]}
fi
deb=$(realpath "$deb")

# The root: what it is made of is its key (the suite, the mirror, the
# package lists and this script).
cache=${XDG_CACHE_HOME:-$HOME/.cache}/testzbar
key=$({ echo "$suite $mirror minbase"; printf '%s\n' "${packages[@]}"; cat "$0"; } | sha256sum | cut -c1-12)
tarball=$cache/debian13-root-$key.tar.zst
work=$(mktemp -d "${TESTZBAR_DEBIAN13_WORK:-/var/tmp}/testzbar-debian13.XXXXXX")
root=$work/root
part=
step= # the process group of the step that runs in the background

cleanup() {
  local status=$? p m
  trap - EXIT INT TERM
  [ -n "$step" ] && kill -TERM -- "-$step" 2>/dev/null
  # Whatever still runs inside the root (a hung test's children, or all of
  # a run that was stopped) keeps its mounts busy; a build forks on until
  # its parent is gone.
  local left=1 pass
  for pass in 1 2 3 4 5; do
    [ $left -eq 0 ] && break
    left=0
    for p in /proc/[0-9]*; do
      if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then
        kill -9 "${p#/proc/}" 2>/dev/null && left=1
      fi
    done
    [ $left -eq 0 ] || sleep 0.5
  done
  # Ours and any that a failed debootstrap left, the innermost first.
  for m in $(findmnt -rn -o TARGET | grep "^$root/" | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  [ -n "$part" ] && rm -f "$part"
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "test-debian13: mounts left under $root; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in_root() { # type-or-bind source target
  local target=$root/$3
  mkdir -p "$target"
  if [ "$1" = bind ]; then mount --bind "$2" "$target"; else mount -t "$1" "$2" "$target"; fi
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
# Long steps run in the background, each in a process group of its own
# (job control), and are waited for: a stop (TERM, INT) ends the run at
# once rather than after the step, and ends the step with it.
set -m
in_root_logged() { # log file, command...
  local log=$1
  shift
  { in_root "$@" 2>&1 | tee "$log"; } &
  step=$!
  local rc=0
  wait $step || rc=$?
  step=
  return $rc
}

start=$SECONDS
stage() { echo "== [$((SECONDS - start)) s] Debian 13: $*"; }
fresh=1
if [ -f "$tarball" ]; then
  stage "the root from the cache, $tarball"
  mkdir -p "$root"
  tar -C "$root" --zstd -xf "$tarball"
  fresh=0
else
  stage "a new root, debootstrap --variant=minbase $suite $mirror"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 &
  step=$!
  rc=0
  wait $step || rc=$?
  step=
  if [ $rc -ne 0 ]; then
    cat "$work/debootstrap.log" >&2
    exit 1
  fi
  # A root that is thrown away needs no fsync after every file dpkg writes.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/testzbar-unsafe-io"
fi
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount_in_root proc proc proc
mount_in_root sysfs sysfs sys
mount_in_root bind /dev dev
mount_in_root bind /dev/pts dev/pts
mount_in_root tmpfs tmpfs tmp
chmod 1777 "$root/tmp"
echo "   Debian $(cat "$root/etc/debian_version")"

# The source tree as git sees it (tracked and new files; no build folders).
mkdir -p "$root/src"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$root/src" -xf -

stage "scripts/test --quick"
in_root_logged "$work/test.log" bash -c 'cd /src && scripts/test --quick'
# Once the packages are in, a look at them must find them all, the renamed
# ones too, and install nothing.
if [ $fresh -eq 0 ] && grep -q '^Installing:' "$work/test.log"; then
  echo "FAIL: scripts/test installed packages into a root that has them all" >&2
  exit 1
fi

if [ $fresh -eq 1 ]; then
  # Saved with what scripts/test installed, before the package comes in.
  in_root apt-get clean
  mkdir -p "$cache"
  part=$tarball.$$.part
  tar -C "$root" --zstd --one-file-system --exclude=./src -cf "$part" . &&
    mv "$part" "$tarball" && echo "   root cached: $tarball ($(du -h "$tarball" | cut -f1))"
  part=
fi

stage "scripts/run (no display: the scripted scan)"
in_root_logged "$work/run.log" bash -c 'cd /src && scripts/run'
if grep -q '^Installing:' "$work/run.log"; then
  echo "FAIL: scripts/run installed packages again after scripts/test had installed them" >&2
  exit 1
fi

stage "apt install ./$(basename "$deb") (built on $(cat /etc/debian_version)) and the scripted scan on it"
mkdir -p "$root/tmp/deb"
cp "$deb" "$root/tmp/deb/"
in_root bash -c "cd /tmp/deb && apt install -y -q --no-install-recommends ./$(basename "$deb")" 2>&1 | grep -v '^WARNING: apt does not have a stable CLI'
in_root dpkg-query -W -f='${Status}\n' testzbar | grep -qx "install ok installed" || {
  echo "FAIL: the package is not installed" >&2
  exit 1
}
if in_root ldd /usr/bin/testzbar | grep "not found"; then
  echo "FAIL: the installed program has unresolved libraries" >&2
  exit 1
fi
in_root env PYTHONPATH=/src/tests/support TESTZBAR_EXE=/usr/bin/testzbar \
  FAKECAM_LIB=/src/build/default/tools/fakecam/libfakecam.so FAKECAM_SAMPLES=/src/build/default/tools/fakecam/samples \
  CLOSEWINDOW=/src/build/default/tools/closewindow/closewindow \
  dbus-run-session -- /usr/bin/python3 /src/tests/e2e/demo_scan.py /tmp/installed-shots
stage "passed"
exit
}
