#!/usr/bin/env python3
"""Test ZBar for Windows beside zbarcam.exe, both under Wine on the
simulated webcam for Wine (tools/winecam), in one run.

zbarcam.exe is built from ZBar's own source with the same libzbar-0.dll
(scripts/windows/build-zbar.sh) and drives the same processor; both run
from one copy of the deployed folder, on a private Xvfb display with no
window manager and no Wine desktop (each window is an X window of its own),
in a private Wine prefix whose server stays up through the run.

latency  The harness shows distinct QR codes one after another through the
         camera's control file (0.5 s each, 0.5 s of white between), at
         30 frames a second. For each code: from the first frame that
         carries it (logged by the camera when it hands the frame out) to
         the report, as in bench/versus_zbarcam.py on Linux: ours when the
         line is in the log (the return of QPlainTextEdit::appendPlainText,
         which Wine's trace of calls into native DLLs writes to standard
         error: WINEDEBUG=+snoop with SnoopInclude set to that one function
         in the private prefix; the program is unchanged), the log checked
         afterwards through the clipboard; zbarcam's when its line is on
         its standard output. Both lines are read by a thread that only
         stamps them. Beside it: for ours, to the first drawing of the main
         window's status bar after that frame (bench/damagewait, X DAMAGE);
         for both, to the first drawing of the preview after it (the
         library draws each frame once it has been decoded and its handler
         has returned).
         Also the processor time of the program's process per second of
         scanning.
start    From just before the process starts to the X server's MapNotify
         of its window (bench/mapwait): "Test ZBar", zbarcam's preview
         "ZBar" (which comes after the camera has opened), and a bare Qt
         Widgets window ("Bare Qt", bench/barewindow.cpp) as the toolkit's
         floor; resident memory 1 s after.

Asserts nothing about speed; fails only when a run does not work.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from bench_common import BenchError, median, percentile

FPS = 30
MAIN_TITLE = "Test ZBar"
PREVIEW_TITLE = "ZBar"
BARE_TITLE = "Bare Qt"
STATUS_STRIP = 24  # pixels at the bottom of the main window: the status bar
# Wine's trace of calls into native DLLs (+snoop, 32-bit only) writes a line
# to standard error for each call of these and each return: when the append
# returns, the report is in the log; the first call in both programs' data
# handlers is to the library's zbar_image_first_symbol.
APPEND = "Qt6Widgets._ZN14QPlainTextEdit15appendPlainTextERK7QString"
HANDLER = "libzbar-0.zbar_image_first_symbol"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Wine:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.display = ":%d" % (600 + os.getpid() % 300)
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        self.control = os.path.join(work, "camera-control")
        self.env = dict(os.environ)
        self.env.update({"DISPLAY": self.display, "WINEPREFIX": os.path.join(work, "prefix"), "WINEARCH": "win32",
                         "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                         "WINECAM_CONTROL": self.control, "WINECAM_FPS": str(FPS)})
        for name in ("WAYLAND_DISPLAY", "LD_PRELOAD"):
            self.env.pop(name, None)
        self.show("-")
        subprocess.run(["wineboot", "--init"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "--wait"], env=self.env)
        # Only those two are traced (a setting of this private prefix).
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "SnoopInclude", "/t", "REG_SZ",
                        "/d", APPEND + ";" + HANDLER, "/f"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "--wait"], env=self.env)
        # A server that stays: no start below pays for it.
        subprocess.run(["wineserver", "-p"], env=self.env)
        subprocess.run(["wine", "cmd", "/c", "exit", "0"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.xvfb.terminate()
        self.xvfb.wait()

    def show(self, picture):
        tmp = self.control + ".new"
        with open(tmp, "w") as f:
            f.write("image %s\n" % picture)
        os.replace(tmp, self.control)

    def tool_env(self):
        return {k: v for k, v in self.env.items() if not k.startswith("WINE")}

    def map_watch(self, title):
        proc = subprocess.Popen([self.args.mapwait, title, "30"], stdout=subprocess.PIPE, text=True,
                                env=self.tool_env())
        if proc.stdout.readline().strip() != "ready":
            raise BenchError("mapwait did not start")
        return proc

    @staticmethod
    def mapped(watch):
        out, _ = watch.communicate(timeout=40)
        if watch.returncode != 0 or not out.strip():
            raise BenchError("window not mapped")
        when, window = out.split()
        return float(when), int(window, 16)

    def start(self, exe, title, camera_log=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, debug=None):
        """Starts a program of the folder; returns (process, start seconds, window)."""
        env = dict(self.env)
        if debug:
            env["WINEDEBUG"] = debug
        env["LD_PRELOAD"] = self.args.winecam
        if camera_log:
            env["WINECAM_LOG"] = camera_log
        watch = self.map_watch(title)
        t0 = time.monotonic()
        proc = subprocess.Popen(["wine", exe], cwd=self.args.folder, env=env, stdout=stdout, stderr=stderr)
        try:
            when, window = self.mapped(watch)
        except Exception:
            self.stop(proc)
            raise
        return proc, when - t0, window

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.tool_env(), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def log_text(self, window):
        """The main window's log, copied as a user would (Ctrl+A, Ctrl+C)."""
        self.xdotool("mousemove", "--window", str(window), "250", "150", "click", "1")
        time.sleep(0.3)
        self.xdotool("key", "--window", str(window), "ctrl+a", "ctrl+c")
        time.sleep(0.5)
        out = subprocess.run(["wine", self.args.clipboard], env=self.env, capture_output=True, text=True)
        return out.stdout.replace("\r", "")


