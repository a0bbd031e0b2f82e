# Makes the Wine prefix in $WINEPREFIX once, on $DISPLAY, with every program
# in a Wine desktop, as on Windows: it draws frames with close boxes and
# keeps the keyboard focus; without one, every window that goes away makes
# Wine wait 2 s for a window manager, and wine returns the program's own
# exit status only there.
# shellcheck shell=bash
testzbar_wine_desktop() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  wineboot --init >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver --wait
}
