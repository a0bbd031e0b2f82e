"""Closing the main window during a scan, while codes are being reported:
the scan ends, the camera is given back and the program exits with status
0 within 2 s, every time."""

import unittest

from desktop import Program, report, run_tests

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


if __name__ == "__main__":
    run_tests()
