#!/usr/bin/env bash
# The program started where no display can be opened: one line that says
# so, status 1, no signal (and so no core); an explicit offscreen platform
# still starts. Usage: start-without-display.sh <testzbar>
set -uo pipefail
exe=$1
ulimit -c 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# name | environment changes | the one line expected on stderr
cases=(
  "nothing set|-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM|testzbar: no display could be opened (DISPLAY and WAYLAND_DISPLAY are not set)"
  "an X display that is not there|-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:64999|testzbar: no display could be opened (DISPLAY=:64999, WAYLAND_DISPLAY not set)"
  "a Wayland display that is not there|-u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=testzbar-none|testzbar: no display could be opened (DISPLAY not set, WAYLAND_DISPLAY=testzbar-none)"
  "xcb chosen by the user|-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb|testzbar: no display could be opened with QT_QPA_PLATFORM=xcb (DISPLAY and WAYLAND_DISPLAY are not set)"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name changes expected <<<"$c"
  # shellcheck disable=SC2086 # the changes are words for env
  timeout 30 env $changes XDG_RUNTIME_DIR="$work" "$exe" >"$work/out" 2>"$work/err"
  rc=$?
  if [ "$rc" -ne 1 ] || [ "$(cat "$work/err")" != "$expected" ]; then
    echo "FAIL $name: status $rc (want 1), stderr:"
    sed 's/^/  | /' "$work/err"
    echo "  want: $expected"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done

# A platform with no display at all still starts: still running after 2 s.
timeout 2 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$exe" \
  >"$work/out" 2>"$work/err"
rc=$?
if [ "$rc" -ne 124 ]; then
  echo "FAIL offscreen: ended with status $rc instead of running; stderr:"
  sed 's/^/  | /' "$work/err"
  failures=$((failures + 1))
else
  echo "ok   offscreen starts"
fi
exit $((failures > 0))
