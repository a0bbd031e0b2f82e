#!/usr/bin/env bash
# The whole Windows program (build/windows-i686/deploy) under Wine, in a
# private prefix and a Wine desktop on a private Xvfb display: the window
# appears; a press without libzbar-0.dll, with one that lacks the entries,
# with the real one and no camera, and with the real one on the simulated
# webcam give the lines a user sees (EAN-13 and QR codes, UTF-8 text
# among them); q ends a scan (20 of 20 presses), a
# second press while the camera is held fails in two lines (ours and the
# library's words), and closing the
# main window during a scan ends the program (status 0, within 2 s, camera
# given back; 20 tries), also without the Wine desktop, with a window
# manager (openbox) and with none; a camera unplugged during a scan, and
# Windows' notification of its removal (camera-removed.exe) ending the scan
# with its message; space, d, space in the preview (which crashed ZBar)
# leaves the program and the scan running. The log is read as a user
# would copy it (click, Ctrl+A, Ctrl+C) and printed from the clipboard by
# clipboard-text.exe. Screenshots go to the output folder.
# usage: program-under-wine.sh DEPLOY CLIPBOARD-EXE WINECAM-SO SAMPLES OUTPUT CAMERA-REMOVED-EXE CLOSEWINDOW
set -euo pipefail
deploy=$1 clip=$2 winecam=$3 samples=$4 out=$5 removed=$6 closewindow=$7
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
source "$(dirname "$0")/../../scripts/windows/wine-desktop.sh"
testzbar_wine_desktop
# A crash ends the program at once (the test sees its exit status and the
# "Unhandled ..." line in its output) instead of waiting behind Wine's crash
# dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

failures=0
# The bytes a shown line stands for, in hex: a character that no font
# under Wine draws shows as its mark, and stands for the same bytes.
shown_bytes() {
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from desktop import shown_bytes; print(shown_bytes(sys.argv[2]).hex())' \
    "$(dirname "$0")/../support" "$1"
}
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1"; echo "  expected: $2"; echo "  got:      $3"; failures=$((failures + 1)); fi
}

# The window's client area is at 466,150 in the 1024x768 desktop; the
# button at 15,10 in it, the log below the 50-pixel panel (its right part
# stays clear of the preview: no side of the window has room for it on
# this screen, and it opens at the bottom left, over the least of the log).
start_program() { # folder [preload]
  rm -f "$work/exit"
  (cd "$1" && LD_PRELOAD=${2:-} wine testzbar.exe >"$work/program.log" 2>&1; echo $? >"$work/exit") &
  program=$!
  for _ in $(seq 1 60); do
    xdotool search --name '^Test ZBar$' >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "FAILED: no window \"Test ZBar\" appeared"; failures=$((failures + 1)); return 1
}
press_start() { # raised first by its title bar, clear of the preview
  xdotool mousemove 720 139 click 1
  sleep 0.3
  xdotool mousemove 530 175 click 1
}
log_text() {
  xdotool mousemove 720 300 click 1
  sleep 0.3
  xdotool key ctrl+a ctrl+c
  sleep 0.5
  wine "$clip" 2>/dev/null | tr -d '\r'
}
stop_program() { wineserver -k 2>/dev/null || true; wait "$program" 2>/dev/null || true; rm -f "$work/exit"; }
preview() { xdotool search --onlyvisible --name '^ZBar$' 2>/dev/null | head -1; }
wait_preview() { # up to 20 s for the preview window
  for _ in $(seq 1 200); do [ -n "$(preview)" ] && return 0; sleep 0.1; done
  return 1
}
wait_no_preview() { # up to $1 tenths of a second for it to go
  for _ in $(seq 1 "$1"); do [ -z "$(preview)" ] && return 0; sleep 0.1; done
  return 1
}
activate_preview() { # a click on its title bar, as a user does first
  local id
  id=$(preview)
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y - 11)) click 1
  sleep 0.3
}
preview_keys() { # keys, one after the other, into the preview
  activate_preview || return 0
  xdotool windowfocus --sync "$(preview)" 2>/dev/null || true
  local key
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.7
  done
}
press_q() { preview_keys q; }
camera_opens() { grep -c '^open' "$WINECAM_LOG" 2>/dev/null || true; }
camera_closes() { grep -c '^close' "$WINECAM_LOG" 2>/dev/null || true; }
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
  check "no camera, and the library's words for it" "E: Webcam nicht gefunden oder angeschlossen!
E: zbar processor in _zbar_video_open(): invalid request: failed to connect to camera '/dev/video0'" "$(log_text)"
  import -window root "$out/no-camera.png"
  stop_program
fi

