#!/usr/bin/env bash
# The whole Windows program (build/windows-i686/deploy) under Wine, in a
# private prefix and a Wine desktop on a private Xvfb display: the window
# appears; a press without libzbar-0.dll, with one that lacks the entries,
# with the real one and no camera, and with the real one on the simulated
# webcam give the lines a user sees. The log is read as a user would copy
# it (click, Ctrl+A, Ctrl+C) and printed from the clipboard by
# clipboard-text.exe. Screenshots go to the output folder.
# usage: program-under-wine.sh DEPLOY CLIPBOARD-EXE WINECAM-SO SAMPLES OUTPUT
set -euo pipefail
deploy=$1 clip=$2 winecam=$3 samples=$4 out=$5
mkdir -p "$out"
work=$(mktemp -d)
export WINEPREFIX=$out/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() { wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
sleep 1
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1 || true; wineserver --wait; }

failures=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1"; echo "  expected: $2"; echo "  got:      $3"; failures=$((failures + 1)); fi
}

# The window's client area is at 466,150 in the 1024x768 desktop; the
# button at 15,10 in it, the log below the 50-pixel panel (its right part
# stays clear of the preview, which opens at the top left).
start_program() { # folder [preload]
  (cd "$1" && LD_PRELOAD=${2:-} wine explorer /desktop=testzbar,1024x768 testzbar.exe >"$work/program.log" 2>&1; echo $? >"$work/exit") &
  program=$!
  for _ in $(seq 1 60); do
    xdotool search --name '^Test ZBar$' >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "FAILED: no window \"Test ZBar\" appeared"; failures=$((failures + 1)); return 1
}
press_start() { xdotool mousemove 530 175 click 1; }
log_text() {
  xdotool mousemove 720 300 click 1
  sleep 0.3
  xdotool key ctrl+a ctrl+c
  sleep 0.5
  wine "$clip" 2>/dev/null | tr -d '\r'
}
stop_program() { wineserver -k 2>/dev/null || true; wait "$program" 2>/dev/null || true; rm -f "$work/exit"; }
folder() { # name: a copy of the deploy folder
  rm -rf "${work:?}/$1"
  cp -r "$deploy" "$work/$1"
  echo "$work/$1"
}

# Without the library: the loader's error, in one line.
dir=$(folder nodll)
rm "$dir/libzbar-0.dll"
if start_program "$dir"; then
  sleep 2
  import -window root "$out/main-window.png"
  press_start
  sleep 3
  text=$(log_text)
  prefix="E: System error, (OS Code 126): "
  check "no libzbar-0.dll" "$prefix" "${text:0:${#prefix}}"
  [ ${#text} -gt ${#prefix} ] || { echo "FAILED: no system text after the code"; failures=$((failures + 1)); }
  stop_program
fi

# A file of that name that has none of the library's entries.
dir=$(folder noentry)
cp "$dir/libiconv-2.dll" "$dir/libzbar-0.dll"
if start_program "$dir"; then
  press_start
  sleep 3
  check "a DLL without the entries" "E: Entry point zbar_processor_create not found in libzbar-0.dll" "$(log_text)"
  stop_program
fi

# The real library and no camera.
if start_program "$deploy"; then
  press_start
  sleep 8
  check "no camera" "E: Webcam nicht gefunden oder angeschlossen!" "$(log_text)"
  import -window root "$out/no-camera.png"
  stop_program
fi

# The simulated webcam with an EAN-13 held in view: one report.
export WINECAM_IMAGE=$samples/ean13.pgm
if start_program "$deploy" "$winecam"; then
  press_start
  sleep 8
  import -window root "$out/scan.png"
  check "a held code is reported once" "Barcode Read: EAN-13 4006381333931" "$(log_text)"
  stop_program
fi
unset WINECAM_IMAGE

[ $failures -eq 0 ] || { echo "$failures check(s) failed under Wine"; exit 1; }
echo "All checks of the program under Wine passed."
