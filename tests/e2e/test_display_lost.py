"""The X server goes away during a scan (its own Xvfb for each run, killed
with SIGKILL or SIGTERM while codes are being reported): the program ends
within 1 s with a non-zero status (no signal: no crash, no core) and one
line on the standard error stream, the program's own, whichever connection
noticed first (Qt's or the library's). The same when the display goes in the
way that only a write can tell (a proxy display that shuts the program's
sockets for reading): the write fails instead of raising SIGPIPE.

50 runs with TESTZBAR_SOAK=1 (SIGKILL and SIGTERM in turn); 10 otherwise."""

import os
import random
import signal
import subprocess
import time
import unittest

from desktop import Program, XProxy, run_tests, start_display, start_xvfb

RUNS = 50 if os.environ.get("TESTZBAR_SOAK") else 10
CUT_RUNS = 20 if os.environ.get("TESTZBAR_SOAK") else 5
# Four codes in turn: the worker is often inside a report when the display goes.
SCENE = [(0, "qr"), (0.8, "code128"), (1.6, "qr2"), (2.4, "ean13")]
LOST = "testzbar: the connection to the display was lost"


def scanning():
    """The program scanning the scene, after its first report."""
    app = Program(SCENE)
    app.set_scene(SCENE, loop=3.2)
    app.start_scan()
    app.wait_lines(lambda l: len(l) >= 1, what="a report")
    return app


def end_after(app, lose):
    """Loses the display with lose(); gives the program's exit status
    ("hang" when it still runs 5 s later), the seconds to its end and the
    lines it wrote to stderr meanwhile."""
    app.stderr.flush()
    before = os.path.getsize(app.stderr.name)
    lost = time.monotonic()
    lose()
    try:
        rc = app.proc.wait(5)
    except subprocess.TimeoutExpired:
        rc = "hang"
    seconds = time.monotonic() - lost
    with open(app.stderr.name, errors="replace") as f:
        f.seek(before)
        said = [line for line in f.read().splitlines() if line.strip()]
    return rc, seconds, said


def stop(app):
    if app:
        if app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait()
        app.finish()


class DisplayLost(unittest.TestCase):
    def test_display_killed_during_a_scan(self):
        start_display()
        shared = os.environ["DISPLAY"]
        rng = random.Random(9)
        outcomes = {}
        times = []
        try:
            for run in range(RUNS):
                sig = signal.SIGKILL if run % 2 == 0 else signal.SIGTERM
                with self.subTest(run=run, signal=sig.name):
                    xvfb = app = None
                    try:
                        xvfb, display = start_xvfb()  # its own, to be killed
                        os.environ["DISPLAY"] = display
                        app = scanning()
                        time.sleep(rng.uniform(0, 1.0))
                        rc, seconds, said = end_after(app, lambda: xvfb.send_signal(sig))
                        outcome = ("hang" if rc == "hang" else "signal %d" % -rc if rc < 0 else "status %d" % rc)
                        outcomes[outcome] = outcomes.get(outcome, 0) + 1
                        times.append(seconds)
                        self.assertNotEqual(rc, "hang", "still running 5 s after the display went")
                        self.assertGreater(rc, 0, "ended by a signal, or with status 0")
                        self.assertLess(seconds, 1.0, "seconds from the kill to the end")
                        self.assertEqual(said, [LOST], "lines on stderr")
                    finally:
                        stop(app)
                        if xvfb:
                            if xvfb.poll() is None:
                                xvfb.kill()
                            xvfb.wait()
        finally:
            os.environ["DISPLAY"] = shared
        print("\n%d runs: %s; seconds to the end: max %.3f"
              % (RUNS, ", ".join("%s: %d" % kv for kv in sorted(outcomes.items())), max(times) if times else 0))

    def test_display_lost_while_the_program_writes_to_it(self):
        start_display()
        shared = os.environ["DISPLAY"]
        times = []
        told = set()
        try:
            for run in range(CUT_RUNS):
                with self.subTest(run=run):
                    xvfb = proxy = app = None
                    try:
                        xvfb, display = start_xvfb("-extension", "MIT-SHM")
                        proxy = XProxy(display)
                        os.environ["DISPLAY"] = proxy.display
                        app = scanning()
                        rc, seconds, said = end_after(app, proxy.cut)
                        times.append(seconds)
                        told.update(said)
                        self.assertNotEqual(rc, "hang", "still running 5 s after the display went")
                        self.assertNotEqual(rc, -signal.SIGPIPE, "ended by SIGPIPE")
                        self.assertGreater(rc, 0, "ended by a signal, or with status 0")
                        self.assertLess(seconds, 1.0, "seconds from the cut to the end")
                        self.assertEqual(said, [LOST], "lines on stderr")
                    finally:
                        stop(app)
                        if proxy:
                            proxy.close()
                        if xvfb:
                            xvfb.kill()
                            xvfb.wait()
        finally:
            os.environ["DISPLAY"] = shared
        print("\n%d cuts: seconds to the end: max %.3f; told: %r"
              % (CUT_RUNS, max(times) if times else 0, sorted(told)))


if __name__ == "__main__":
    run_tests()