# The simulated webcam with an EAN-13 held in view.
export WINECAM_IMAGE=$samples/ean13.pgm WINECAM_LOG=$work/camera.log
ean="Barcode Read: EAN-13 4006381333931"
if start_program "$deploy" "$winecam"; then
  press_start
  wait_preview || { echo "FAILED: no preview"; failures=$((failures + 1)); }
  sleep 5
  import -window root "$out/scan.png"
  check "a held code is reported once" "$ean" "$(log_text)"
  press_q
  wait_no_preview 50 && check "q ends the scan" "" "$(preview)" || check "q ends the scan" "no preview" "a preview"
  sleep 1
  check "... and gives the camera back" "$(camera_opens)" "$(camera_closes)"
  check "... and the program goes on" "" "$(cat "$work/exit" 2>/dev/null)"
  # Single q presses, each in a scan of its own: none is lost.
  lost=0
  for i in $(seq 1 20); do
    press_start
    wait_preview || { lost=$((lost + 1)); continue; }
    sleep 0.5
    press_q
    wait_no_preview 50 || { lost=$((lost + 1)); echo "  q press $i was lost"; break; }
  done
  check "20 single q presses, lost" 0 "$lost"
  # A second press while a scan holds the camera (last: the failed scan's
  # processor, and its window, stay as they are).
  press_start
  wait_preview && sleep 3
  press_start
  sleep 6
  second=$(log_text)
  check "a second press while the camera is held" "E: " "${second:0:3}"
  check "... in two lines, ours and the library's words" 2 "$(printf '%s\n' "$second" | grep -c .)"
  reason=$(printf '%s\n' "$second" | sed -n 2p)
  check "... which are ZBar's" "E: zbar " "${reason:0:8}"
  echo "  (they read: $reason)"
  import -window root "$out/second-press.png"
  stop_program
fi

# QR codes, the text of two of them in UTF-8 (the library converts it with
# the project's iconv): one with a byte order mark, one with an ECI marker.
for name in qr utf8bom utf8eci; do
  export WINECAM_IMAGE=$samples/$name.pgm
  expected=$(sed -n "s/^$name  *\([^ ]*\)  *\(.*\)\$/Barcode Read: \1 \2/p" "$samples/samples.txt")
  if start_program "$deploy" "$winecam"; then
    press_start
    wait_preview && sleep 4
    shown=$(log_text)
    check "a $name code ($shown)" "$(shown_bytes "$expected")" "$(shown_bytes "$shown")"
    stop_program
  fi
done
export WINECAM_IMAGE=$samples/ean13.pgm

# Space, d, space in the preview: ZBar 0.23.92 as released writes the image
# that its window shows with the first image after the pause, and a pause
# leaves the window with none, so the whole program died there. With the
# fix (patches/zbar/03-dump-after-pause.patch) the scan goes on, the new
# image is written (zbar.<format>.zimg in the current folder), q ends the
# scan, and closing the main window ends the program with status 0.
dir=$(folder dump)
if start_program "$dir" "$winecam"; then
  press_start
  wait_preview && sleep 2
  preview_keys space d space
  sleep 3
  check "space, d, space: the program goes on" "" "$(cat "$work/exit" 2>/dev/null)"
  check "... without a crash" "" "$(grep -m1 'Unhandled' "$work/program.log" || true)"
  check "... and so does the scan" yes "$([ -n "$(preview)" ] && echo yes || echo no)"
  check "... and d wrote the image" 1 "$(find "$dir" -maxdepth 1 -name 'zbar.*.zimg' | wc -l)"
  check "... and no error was logged" "" "$(log_text | grep '^E: ' || true)"
  press_q
  wait_no_preview 50 && check "... q then ends the scan" "" "$(preview)" || check "... q then ends the scan" "no preview" "a preview"
  xdotool mousemove 777 139 click 1 # the main window's close box
  for _ in $(seq 1 150); do [ -s "$work/exit" ] && break; sleep 0.02; done
  check "... and closing the window ends the program with status 0" 0 "$(cat "$work/exit" 2>/dev/null || echo none)"
  stop_program
fi

# Closing the main window during a scan, 20 times: the program ends with
# status 0 within 2 s and gives the camera back.
slow=0 bad=0
for i in $(seq 1 20); do
  rm -f "$WINECAM_LOG"
  start_program "$deploy" "$winecam" || { bad=$((bad + 1)); continue; }
  sleep 0.5
  press_start
  wait_preview || { bad=$((bad + 1)); stop_program; continue; }
  sleep 1
  start=$(date +%s%N)
  xdotool mousemove 777 139 click 1 # the main window's close box
  for _ in $(seq 1 150); do [ -s "$work/exit" ] && break; sleep 0.02; done
  ms=$((($(date +%s%N) - start) / 1000000))
  code=$(cat "$work/exit" 2>/dev/null || echo none)
  echo "  close during a scan $i: exit status $code after $ms ms, camera opened $(camera_opens), closed $(camera_closes)"
  [ "$code" = 0 ] && [ "$(camera_opens)" = "$(camera_closes)" ] || bad=$((bad + 1))
  [ $ms -lt 2000 ] || slow=$((slow + 1))
  stop_program
