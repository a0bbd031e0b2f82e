#!/usr/bin/env python3
"""Compares Test ZBar with zbarcam end to end on the simulated webcam.

Runs inside a D-Bus session (scripts/bench.sh starts one) and drives the
desktop with tests/support/desktop.py, as the end-to-end tests do: its own
Xvfb and accessibility bus; "Start ZBar" is found on the bus and clicked.
Two parts, run one after the other:

latency  The same scene of distinct QR codes, played at 30 frames a second,
         is shown to each program in turn, several times. For each code:
         the time from the first frame that carries it (logged by the
         simulated webcam when it hands the frame out) to the program's
         report: our log line (noted by the preloaded reportclock), or
         zbarcam's line read from its standard output. Also the processor
         time each program spends per second of scanning.
startidle  Time from process start to the main window being mapped,
         resident memory after start, and processor time per minute with no
         scan running and with a scan paused (space in the preview window);
         zbarcam's start to its preview window and its paused cost beside.

Prints a table and writes the figures as JSON. Asserts nothing about speed:
it fails only when a run does not work (no window, no report, ...).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import (ACCESSIBILITY_ENV, MAIN_TITLE, PREVIEW_TITLE, CameraLog, click,  # noqa: E402
                     cpu_seconds, plain_env, rss_kib, start_display, xdotool)
from testzbar_window import Window  # noqa: E402

FPS = 30


class BenchError(RuntimeError):
    pass


# ---- small helpers --------------------------------------------------------

def rss_mib(pid):
    return rss_kib(pid) / 1024.0


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p * (len(v) - 1))))]


class MapWatch:
    """Runs mapwait: the moment a window of the title is mapped."""

    def __init__(self, tool, title, timeout=15):
        self.proc = subprocess.Popen([tool, title, str(timeout)], stdout=subprocess.PIPE, text=True,
                                     env=plain_env())
        if self.proc.stdout.readline().strip() != "ready":
            raise BenchError("mapwait did not start")

    def result(self):
        """(monotonic time of the map, window id)."""
        out, _ = self.proc.communicate(timeout=30)
        if self.proc.returncode != 0 or not out.strip():
            raise BenchError("window not mapped")
        when, window = out.split()
        return float(when), int(window, 16)


def stop(proc, timeout=5):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- the scene ------------------------------------------------------------

def make_codes(folder, count):
    """Distinct QR codes as greymaps; returns [(file name, data)]."""
    codes = []
    for i in range(count):
        data = "TESTZBAR-BENCH-%02d" % (i + 1)
        png = os.path.join(folder, "c%02d.png" % i)
        pgm = "c%02d.pgm" % i
        subprocess.run(["qrencode", "-t", "PNG", "-s", "6", "-m", "4", "-o", png, data], check=True)
        with open(os.path.join(folder, pgm), "wb") as out:
            p1 = subprocess.Popen(["pngtopnm", png], stdout=subprocess.PIPE)
            subprocess.run(["ppmtopgm"], stdin=p1.stdout, stdout=out, check=True)
            p1.stdout.close()
            if p1.wait() != 0:
                raise BenchError("pngtopnm failed")
        codes.append((pgm, data))
    return codes


def write_scene(folder, codes, lead=1.0, shown=0.5, gap=0.5):
    """White, then each code for `shown` seconds with white between.
    Returns the scene file, its length and when each code comes into view
    (seconds after the camera opens)."""
    lines = ["0 -"]
    t = lead
    in_view = {}
    for pgm, data in codes:
        lines.append("%.3f %s" % (t, pgm))
        lines.append("%.3f -" % (t + shown))
        in_view[data] = t
        t += shown + gap
    path = os.path.join(folder, "scene.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, t, in_view


def first_frames(fakecam_log, codes):
    """Monotonic time of the first frame carrying each code's picture."""
    by_file = {pgm: data for pgm, data in codes}
    first = {}
    for frame in CameraLog(fakecam_log).all("frame"):
        image = frame.rest.split()[-1].split("=", 1)[1]
        data = by_file.get(os.path.basename(image))
        if data and data not in first:
            first[data] = frame.monotonic
    return first


# ---- the programs ---------------------------------------------------------

class Tools:
    def __init__(self, build):
        self.testzbar = os.path.join(build, "app", "testzbar")
        self.fakecam = os.path.join(build, "tools", "fakecam", "libfakecam.so")
        self.reportclock = os.path.join(build, "bench", "libreportclock.so")
        self.mapwait = os.path.join(build, "bench", "mapwait")
        self.zbarcam = shutil.which("zbarcam")
        for path in (self.testzbar, self.fakecam, self.reportclock, self.mapwait):
            if not os.path.exists(path):
                raise BenchError("missing %s (build the bench targets first)" % path)
        if not self.zbarcam:
            raise BenchError("zbarcam not found (Debian's zbar-tools)")


