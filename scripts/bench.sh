#!/usr/bin/env bash
# Builds and runs every benchmark of docs/performance.md and prints the
# tables: the binding, one report, a long scan (Google Benchmark), then the
# end-to-end runs against zbarcam and start and idle (under Xvfb).
#
#   scripts/bench.sh [--short] [--build DIR] [--out DIR]
#
# --short  each benchmark once, quickly (CI: keeps them from rotting; it
#          asserts nothing about speed and takes a few minutes, most of it
#          building the fixed libzbar of item 7).
# --build  build folder (default build-bench); --out  where the JSON figures
#          go (default DIR/bench-results).
# Needs, beyond the program's build: libbenchmark-dev, libzbar0,
# zbar-tools (zbarcam, the peer), libx11-dev, xvfb, xdotool, qrencode, zint and
# netpbm (the codes shown), what bench/zbar-patched.sh installs to build
# libzbar from Debian's source (libv4l-dev, autoconf, ...), dbus, at-spi2-core and python3-pyatspi (the
# button is found on the accessibility bus); for the runs under Wine also
# libxdamage-dev and what scripts/test-windows.sh installs (MinGW-w64,
# wine32, gcc-multilib for the 32-bit webcam for Wine; the Windows build
# is cached in ~/.cache/testzbar).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
short=0
build=$root/build-bench
out=
while [ $# -gt 0 ]; do
  case $1 in
    --short) short=1 ;;
    --build) build=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "usage: $0 [--short] [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
out=${out:-$build/bench-results}
mkdir -p "$out"

echo "== build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DTESTZBAR_BUILD_BENCH=ON >"$out/cmake.log" 2>&1 ||
  { cat "$out/cmake.log"; exit 1; }
cmake --build "$build" --target bench_binding bench_report reportclock heapclock mapwait damagewait testzbar fakecam \
  closewindow >"$out/build.log" 2>&1 ||
  { tail -50 "$out/build.log"; exit 1; }

echo "== machine"
{
  grep -m1 'model name' /proc/cpuinfo || true
  echo "cores: $(nproc), memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
  echo "kernel: $(uname -r), $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "libzbar0 $(dpkg-query -W -f '${Version}' libzbar0 2>/dev/null || echo '?'), Qt $(dpkg-query -W -f '${Version}' libqt6widgets6 2>/dev/null || echo '?')"
} | tee "$out/machine.txt"

if [ $short = 1 ]; then
  binding_args=(--benchmark_min_time=0.01 --benchmark_repetitions=2)
  report_args=(--short)
  e2e_args=(--short)
else
  binding_args=(--benchmark_repetitions=10)
  report_args=(--benchmark_repetitions=3)
  e2e_args=()
fi

echo "== 1. the binding"
"$build/bench/bench_binding" "${binding_args[@]}" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/binding.json" --benchmark_out_format=json >"$out/binding.txt" 2>&1 ||
  { cat "$out/binding.txt"; exit 1; }

echo "== 2, 3. one report, a long scan"
# The long scan builds its logs once; its repetitions are not interleaved.
QT_QPA_PLATFORM=offscreen "$build/bench/bench_report" "${report_args[@]}" \
  --benchmark_out="$out/report.json" --benchmark_out_format=json >"$out/report.txt" 2>&1 ||
  { cat "$out/report.txt"; exit 1; }
python3 "$root/bench/summary.py" "$out/binding.json" "$out/report.json"

echo "== 4, 5. end to end against zbarcam, start and idle"
# The script starts its own Xvfb and accessibility bus, as the tests do.
dbus-run-session -- /usr/bin/python3 "$root/bench/versus_zbarcam.py" --build "$build" --out "$out/versus_zbarcam.json" "${e2e_args[@]}" \
  2> >(grep -v 'Failed to set fd limit' >&2)

echo "== 7. a scan left running: memory, on the system's libzbar0 and with the fix of its recycled symbols"
patched=$("$root/bench/zbar-patched.sh" "$build/zbar-patched" 2>"$out/zbar-patched.log") ||
  { tail -30 "$out/zbar-patched.log"; exit 1; }
growth_args=()
[ $short = 1 ] && growth_args=(--short)
dbus-run-session -- /usr/bin/python3 "$root/bench/scan_growth.py" --build "$build" --patched "$patched" \
  --out "$out/scan_growth.json" "${growth_args[@]}" 2> >(grep -v 'Failed to set fd limit' >&2)

echo "== 4, 5 under Wine: the Windows program beside zbarcam.exe"
# zbarcam.exe comes from the same ZBar build as libzbar-0.dll; both run from
# one copy of the deployed folder, with a bare Qt window as the floor.
# barewindow.exe and clipboard-text.exe are targets of the Windows build
# (--bench); the webcam for Wine, a 32-bit library, one of the build above
# (it needs gcc-multilib, as the runs under Wine need wine32).
cmake --build "$build" --target winecam >>"$out/build.log" 2>&1 || { tail -20 "$out/build.log"; exit 1; }
"$root/scripts/build-windows.sh" --bench >"$out/windows-build.log" 2>&1 || { tail -30 "$out/windows-build.log"; exit 1; }
zbar=$("$root/scripts/windows/build-zbar.sh" | tail -1)
windows=$root/build/windows-i686
folder=$build/wine-bench/folder
rm -rf "$folder"
mkdir -p "$(dirname "$folder")"
cp -r "$windows/deploy" "$folder"
cp "$zbar/bin/zbarcam.exe" "$folder/"
# Stripped, as the program beside it is.
cp "$windows/build/bench/barewindow.exe" "$folder/"
i686-w64-mingw32-strip "$folder/barewindow.exe"
python3 "$root/bench/wine_versus_zbarcam.py" --folder "$folder" --winecam "$build/tools/winecam/libwinecam.so" \
  --mapwait "$build/bench/mapwait" --damagewait "$build/bench/damagewait" \
  --clipboard "$windows/build/tools/clipboard-text/clipboard-text.exe" --out "$out/wine_versus_zbarcam.json" \
  "${e2e_args[@]}"
echo "== figures in $out"
