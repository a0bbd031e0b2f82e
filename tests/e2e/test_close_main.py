"""Closing the main window during a scan, while codes are being reported:
the scan ends, the camera is given back and the program exits with status
0 within 2 s, every time. A scan stuck inside the library, deaf to the
interrupt, does not keep the program: it still ends with status 0, after
its 3 s for the workers, and leaves the library loaded under the worker."""

import os
import shutil
import tempfile
import unittest

from desktop import Program, report, required_env, run_tests, wait_until

RUNS = 20
# Four codes in turn, each out of view for 2.4 s: a new report every 0.8 s.
SCENE = [(0, "qr"), (0.8, "code128"), (1.6, "qr2"), (2.4, "ean13")]
LOOP = 3.2


class CloseMain(unittest.TestCase):
    def test_close_during_scan_exits_cleanly(self):
        times = []
        for run in range(RUNS):
            with self.subTest(run=run):
                app = Program(SCENE)
                try:
                    app.set_scene(SCENE, loop=LOOP)
                    app.start_scan()
                    # Close at a different point of the report stream each run.
                    wanted = 1 + run % 3
                    app.wait_lines(lambda l: len(l) >= wanted, what="%d reports" % wanted)
                    self.assertEqual(app.lines()[0], report("qr"))
                    times.append(app.assert_closes_cleanly(self, 2.0))
                finally:
                    app.finish()
        print("\nexit after close, seconds: max %.3f, mean %.3f over %d runs"
              % (max(times), sum(times) / len(times), len(times)))


    def test_a_scan_stuck_in_the_library_does_not_keep_the_program(self):
        # The scripted stand-in in place of the library, its wait stuck.
        folder = tempfile.mkdtemp(prefix="testzbar-stuck-")
        trace = os.path.join(folder, "standin.txt")

        def traced():
            try:
                with open(trace) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        app = None
        try:
            app = Program([(0, "qr")], env={"LD_LIBRARY_PATH": required_env("STANDIN_DIR"),
                                            "STANDIN_STUCK_WAIT": "1", "STANDIN_TRACE": trace})
            app.press_start()
            wait_until(lambda: "wait stuck" in traced(), 10, "the scan stuck in the library")
            rc, seconds = app.close_main(timeout=4.0)
            print("\nstuck scan: exit %.3f s after the close" % seconds)
            self.assertIn("interrupt ignored", traced(), "the program's interrupt reached the stuck wait")
            self.assertEqual(rc, 0, "exit status (None: still running)")
            self.assertLess(seconds, 4.0, "seconds from the close to the exit")
            self.assertNotIn("finalized", traced(), "the library unloaded, or exit() run, under the worker")
        finally:
            if app:
                app.finish()
            shutil.rmtree(folder, ignore_errors=True)

if __name__ == "__main__":
    run_tests()
