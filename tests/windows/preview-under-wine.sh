#!/usr/bin/env bash
# Where the deployed program's preview opens under Wine on a 1280x1024
# display, on the simulated webcam (tools/winecam): in a Wine desktop,
# without one and no window manager, and with a window manager (openbox).
# Windows puts a new window near the top left, over the main window; the
# program moves the preview beside the main window (no overlap, wholly on
# the screen, next to it) and gives it the program's icon (as Wine hands
# it to X: _NET_WM_ICON, compared with the main window's). Screenshots go
# to the output folder.
# usage: preview-under-wine.sh DEPLOY WINECAM-SO SAMPLES OUTPUT
set -euo pipefail
mkdir -p "$4"
deploy=$(realpath "$1") winecam=$(realpath "$2") samples=$(realpath "$3") out=$(realpath "$4")
export WINEPREFIX=$out/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINECAM_IMAGE=$samples/qr.pgm WINECAM_LOG=$out/camera.log
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
wm=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  kill $xvfb 2>/dev/null || true
}
trap cleanup EXIT
sleep 1
[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1 || true; wineserver --wait; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
wait_window() { # title tenths
  local id
  for _ in $(seq 1 "$2"); do id=$(window "$1"); [ -n "$id" ] && { echo "$id"; return 0; }; sleep 0.1; done
  return 1
}
geometry() { # id -> "x y width height" on the screen (inside Wine's desktop too)
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width/ { w = $NF } /^ *Height/ { h = $NF } END { print x, y, w, h }'
}
# The mean difference of two _NET_WM_ICON images of 32x32, per channel
# (0-255); 999 where one has none.
icon_difference() {
  python3 - "$1" "$2" <<'PY'
import subprocess, sys
def icon(window):
    out = subprocess.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"],
                         capture_output=True, text=True).stdout
    if "=" not in out:
        return None
    words = [int(w) for w in out.split("=", 1)[1].replace(",", " ").split()]
    while words:
        w, h = words[0], words[1]
        if (w, h) == (32, 32):
            return words[2:2 + w * h]
        words = words[2 + w * h:]
a, b = icon(sys.argv[1]), icon(sys.argv[2])
if not a or not b or len(a) != len(b):
    print(999)
else:
    print(round(sum(abs(((x >> s) & 255) - ((y >> s) & 255)) for x, y in zip(a, b) for s in (0, 8, 16, 24))
                / (len(a) * 4), 1))
PY
}

# One scan in this mode; the preview's place against the main window.
scan() { # label [explorer desktop size]
  local label=$1 main preview m p
  if [ -n "${2:-}" ]; then
    (cd "$deploy" && LD_PRELOAD=$winecam wine explorer /desktop=testzbar,"$2" testzbar.exe >"$out/program.log" 2>&1) &
  else
    (cd "$deploy" && LD_PRELOAD=$winecam wine testzbar.exe >"$out/program.log" 2>&1) &
  fi
  main=$(wait_window '^Test ZBar$' 300) || { fail "$label: no main window"; return; }
  sleep 1
  # "Start ZBar", at 15,10 in the client area, below the frame that Wine
  # draws where no window manager does (320x240: the client area alone).
  read -r -a m <<<"$(geometry "$main")"
  local side=$(((m[2] - 320) / 2))
  xdotool mousemove $((m[0] + side + 60)) $((m[1] + m[3] - 240 - side + 25)) click 1
  preview=$(wait_window '^ZBar$' 200) || { fail "$label: no preview"; wineserver -k; return; }
  sleep 3
  import -window root "$out/preview-$label.png"
  read -r -a m <<<"$(geometry "$main")"
  read -r -a p <<<"$(geometry "$preview")"
  echo "  $label: main window ${m[*]}, preview ${p[*]}"
  local dx dy
  dx=$(( p[0] >= m[0] + m[2] ? p[0] - m[0] - m[2] : (m[0] >= p[0] + p[2] ? m[0] - p[0] - p[2] : -1) ))
  dy=$(( p[1] >= m[1] + m[3] ? p[1] - m[1] - m[3] : (m[1] >= p[1] + p[3] ? m[1] - p[1] - p[3] : -1) ))
  # Apart along one axis (the other may overlap), by no more than the
  # frames between them.
  if [ $dx -lt 0 ] && [ $dy -lt 0 ]; then
    fail "$label: the preview covers the main window"
  elif [ $dx -gt 40 ] || [ $dy -gt 40 ]; then
    fail "$label: the preview is not beside the main window (${dx}, ${dy} pixels away)"
  fi
  [ "${p[0]}" -ge 0 ] && [ "${p[1]}" -ge 0 ] && [ $((p[0] + p[2])) -le 1280 ] && [ $((p[1] + p[3])) -le 1024 ] ||
    fail "$label: the preview is not wholly on the screen"
  if [ -z "${2:-}" ]; then
    local difference
    difference=$(icon_difference "$preview" "$main")
    echo "  $label: the preview's icon differs from the main window's by $difference per channel"
    awk -v d="$difference" 'BEGIN { exit !(d < 8) }' || fail "$label: the preview lacks the program's icon"
  fi
  wineserver -k 2>/dev/null || true
  sleep 0.5
}

scan desktop 1280x1024
scan no-window-manager
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
scan window-manager

[ $failures -eq 0 ] || { echo "$failures check(s) of the preview's place failed under Wine"; exit 1; }
echo "The preview stands beside the main window under Wine."