done
check "closing the main window during a scan: failed ends" 0 "$bad"
check "... ends over 2 s" 0 "$slow"

# A camera unplugged during a scan: reads fail and the device is gone, but
# the library says nothing and shows its last picture. Windows tells a
# window of the program, which then ends the scan with its message.
export WINECAM_CONTROL=$work/camera-control
echo "image $samples/ean13.pgm" >"$WINECAM_CONTROL"
rm -f "$WINECAM_LOG"
if start_program "$deploy" "$winecam"; then
  press_start
  wait_preview && sleep 3
  echo gone >"$WINECAM_CONTROL"
  sleep 3
  echo "  camera unplugged, 3 s on: preview $( [ -n "$(preview)" ] && echo shown || echo gone), log: $(log_text | tr '\n' '|')"
  check "an unplugged camera alone leaves the scan running" "$ean" "$(log_text)"
  wine "$removed" disk >/dev/null 2>&1 || true
  sleep 1
  check "a removed disk leaves the scan running" "1" "$( [ -n "$(preview)" ] && echo 1 || echo 0)"
  check "the camera's removal is delivered" "1" "$(wine "$removed" camera 2>/dev/null | tr -d '\r')"
  wait_no_preview 30 && check "... and closes the preview" "" "$(preview)" || check "... and closes the preview" "no preview" "a preview"
  sleep 1
  check "... and tells the loss" "$ean"$'\n'"E: Webcam getrennt oder ausgefallen!" "$(log_text)"
  check "... and gives the camera back" "$(camera_opens)" "$(camera_closes)"
  check "... and the program goes on" "" "$(cat "$work/exit" 2>/dev/null)"
  import -window root "$out/camera-removed.png"
  stop_program
fi
unset WINECAM_CONTROL

# Without the Wine desktop, each window is an X window of its own: with a
# window manager, and with none, where Wine waits up to 2 s for a window
# manager that never confirms each hide of a shown window. The close comes
# as a window manager sends it (WM_DELETE_WINDOW).
close_bare() { # label limit-ms [gone: the camera unplugged first]
  local slow=0 bad=0 i code ms
  for i in 1 2 3; do
    rm -f "$WINECAM_LOG"
    echo "image $samples/ean13.pgm" >"$work/camera-control"
    start_program "$deploy" "$winecam" || { bad=$((bad + 1)); continue; }
    sleep 0.5
    xdotool mousemove --window "$(xdotool search --onlyvisible --name '^Test ZBar$' | head -1)" 40 22 click 1
    wait_preview || { bad=$((bad + 1)); stop_program; continue; }
    sleep 1
    [ "${3:-}" = gone ] && echo gone >"$work/camera-control" && sleep 1
    start=$(date +%s%N)
    "$closewindow" 'Test ZBar' >/dev/null 2>&1 || true
    for _ in $(seq 1 300); do [ -s "$work/exit" ] && break; sleep 0.02; done
    ms=$((($(date +%s%N) - start) / 1000000))
    code=$(cat "$work/exit" 2>/dev/null || echo none)
    echo "  close during a scan, $1, $i: exit status $code after $ms ms, camera opened $(camera_opens), closed $(camera_closes)"
    [ "$code" = 0 ] && [ "$(camera_opens)" = "$(camera_closes)" ] || bad=$((bad + 1))
    [ $ms -lt "$2" ] || slow=$((slow + 1))
    stop_program
  done
  check "closing the main window during a scan, $1: failed ends" 0 "$bad"
  check "... ends over $2 ms" 0 "$slow"
}
wineserver -k 2>/dev/null || true
export WINEPREFIX=$out/wineprefix-bare
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1 || true; wineserver --wait; }
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
export WINECAM_CONTROL=$work/camera-control
close_bare "with a window manager" 1000
# The library's wait for a frame that never comes must not outlast the end.
close_bare "with a window manager, the camera unplugged" 1000 gone
kill $wm 2>/dev/null || true
wait $wm 2>/dev/null || true
sleep 0.5
close_bare "with no window manager" 2500
unset WINECAM_IMAGE WINECAM_LOG WINECAM_CONTROL

[ $failures -eq 0 ] || { echo "$failures check(s) failed under Wine"; exit 1; }
echo "All checks of the program under Wine passed."
