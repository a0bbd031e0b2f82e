#!/bin/bash
# Runs a Windows program under Wine in the project's own 32-bit prefix, so the
# user's ~/.wine is never touched. Used by CMake as the emulator of the
# Windows cross build (tests and test discovery) and by scripts/test-windows.sh.
# The prefix is made on first use, once, under a lock.
set -euo pipefail
# A test may set PATH for the Windows side (where the binding ignores it);
# Wine itself still has to be found.
PATH=/usr/local/bin:/usr/bin:/bin:$PATH

export WINEPREFIX=${TESTZBAR_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/testzbar/wine-i686}
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko prompt at prefix creation: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver --wait
    [[ -f $WINEPREFIX/system.reg ]] || { echo "wine-run: could not make the Wine prefix $WINEPREFIX" >&2; exit 1; }
  fi
  exec 9>&-
fi

# Start the server and Wine's own background processes (services, device
# manager) apart from our output: started by the program itself, they would
# hold its captured output open after it ended, and a reader such as CTest's
# test discovery would wait for them. The server lingers 10 s after the last
# program, so a test run pays for this once.
exec 8>"$WINEPREFIX.server.lock"
flock 8
if wineserver -p10 </dev/null >/dev/null 2>&1 8>&-; then
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 8>&- || true
fi
exec 8>&-

exec wine "$@"
