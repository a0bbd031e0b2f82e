"""Closing the main window while the worker cannot keep up with the camera
(240 frames a second; 1920x1080 at 30 with one code held still): the scan
ends through the library's own ending (the worker leaves its loop and gives
the camera back itself) and the program exits with status 0 within 2 s.

20 closes of each kind with TESTZBAR_SOAK=1; 5 otherwise (the test suite)."""

import os
import unittest

from desktop import Program, report, run_tests

RUNS = 20 if os.environ.get("TESTZBAR_SOAK") else 5
LOADS = [("240 fps", dict(fps=240)), ("1920x1080 at 30 fps", dict(fps=30, size="1920x1080"))]
# The bound tells the library's own ending from a scan abandoned at the
# program end's 3 s cap (3.2 s and more); it is no speed figure. The close
# reaches the library at once, but on a loaded machine the library, busy
# with 1920x1080 frames, took up to 0.94 s to return from its wait and the
# program to exit (twenty busy loops beside the test; 0.23 s on a quieter
# machine).
LIMIT = 2.0


class CloseUnderLoad(unittest.TestCase):
    def test_close_while_the_worker_cannot_keep_up(self):
        for name, load in LOADS:
            times = []
            for run in range(RUNS):
                with self.subTest(load=name, run=run):
                    app = Program([(0, "qr")], **load)
                    try:
                        app.start_scan()
                        app.wait_lines(lambda l: l == [report("qr")], what="the report")
                        times.append(app.assert_closes_cleanly(self, LIMIT))
                    finally:
                        app.finish()
            print("\n%s: exit after close, seconds: max %.3f, mean %.3f over %d runs"
                  % (name, max(times), sum(times) / len(times), len(times)))


if __name__ == "__main__":
    run_tests()