def camera_lines(path, kind):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f if line.startswith(kind + " ")]


def wait_camera_open(path, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if camera_lines(path, "open"):
            return
        time.sleep(0.05)
    raise BenchError("the camera was not opened")


class DamageWatch:
    """bench/damagewait on a window: the moments it is drawn (in its bottom
    `strip` rows)."""

    def __init__(self, wine, window, strip, seconds):
        self.seconds = seconds
        self.proc = subprocess.Popen([wine.args.damagewait, str(window), str(strip), str(seconds)],
                                     stdout=subprocess.PIPE, text=True, env=wine.tool_env())
        if self.proc.stdout.readline().strip() != "ready":
            raise BenchError("damagewait did not start")

    def times(self):
        return [float(line) for line in self.proc.communicate(timeout=self.seconds + 10)[0].split()]


def first_after(times, frames, codes, who, what):
    """Milliseconds from each code's first frame to the first time after it."""
    out = []
    for _, data in codes:
        if data not in frames:
            raise BenchError("the camera never showed %s" % data)
        after = [t for t in times if frames[data] < t < frames[data] + 0.5]
        if not after:
            raise BenchError("%s: no %s after %s came" % (who, what, data))
        out.append((after[0] - frames[data]) * 1000.0)
    return out


def make_codes(folder, count):
    codes = []
    for i in range(count):
        data = "TESTZBAR-WINE-%02d" % (i + 1)
        png = os.path.join(folder, "c%02d.png" % i)
        pgm = os.path.join(folder, "c%02d.pgm" % i)
        subprocess.run(["qrencode", "-t", "PNG", "-s", "6", "-m", "4", "-o", png, data], check=True)
        with open(pgm, "wb") as out:
            p1 = subprocess.Popen(["pngtopnm", png], stdout=subprocess.PIPE)
            subprocess.run(["ppmtopgm"], stdin=p1.stdout, stdout=out, check=True)
            p1.stdout.close()
            p1.wait()
        codes.append((pgm, data))
    return codes


def play(wine, codes, pid, shown=0.5, gap=0.5):
    """Shows each code in turn; returns the processor seconds per second
    of the process over the scene."""
    c0, t0 = cpu_seconds(pid), time.monotonic()
    for pgm, _ in codes:
        wine.show(pgm)
        time.sleep(shown)
        wine.show("-")
        time.sleep(gap)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    return (c1 - c0) / (t1 - t0)


def first_frames(camera_log, codes):
    by_file = {pgm: data for pgm, data in codes}
    first = {}
    for fields in camera_lines(camera_log, "frame"):
        data = by_file.get(fields[2])
        if data and data not in first:
            first[data] = float(fields[1])
    return first


def stamp_lines(stream, keep):
    """A thread that stamps each line of `stream` as it comes; `keep(text,
    stamp)` takes what it wants."""

    def read():
        for raw in stream:
            keep(raw.decode("utf-8", "replace").rstrip("\r\n"), time.monotonic())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


def run_ours(wine, work, codes, index):
    camera_log = os.path.join(work, "camera-ours-%d.log" % index)
    wine.show("-")
    appended, handled = [], []
    proc, _, window = wine.start("testzbar.exe", MAIN_TITLE, camera_log, stderr=subprocess.PIPE,
                                 debug="-all,+snoop")
    ret, call = ":RET  " + APPEND + "(", ":CALL " + HANDLER + "("
    reader = stamp_lines(proc.stderr, lambda text, stamp: (ret in text and appended.append(stamp)) or
                         (call in text and handled.append(stamp)))
    try:
        preview_watch = wine.map_watch(PREVIEW_TITLE)
        wine.xdotool("mousemove", "--window", str(window), "40", "22", "click", "1")
        _, preview = wine.mapped(preview_watch)
        wait_camera_open(camera_log)
        length = len(codes) * 1.0 + 3
        status = DamageWatch(wine, window, STATUS_STRIP, length)
        pictures = DamageWatch(wine, preview, 100000, length)
        time.sleep(1.0)
        cpu = play(wine, codes, proc.pid)
        drawn, shown = status.times(), pictures.times()
        text = wine.log_text(window)
    finally:
        wine.stop(proc)
        reader.join(5)
    reported = [line for line in text.splitlines() if line.startswith("Barcode Read: QR-Code ")]
    expected = ["Barcode Read: QR-Code " + data for _, data in codes]
    if reported != expected:
        raise BenchError("Test ZBar reported %r, not %r" % (reported, expected))
    if len(appended) != len([line for line in text.splitlines() if line]):
        raise BenchError("Test ZBar: %d appends traced for the log %r" % (len(appended), text))
    frames = first_frames(camera_log, codes)
    return (first_after(appended, frames, codes, "Test ZBar", "log line"),
            first_after(shown, frames, codes, "Test ZBar", "preview drawn"), cpu,
            first_after(drawn, frames, codes, "Test ZBar", "status bar drawn"),
            first_after(handled, frames, codes, "Test ZBar", "data handler"))


def run_zbarcam(wine, work, codes, index):
    camera_log = os.path.join(work, "camera-zbarcam-%d.log" % index)
    wine.show("-")
    reports = {}
    handled = []
    proc, _, preview = wine.start("zbarcam.exe", PREVIEW_TITLE, camera_log, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, debug="-all,+snoop")
    reader = stamp_lines(proc.stdout, lambda text, stamp: text.startswith("QR-Code:") and
                         reports.setdefault(text[len("QR-Code:"):], stamp))
    call = ":CALL " + HANDLER + "("
    traced = stamp_lines(proc.stderr, lambda text, stamp: call in text and handled.append(stamp))
    try:
        wait_camera_open(camera_log)
        pictures = DamageWatch(wine, preview, 100000, len(codes) * 1.0 + 2)
        time.sleep(1.0)
        cpu = play(wine, codes, proc.pid)
        time.sleep(0.3)
        shown = pictures.times()
    finally:
        wine.stop(proc)
        reader.join(5)
        traced.join(5)
    frames = first_frames(camera_log, codes)
    out = []
    for _, data in codes:
        if data not in frames or data not in reports:
            raise BenchError("zbarcam.exe: no frame or no report of %s" % data)
        out.append((reports[data] - frames[data]) * 1000.0)
    return (out, first_after(shown, frames, codes, "zbarcam.exe", "preview drawn"), cpu, [],
            first_after(handled, frames, codes, "zbarcam.exe", "data handler"))


def bench(wine, work, runs, count, starts):
    codes = make_codes(work, count)
    keys = ("latency_ms", "handler_ms", "drawn_ms", "preview_ms", "cpu_per_s", "start_ms", "rss_mib")
    result = {who: {key: [] for key in keys}
              for who in ("ours", "zbarcam", "bare")}
    for i in range(runs):
        for who, run in (("ours", run_ours), ("zbarcam", run_zbarcam)):
            lat, seen, cpu, drawn, handler = run(wine, work, codes, i)
            result[who]["latency_ms"] += lat
            result[who]["handler_ms"] += handler
            result[who]["drawn_ms"] += drawn
            result[who]["preview_ms"] += seen
            result[who]["cpu_per_s"].append(cpu)
            print("  run %d %-8s frame to report median %.2f ms, max %.2f ms; to the handler %.2f ms;%s"
                  " to the preview drawn %.2f ms; processor %.3f s/s" % (i + 1, who, median(lat), max(lat),
                                                                          median(handler),
                                           " to the status bar drawn %.2f ms;" % median(drawn) if drawn else "",
                                           median(seen), cpu), flush=True)
    wine.show("-")
    for i in range(starts):
        for who, exe, title in (("ours", "testzbar.exe", MAIN_TITLE), ("zbarcam", "zbarcam.exe", PREVIEW_TITLE),
                                ("bare", "barewindow.exe", BARE_TITLE)):
            proc, secs, _ = wine.start(exe, title)
            time.sleep(1.0)
            result[who]["start_ms"].append(secs * 1000.0)
            result[who]["rss_mib"].append(rss_mib(proc.pid))
            wine.stop(proc)
        print("  start %d: ours %.0f ms, zbarcam.exe %.0f ms, bare Qt %.0f ms" % (
            i + 1, result["ours"]["start_ms"][-1], result["zbarcam"]["start_ms"][-1],
            result["bare"]["start_ms"][-1]), flush=True)
    return result


def print_table(r):
    o, z, b = r["ours"], r["zbarcam"], r["bare"]
    print()
    print("Under Wine, %d fps, %d runs each, %d reports each" % (FPS, len(o["cpu_per_s"]), len(o["latency_ms"])))
    print("%-40s %12s %12s %12s" % ("figure", "Test ZBar", "zbarcam.exe", "ours-peer"))
    for name, fn in (("frame to report, median (ms)", median), ("frame to report, 90th pct (ms)",
                                                               lambda v: percentile(v, 0.9)),
                     ("frame to report, max (ms)", max)):
        a, c = fn(o["latency_ms"]), fn(z["latency_ms"])
        print("%-40s %12.2f %12.2f %+12.2f" % (name, a, c, a - c))
    a, c = median(o["handler_ms"]), median(z["handler_ms"])
    print("%-40s %12.2f %12.2f %+12.2f" % ("frame to the data handler, median (ms)", a, c, a - c))
    d = [r - h for r, h in zip(o["latency_ms"], o["handler_ms"])]
    e = [r - h for r, h in zip(z["latency_ms"], z["handler_ms"])]
    print("%-40s %12.2f %12.2f %+12.2f" % ("data handler to report, median (ms)", median(d), median(e),
                                           median(d) - median(e)))
    print("%-40s %12.2f %12s %12s" % ("frame to status bar drawn, median (ms)", median(o["drawn_ms"]), "-", "-"))
    print("%-40s %12.2f %12s %12s" % ("frame to status bar drawn, 90th pct (ms)",
                                       percentile(o["drawn_ms"], 0.9), "-", "-"))
    a, c = median(o["preview_ms"]), median(z["preview_ms"])
    print("%-40s %12.2f %12.2f %+12.2f" % ("frame to the preview drawn, median (ms)", a, c, a - c))
    a, c = median(o["cpu_per_s"]), median(z["cpu_per_s"])
    print("%-40s %12.3f %12.3f %11.2fx" % ("processor s per s of scanning", a, c, a / c if c else float("nan")))
    print("%-40s %12.1f %12.1f %12s" % ("resident memory after start (MiB)", median(o["rss_mib"]),
                                         median(z["rss_mib"]), "-"))
    print()
    print("%-40s %12s %12s %12s" % ("start to window mapped (ms)", "Test ZBar", "zbarcam.exe", "bare Qt"))
    print("%-40s %12.1f %12.1f %12.1f" % ("median", median(o["start_ms"]), median(z["start_ms"]),
                                           median(b["start_ms"])))
    print("%-40s %11.2fx %12s %12s" % ("Test ZBar / bare Qt", median(o["start_ms"]) / median(b["start_ms"]), "", ""))
    print("%-40s %12.1f %12.1f %12.1f" % ("resident memory (MiB)", median(o["rss_mib"]), median(z["rss_mib"]),
                                           median(b["rss_mib"])))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--folder", required=True, help="the deployed folder with zbarcam.exe and barewindow.exe")
    ap.add_argument("--winecam", required=True)
    ap.add_argument("--mapwait", required=True)
    ap.add_argument("--damagewait", required=True)
    ap.add_argument("--clipboard", required=True, help="clipboard-text.exe")
    ap.add_argument("--short", action="store_true", help="one quick run (CI)")
    ap.add_argument("--out", help="write the figures here as JSON")
    args = ap.parse_args()
    # The programs run in the folder, with the camera preloaded from there.
    for name in ("folder", "winecam", "mapwait", "damagewait", "clipboard"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    runs, count, starts = (1, 3, 1) if args.short else (5, 10, 5)
    work = tempfile.mkdtemp(prefix="testzbar-wine-bench-")
    wine = Wine(args, work)
    try:
        print("Under Wine against zbarcam.exe (%d runs of %d codes, %d starts)" % (runs, count, starts), flush=True)
        result = bench(wine, work, runs, count, starts)
    except (BenchError, subprocess.SubprocessError) as e:
        print("wine_versus_zbarcam.py: %s (files kept in %s)" % (e, work), file=sys.stderr)
        return 1
    finally:
        wine.close()
    print_table(result)
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"fps": FPS, "wine": result}, f, indent=1)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
