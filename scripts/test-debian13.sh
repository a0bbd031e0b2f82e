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
suite=trixie
mirror=${TESTZBAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=("${TESTZBAR_RUN_PACKAGES[@]}" "${TESTZBAR_FAKECAM_PACKAGES[@]}" "${TESTZBAR_TEST_PACKAGES[@]}")
# The root: what it is made of is its key (the suite, the mirror, the
# package lists and this script).
cache=${XDG_CACHE_HOME:-$HOME/.cache}/testzbar
key=$({ echo "$suite $mirror minbase"; printf '%s\n' "${packages[@]}"; cat "$0"; } | sha256sum | cut -c1-12)
tarball=$cache/debian13-root-$key.tar.zst

# The run itself is this script again, as the first process of a PID
# namespace and in a mount namespace of its own. When that process ends,
# however it ends, the kernel ends every other process in the namespace
# (inside the root or not, whatever process group it took) before unshare
# sees it end, and the mounts go with the last of them. This first process
# stays outside, waits, and on a stop (TERM, INT) ends the namespace; if it
# is killed itself, setpriv's parent-death signal takes the namespace along.
if [ -z "${TESTZBAR_DEBIAN13_INSIDE:-}" ]; then
  if ! unshare --pid --fork --mount --mount-proc true 2>/dev/null; then
    echo "test-debian13: needs PID and mount namespaces (unshare --pid --mount)" >&2
    exit 1
  fi
  work=$(mktemp -d "${TESTZBAR_DEBIAN13_WORK:-/var/tmp}/testzbar-debian13.XXXXXX")
  inside=
  end_inside() {
    local status=$? state first
    trap - EXIT INT TERM
    # unshare forks its one child, the namespace's first process, at once;
    # it waits for that child, which ends only after all the others.
    while [ -n "$inside" ] && read -r _ _ state _ 2>/dev/null <"/proc/$inside/stat" && [ "$state" != Z ]; do
      first=$(cat "/proc/$inside/task/$inside/children" 2>/dev/null) || true
      if [ -n "${first// /}" ]; then
        kill -KILL $first 2>/dev/null || true
        break
      fi
      sleep 0.05
    done
    [ -z "$inside" ] || wait "$inside" 2>/dev/null || true
    rm -f "$tarball.${work##*/}.part"
    rm -rf --one-file-system "$work"
    exit "$status"
  }
  trap end_inside EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  TESTZBAR_DEBIAN13_INSIDE=$work setpriv --pdeathsig KILL \
    unshare --pid --fork --kill-child --mount --mount-proc --propagation private bash "$0" "$@" &
  inside=$!
  rc=0
  wait "$inside" || rc=$?
  inside=
  exit $rc
fi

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

work=$TESTZBAR_DEBIAN13_INSIDE
root=$work/root
mount_in_root() { # type-or-bind source target
  local target=$root/$3
  mkdir -p "$target"
  if [ "$1" = bind ]; then mount --bind "$2" "$target"; else mount -t "$1" "$2" "$target"; fi
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
in_root_logged() { # log file, command...
  local log=$1
  shift
  in_root "$@" 2>&1 | tee "$log"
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
  if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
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
  # Named after the run, so that the first process removes it on a stop.
  part=$tarball.${work##*/}.part
  tar -C "$root" --zstd --one-file-system --exclude=./src -cf "$part" . &&
    mv "$part" "$tarball" && echo "   root cached: $tarball ($(du -h "$tarball" | cut -f1))"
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
