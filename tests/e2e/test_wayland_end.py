"""The Wayland compositor ends (SIGTERM) during a scan, with the program on
Qt's Wayland plug-in and ZBar's preview on Xwayland: a headless weston for
each run. The program ends within 2 s with status 1 and one line on the
standard error stream, its own, whichever connection notices first: Qt's
to the compositor, or the library's own X connection, on which Xlib would
otherwise print its "X Error of failed request" block and call exit() on
the library's thread (and exit handlers would tear Qt down there).

The button is pressed through the accessibility bus (no pointer reaches a
Wayland window here). 8 runs; 30 with TESTZBAR_SOAK=1."""

import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from desktop import (ACCESSIBILITY_ENV, run_tests, required_env, samples, sanitizer_runtime,
                     start_accessibility_bus, wait_until)

RUNS = 30 if os.environ.get("TESTZBAR_SOAK") else 8
LOST = "testzbar: the connection to the display was lost"


class Weston:
    """A headless weston with Xwayland, in a runtime folder of its own."""

    def __init__(self, folder):
        self.runtime = os.path.join(folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket = "testzbar-wayland"
        self.log_path = os.path.join(folder, "weston.log")
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + self.socket,
                 "--idle-time=0"],
                env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime), stdout=log, stderr=log)
        # Xwayland starts on the first X client; its display is known first.
        self.display = wait_until(self._display, 10, "weston's Xwayland display")

    def _display(self):
        with open(self.log_path, errors="replace") as f:
            found = re.search(r"xserver listening on display (:\d+)", f.read())
        if self.proc.poll() is not None:
            raise AssertionError("weston ended at start: %s" % open(self.log_path).read()[-1500:])
        return found.group(1) if found else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class WaylandCompositorEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("weston", "Xwayland"):
            if not shutil.which(tool):
                raise unittest.SkipTest("%s is not installed" % tool)
        plugins = subprocess.run(["sh", "-c", "ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"],
                                 capture_output=True)
        if plugins.returncode != 0:
            raise unittest.SkipTest("Qt's Wayland plug-in (qt6-wayland) is not installed")
        cls.launcher = start_accessibility_bus()

    @classmethod
    def tearDownClass(cls):
        cls.launcher.terminate()
        cls.launcher.wait()

    def scan_and_end_compositor(self, rng):
        from testzbar_window import Window
        folder = tempfile.mkdtemp(prefix="testzbar-wayland-")
        weston = Weston(folder)
        exe = required_env("TESTZBAR_EXE")
        preload = required_env("FAKECAM_LIB")
        runtime = sanitizer_runtime(exe)
        if runtime:
            preload = " ".join([runtime, "libzbar.so.0", preload])
        picture, kind, data = samples()["qr"]
        env = dict(os.environ, XDG_RUNTIME_DIR=weston.runtime, WAYLAND_DISPLAY=weston.socket,
                   DISPLAY=weston.display, QT_QPA_PLATFORM="wayland", LD_PRELOAD=preload,
                   FAKECAM_IMAGE=picture, FAKECAM_FPS="30", **ACCESSIBILITY_ENV)
        env.pop("FAKECAM_SCENE", None)
        err_path = os.path.join(folder, "stderr.txt")
        proc = None
        try:
            with open(err_path, "w") as err:
                proc = subprocess.Popen([exe], cwd=folder, env=env, stdout=err, stderr=err)
            window = Window(proc.pid)
            window.button.queryAction().doAction(0)
            report = "Barcode Read: %s %s" % (kind, data)
            wait_until(lambda: window.lines() == [report], 15, "the report on Wayland")
            time.sleep(rng.uniform(0, 1.0))
            ended = time.monotonic()
            weston.proc.send_signal(signal.SIGTERM)
            try:
                rc = proc.wait(5)
            except subprocess.TimeoutExpired:
                rc = "hang"
            seconds = time.monotonic() - ended
            with open(err_path, errors="replace") as f:
                said = [line for line in f.read().splitlines() if line.strip()]
            return rc, seconds, said
        finally:
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
            weston.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_compositor_ends_during_a_scan(self):
        rng = random.Random(20)
        times = []
        for run in range(RUNS):
            with self.subTest(run=run):
                rc, seconds, said = self.scan_and_end_compositor(rng)
                times.append(seconds)
                self.assertNotEqual(rc, "hang", "still running 5 s after the compositor ended")
                self.assertEqual(rc, 1, "exit status")
                self.assertEqual(said, [LOST], "the standard error stream")
                self.assertLess(seconds, 2.0, "seconds from the compositor's end to the program's")
        print("\n%d runs: seconds to the end: max %.3f" % (RUNS, max(times)))


if __name__ == "__main__":
    run_tests()
