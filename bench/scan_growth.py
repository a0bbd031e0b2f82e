#!/usr/bin/env python3
"""How the program's memory grows while one code stays in view.

Runs inside a D-Bus session (scripts/bench.sh starts one) on the desktop of
tests/support/desktop.py: its own Xvfb and accessibility bus, the simulated
webcam at 30 frames a second showing one code all the time, "Start ZBar"
clicked. Four programs side by side: a QR code and a Code 128 of 15
characters (a data length that ZBar 0.23.92 files in the wrong bucket),
each on the system's libzbar0 ("before") and on the same source with the
project's fix of the recycled symbols ("after", bench/zbar-patched.sh).
bench/heapclock.c, preloaded, logs each program's heap (the bytes malloc
has handed out) and resident set every second. The growth is the slope of
a straight line through the samples after the first minute (after 5 s in
the short mode), in KiB a second; the scan then ends with q, and the heap
after the end shows what zbar_processor_destroy gave back.

Prints a table and writes the figures as JSON. Asserts nothing about
memory: it fails only when a run does not work (no window, no report).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "support"))
import desktop  # noqa: E402
from desktop import Program, wait_until  # noqa: E402

FPS = 30


def make_codes(folder):
    """[(name, picture, report)]: the two codes as greymaps."""
    codes = []
    qr_data = "https://example.org/testzbar?q=1"
    png = os.path.join(folder, "qr.png")
    subprocess.run(["qrencode", "-t", "PNG", "-s", "6", "-m", "4", "-o", png, qr_data], check=True)
    codes.append(("QR code", png, "Barcode Read: QR-Code " + qr_data))
    c128 = "TESTZBAR-GROWTH"  # 15 characters
    png = os.path.join(folder, "code128.png")
    subprocess.run(["zint", "-b", "20", "--scale=1", "--height=50", "-d", c128, "-o", png], check=True,
                   stdout=subprocess.DEVNULL)
    codes.append(("Code 128, 15 characters", png, "Barcode Read: CODE-128 " + c128))
    out = []
    for name, png, line in codes:
        pgm = png[:-4] + ".pgm"
        with open(pgm, "wb") as f:
            p1 = subprocess.Popen(["pngtopnm", png], stdout=subprocess.PIPE)
            subprocess.run(["ppmtopgm"], stdin=p1.stdout, stdout=f, check=True)
            p1.stdout.close()
            p1.wait()
        out.append((name, pgm, line))
    return out


def read_heap_log(path):
    rows = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                rows.append((float(parts[0]), int(parts[1]), int(parts[2])))
    return rows


def slope(points):
    """Least-squares slope of [(x, y)]."""
    n = len(points)
    if n < 2:
        return float("nan")
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else float("nan")


class Run:
    def __init__(self, code, picture, line, library, library_dir, tools, folder):
        self.code, self.line, self.library = code, line, library
        self.heap_log = os.path.join(folder, "heap-%s-%s.log" % (library, code.split()[0].lower()))
        env = {"LD_PRELOAD": tools["fakecam"] + " " + tools["heapclock"], "HEAPCLOCK_LOG": self.heap_log}
        if library_dir:
            env["LD_LIBRARY_PATH"] = library_dir
        self.app = Program([], fps=FPS, env=env)
        with open(self.app.scene_path, "w") as f:
            f.write("0 %s\n" % picture)

    def start(self, place):
        # Each window where no other program's preview covers its button.
        desktop.xdotool("windowmove", self.app.main_id, place[0], place[1])
        time.sleep(0.5)
        try:
            self.app.start_scan()
        except AssertionError as e:
            self.app.stderr.flush()
            with open(self.app.stderr.name, errors="replace") as f:
                said = f.read()[-1500:]
            raise RuntimeError("%s: the scan did not start (%s); log %r, its output %r"
                               % (self.code, e, self.app.lines(), said)) from None
        self.app.wait_lines(lambda l: l == [self.line], timeout=20, what="the report of the %s" % self.code)
        self.started = time.monotonic()

    def stop_counting(self):
        self.ended = time.monotonic()
        self.closes = self.app.camera.count("close")
        self.closed = None

    def figures(self, skip):
        rows = read_heap_log(self.heap_log)
        during = [r for r in rows if self.started + skip <= r[0] <= self.ended]
        after = [r for r in rows if self.closed and r[0] > self.closed + 1.5]
        heap = slope([(t, b / 1024.0) for t, b, _ in during])
        rss = slope([(t, k) for t, _, k in during])
        seconds = self.ended - self.started
        return {
            "code": self.code, "library": self.library, "seconds": round(seconds, 1),
            "heap_growth_kib_per_s": round(heap, 3), "rss_growth_kib_per_s": round(rss, 3),
            # at the camera's rate; a slow machine may decode fewer frames
            "bytes_per_frame": round(heap * 1024 / FPS, 1),
            "heap_mib_at_end": round(during[-1][1] / 1048576, 2) if during else None,
            "heap_mib_after_destroy": round(after[-1][1] / 1048576, 2) if after else None,
        }


def end_scans(runs):
    """q in the previews, one at a time. The previews share one title and
    carry no owner, so each q goes to one of them and the scan whose camera
    closes is the one that ended."""
    pending = list(runs)
    deadline = time.monotonic() + 60
    while pending:
        if time.monotonic() > deadline:
            raise RuntimeError("scans that did not end: %s" % [r.code + "/" + r.library for r in pending])
        previews = desktop.windows(desktop.PREVIEW_TITLE)
        if previews:
            desktop.xdotool("key", "--window", previews[-1], "q", check=False)
        try:
            wait_until(lambda: any(r.app.camera.count("close") > r.closes for r in pending), 2, "a scan's end")
        except AssertionError:
            continue  # the library dropped the key: press again
        now = time.monotonic()
        for r in [r for r in pending if r.app.camera.count("close") > r.closes]:
            r.closed = now
            pending.remove(r)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--patched", required=True, help="folder of the fixed libzbar.so.0")
    parser.add_argument("--out", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--short", action="store_true", help="20 s a run (CI)")
    args = parser.parse_args()
    seconds = 20 if args.short else args.minutes * 60
    skip = 5 if args.short else 60
    args.build = os.path.abspath(args.build)
    args.patched = os.path.abspath(args.patched)
    tools = {"fakecam": os.path.join(args.build, "tools", "fakecam", "libfakecam.so"),
             "heapclock": os.path.join(args.build, "bench", "libheapclock.so")}
    os.environ.setdefault("TESTZBAR_EXE", os.path.join(args.build, "app", "testzbar"))
    os.environ.setdefault("FAKECAM_LIB", tools["fakecam"])
    os.environ.setdefault("FAKECAM_SAMPLES", os.path.join(args.build, "tools", "fakecam", "samples"))
    os.environ.setdefault("CLOSEWINDOW", os.path.join(args.build, "tools", "closewindow", "closewindow"))
    for path in list(tools.values()) + [os.environ["TESTZBAR_EXE"], os.path.join(args.patched, "libzbar.so.0")]:
        if not os.path.exists(path):
            sys.exit("scan_growth: missing %s" % path)

    folder = tempfile.mkdtemp(prefix="testzbar-growth-")
    codes = make_codes(folder)
    runs = []
    for library, library_dir in (("system", None), ("fixed", args.patched)):
        for code, picture, line in codes:
            runs.append(Run(code, picture, line, library, library_dir, tools, folder))
            runs[-1].start((700, 20 + 200 * (len(runs) - 1)))
    print("== %d scans side by side for %.0f s at %d frames a second" % (len(runs), seconds, FPS), flush=True)
    time.sleep(seconds)
    for run in runs:
        run.stop_counting()
    end_scans(runs)
    time.sleep(3)  # samples after each processor is gone
    results = [run.figures(skip) for run in runs]
    for run in runs:
        run.app.finish()
    print("%-24s %-7s %11s %11s %14s %9s %10s" % ("code", "libzbar", "heap KiB/s", "RSS KiB/s",
                                                  "B/frame at %d" % FPS, "heap MiB", "after end"))
    for r in results:
        print("%-24s %-7s %11.3f %11.3f %14s %9s %10s" % (
            r["code"], r["library"], r["heap_growth_kib_per_s"], r["rss_growth_kib_per_s"],
            r["bytes_per_frame"], r["heap_mib_at_end"], r["heap_mib_after_destroy"]))
    with open(args.out, "w") as f:
        json.dump({"seconds": seconds, "fps": FPS, "runs": results}, f, indent=2)


if __name__ == "__main__":
    main()
