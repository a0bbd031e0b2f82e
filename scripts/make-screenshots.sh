#!/usr/bin/env bash
# Makes the README's pictures from the program as it is: builds the default
# preset, then drives the program on the simulated webcam under a private
# Xvfb (tests/e2e/demo_scan.py: a scan of three codes and ZBar's preview;
# tests/e2e/readme_screenshots.py: a press without a camera, and four
# codes made to mislead) and writes the pictures where the README shows
# them. Run it whenever what they show changes, and look at them.
# The Windows picture (docs/images/windows-wine-scan.png) comes from
# tests/windows/program-under-wine.sh.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$TESTZBAR_ROOT"

testzbar_install "${TESTZBAR_RUN_PACKAGES[@]}" "${TESTZBAR_FAKECAM_PACKAGES[@]}" libgtest-dev
testzbar_build default
build=$TESTZBAR_ROOT/build/default
shots=$(mktemp -d "${TMPDIR:-/tmp}/testzbar-screenshots.XXXXXX")
trap 'rm -rf "$shots"' EXIT
export PYTHONPATH=$TESTZBAR_ROOT/tests/support:$TESTZBAR_ROOT/tests/e2e
export TESTZBAR_EXE=$build/app/testzbar FAKECAM_LIB=$build/tools/fakecam/libfakecam.so
export FAKECAM_SAMPLES=$build/tools/fakecam/samples CLOSEWINDOW=$build/tools/closewindow/closewindow
dbus-run-session -- /usr/bin/python3 tests/e2e/demo_scan.py "$shots" >/dev/null
dbus-run-session -- /usr/bin/python3 tests/e2e/readme_screenshots.py "$shots"

# Without the time stamps that ImageMagick writes, so that the same picture
# gives the same bytes.
place() { # name in $shots, destination
  convert "$shots/$1" -strip -define png:exclude-chunks=date,time "$2"
  echo "$2"
}
place main-window.png tools/fakecam/screenshots/main-window.png
place preview.png tools/fakecam/screenshots/preview.png
place main-window-no-camera.png docs/images/main-window-no-camera.png
place main-window-hostile-codes.png docs/images/main-window-hostile-codes.png