def camera_env(fakecam, scene, log, extra_preload=None, accessible=True):
    """The program's environment; `accessible` puts its widgets on the
    accessibility bus, which only the runs that press "Start ZBar" need."""
    env = dict(os.environ)
    if not accessible:
        for name in ACCESSIBILITY_ENV:
            env.pop(name, None)
    env["LD_PRELOAD"] = fakecam + (":" + extra_preload if extra_preload else "")
    env["FAKECAM_SCENE"] = scene
    env["FAKECAM_FPS"] = str(FPS)
    env["FAKECAM_LOG"] = log
    env.pop("QT_QPA_PLATFORM", None)
    return env


def start_ours(tools, env, work):
    """Starts the program; returns (process, start seconds, main window)."""
    watch = MapWatch(tools.mapwait, MAIN_TITLE)
    t0 = time.monotonic()
    proc = subprocess.Popen([tools.testzbar], env=env, cwd=work, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        mapped, window = watch.result()
    except Exception:
        stop(proc)
        raise
    return proc, mapped - t0, window


def press_start(tools, proc, window):
    """Clicks "Start ZBar"; returns the preview window and when it mapped."""
    button = Window(proc.pid).button
    watch = MapWatch(tools.mapwait, PREVIEW_TITLE)
    click(window, button)
    mapped, preview = watch.result()
    return preview, mapped


def start_zbarcam(tools, env, work, on_line=None):
    """Starts zbarcam; returns (process, start seconds, preview window)."""
    watch = MapWatch(tools.mapwait, PREVIEW_TITLE)
    t0 = time.monotonic()
    proc = subprocess.Popen([tools.zbarcam], env=env, cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)

    def read():
        # One thread that does nothing but stamp each line as it arrives.
        for raw in proc.stdout:
            stamp = time.monotonic()
            if on_line:
                on_line(stamp, raw.decode("utf-8", "replace").rstrip("\n"))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        mapped, window = watch.result()
    except Exception:
        stop(proc)
        raise
    proc.reader = reader
    return proc, mapped - t0, window


# ---- 4: latency and processor time while scanning -------------------------

def run_latency_ours(tools, work, scene, codes, index):
    length, in_view = scene[1], scene[2]
    cam_log = os.path.join(work, "cam-ours-%d.log" % index)
    clock_log = os.path.join(work, "clock-ours-%d.log" % index)
    env = camera_env(tools.fakecam, scene[0], cam_log, tools.reportclock)
    env["REPORTCLOCK_LOG"] = clock_log
    proc, _, window = start_ours(tools, env, work)
    try:
        press_start(tools, proc, window)
        opened = camera_opened(cam_log)
        cpu = measure_scan_cpu(proc.pid, opened, length)
    finally:
        stop(proc)
    frames = first_frames(cam_log, codes)
    reports = {}
    if os.path.exists(clock_log):
        with open(clock_log) as f:
            for line in f:
                stamp, text = line.rstrip("\n").split(" ", 1)
                prefix = "Barcode Read: QR-Code "
                if text.startswith(prefix):
                    reports.setdefault(text[len(prefix):], float(stamp))
    return latencies(frames, reports, codes, "Test ZBar"), in_view_latencies(opened, in_view, reports), cpu


def run_latency_zbarcam(tools, work, scene, codes, index):
    length, in_view = scene[1], scene[2]
    cam_log = os.path.join(work, "cam-zbarcam-%d.log" % index)
    env = camera_env(tools.fakecam, scene[0], cam_log)
    reports = {}

    def on_line(stamp, text):
        if text.startswith("QR-Code:"):
            reports.setdefault(text[len("QR-Code:"):], stamp)

    proc, _, _ = start_zbarcam(tools, env, work, on_line)
    try:
        opened = camera_opened(cam_log)
        cpu = measure_scan_cpu(proc.pid, opened, length)
    finally:
        stop(proc)
        proc.reader.join(5)
    frames = first_frames(cam_log, codes)
    return latencies(frames, reports, codes, "zbarcam"), in_view_latencies(opened, in_view, reports), cpu


def camera_opened(cam_log):
    """Waits until the scan streams; returns when it opened the camera (the
    last open: the program tries the camera with an open of its own first)."""
    camera = CameraLog(cam_log)
    camera.wait("streamon", timeout=10)
    return camera.all("open")[-1].monotonic


def measure_scan_cpu(pid, opened, length):
    """Processor seconds per second from 0.5 s after the camera opened to
    the end of the scene, and a little after for the last report."""
    begin_at = opened + 0.5
    end_at = opened + length
    time.sleep(max(0.0, begin_at - time.monotonic()))
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(max(0.0, end_at - time.monotonic()))
    c1, t1 = cpu_seconds(pid), time.monotonic()
    time.sleep(0.3)
    return (c1 - c0) / (t1 - t0)


def latencies(frames, reports, codes, who):
    out = []
    for _, data in codes:
        if data not in frames:
            raise BenchError("%s: the camera never showed %s" % (who, data))
        if data not in reports:
            raise BenchError("%s: no report of %s" % (who, data))
        out.append((reports[data] - frames[data]) * 1000.0)
    return out


def in_view_latencies(opened, in_view, reports):
    """From the code coming into view to the report: adds the wait for the
    next frame that the program takes from the camera."""
    return [(reports[data] - (opened + t)) * 1000.0 for data, t in in_view.items()]


def bench_latency(tools, work, runs, count):
    codes = make_codes(work, count)
    path, length, in_view = write_scene(work, codes)
    scene = (path, length + 0.3, in_view)
    result = {who: {"latency_ms": [], "in_view_ms": [], "cpu_per_s": []} for who in ("ours", "zbarcam")}
    for i in range(runs):
        for who, run in (("ours", run_latency_ours), ("zbarcam", run_latency_zbarcam)):
            lat, seen, cpu = run(tools, work, scene, codes, i)
            result[who]["latency_ms"] += lat
            result[who]["in_view_ms"] += seen
            result[who]["cpu_per_s"].append(cpu)
            print("  run %d %-8s latency median %.2f ms, max %.2f ms; processor %.3f s/s"
                  % (i + 1, who, median(lat), max(lat), cpu), flush=True)
    return result


# ---- 5: start and idle ----------------------------------------------------

def idle_cpu_per_minute(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    return (c1 - c0) / (t1 - t0) * 60.0


def pause(preview, cam_log, tries=4):
    """Presses space in the preview until the camera stream stops; returns
    the presses it took. Our scan loop waits in 100 ms slices, and the
    library drops some key presses that arrive around a slice's end, so a
    press may have to be repeated, as a user would."""
    for press in range(1, tries + 1):
        xdotool("key", "--window", preview, "space")
        try:
            CameraLog(cam_log).wait("streamoff", timeout=1.5)
            return press
        except AssertionError:
            pass
    raise BenchError("space did not pause the scan after %d presses" % tries)


def check_still_paused(pid, cam_log, threads, who):
    """A paused scan keeps its threads and its camera open: a figure taken
    after the scan ended would be the idle one."""
    camera = CameraLog(cam_log)
    # Every handle closed (the program's own try of the camera is one).
    closed = camera.count("close") >= camera.count("open")
    now = len(os.listdir("/proc/%d/task" % pid))
    if closed or now != threads:
        raise BenchError("%s: the scan ended instead of pausing (threads %d then %d, camera %s)"
                         % (who, threads, now, "closed" if closed else "open"))


def bench_start_idle(tools, work, starts, idle_seconds):
    blank = os.path.join(work, "blank-scene.txt")
    with open(blank, "w") as f:
        f.write("0 -\n")
    out = {"ours": {"start_ms": [], "rss_mib": []}, "zbarcam": {"start_ms": [], "rss_mib": []}}
    for i in range(starts):
        env = camera_env(tools.fakecam, blank, os.path.join(work, "cam-start-%d.log" % i), accessible=False)
        proc, secs, _ = start_ours(tools, env, work)
        time.sleep(1.0)
        out["ours"]["start_ms"].append(secs * 1000)
        out["ours"]["rss_mib"].append(rss_mib(proc.pid))
        stop(proc)
        proc, secs, _ = start_zbarcam(tools, env, work)
        time.sleep(1.0)
        out["zbarcam"]["start_ms"].append(secs * 1000)
        out["zbarcam"]["rss_mib"].append(rss_mib(proc.pid))
        stop(proc)
        proc.reader.join(5)

    # Idle, then a paused scan, in one run of the program.
    env = camera_env(tools.fakecam, blank, os.path.join(work, "cam-idle.log"))
    proc, _, window = start_ours(tools, env, work)
    try:
        time.sleep(1.0)
        out["ours"]["idle_cpu_s_per_min"] = idle_cpu_per_minute(proc.pid, idle_seconds)
        preview, _ = press_start(tools, proc, window)
        time.sleep(1.0)
        out["ours"]["scan_cpu_s_per_min"] = idle_cpu_per_minute(proc.pid, min(idle_seconds, 5))
        scanning_threads = len(os.listdir("/proc/%d/task" % proc.pid))
        cam_log = os.path.join(work, "cam-idle.log")
        out["ours"]["space_presses"] = pause(preview, cam_log)
        time.sleep(0.5)
        out["ours"]["paused_cpu_s_per_min"] = idle_cpu_per_minute(proc.pid, idle_seconds)
        check_still_paused(proc.pid, cam_log, scanning_threads, "Test ZBar")
        out["ours"]["rss_mib_after_scan"] = rss_mib(proc.pid)
    finally:
        stop(proc)

    cam_log = os.path.join(work, "cam-idle-zbarcam.log")
    env = camera_env(tools.fakecam, blank, cam_log)
    proc, _, preview = start_zbarcam(tools, env, work)
    try:
        time.sleep(1.0)
        out["zbarcam"]["scan_cpu_s_per_min"] = idle_cpu_per_minute(proc.pid, min(idle_seconds, 5))
        scanning_threads = len(os.listdir("/proc/%d/task" % proc.pid))
        out["zbarcam"]["space_presses"] = pause(preview, cam_log)
        time.sleep(0.5)
        out["zbarcam"]["paused_cpu_s_per_min"] = idle_cpu_per_minute(proc.pid, idle_seconds)
        check_still_paused(proc.pid, cam_log, scanning_threads, "zbarcam")
    finally:
        stop(proc)
        proc.reader.join(5)
    return out


# ---- table ----------------------------------------------------------------

def print_tables(lat, idle):
    ours, peer = lat["ours"], lat["zbarcam"]
    print()
    print("End to end, %d fps, %d runs each, %d reports each" % (FPS, len(ours["cpu_per_s"]), len(ours["latency_ms"])))
    print("%-38s %12s %12s %10s" % ("figure", "Test ZBar", "zbarcam", "ours-peer"))
    rows = [
        ("latency median (ms)", median(ours["latency_ms"]), median(peer["latency_ms"])),
        ("latency 90th percentile (ms)", percentile(ours["latency_ms"], 0.9), percentile(peer["latency_ms"], 0.9)),
        ("latency max (ms)", max(ours["latency_ms"]), max(peer["latency_ms"])),
        ("code in view to report, median (ms)", median(ours["in_view_ms"]), median(peer["in_view_ms"])),
        ("code in view to report, 90th pct (ms)", percentile(ours["in_view_ms"], 0.9),
         percentile(peer["in_view_ms"], 0.9)),
    ]
    for name, a, b in rows:
        print("%-38s %12.2f %12.2f %+10.2f" % (name, a, b, a - b))
    a, b = median(ours["cpu_per_s"]), median(peer["cpu_per_s"])
    print("%-38s %12.3f %12.3f %9.2fx" % ("processor s per s of scanning", a, b, a / b if b else float("nan")))
    print()
    o, z = idle["ours"], idle["zbarcam"]
    print("Start and idle (%d starts each)" % len(o["start_ms"]))
    print("%-34s %12s %12s %10s" % ("figure", "Test ZBar", "zbarcam", "ratio"))

    def row(name, a, b, fmt="%12.1f"):
        ratio = "%9.2fx" % (a / b) if b else "%10s" % "-"
        print(("%-34s " + fmt + " %12s %s") % (name, a, (fmt % b).strip() if b is not None else "-", ratio))

    row("start to window mapped (ms)", median(o["start_ms"]), median(z["start_ms"]))
    row("resident memory after start (MiB)", median(o["rss_mib"]), median(z["rss_mib"]))
    print("%-34s %12.4f %12s" % ("processor s/min, no scan", o["idle_cpu_s_per_min"], "-"))
    row("processor s/min, scan paused", o["paused_cpu_s_per_min"], z["paused_cpu_s_per_min"], "%12.4f")
    row("processor s/min, scanning blank", o["scan_cpu_s_per_min"], z["scan_cpu_s_per_min"], "%12.3f")
    print("%-34s %12d %12d" % ("presses of space to pause", o["space_presses"], z["space_presses"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder with the bench targets")
    ap.add_argument("--short", action="store_true", help="one quick run of each part (CI)")
    ap.add_argument("--out", help="write the figures here as JSON")
    args = ap.parse_args()
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("versus_zbarcam.py: no D-Bus session; run it inside dbus-run-session (scripts/bench.sh does)")
    start_display()
    tools = Tools(os.path.abspath(args.build))
    runs, count, starts, idle_seconds = (1, 3, 1, 2.0) if args.short else (5, 10, 5, 60.0)
    work = tempfile.mkdtemp(prefix="testzbar-bench-")
    try:
        print("End to end against zbarcam (%d runs of %d codes each)" % (runs, count), flush=True)
        lat = bench_latency(tools, work, runs, count)
        print("Start and idle (%d starts, %.0f s idle windows)" % (starts, idle_seconds), flush=True)
        idle = bench_start_idle(tools, work, starts, idle_seconds)
    except (BenchError, AssertionError) as e:
        print("versus_zbarcam.py: %s (files kept in %s)" % (e, work), file=sys.stderr)
        return 1
    print_tables(lat, idle)
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"fps": FPS, "latency": lat, "start_idle": idle}, f, indent=1)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
