"""Soak: 200 start-and-q cycles in one run of the program. Open files and
threads of the process end as they were after the first cycle, resident
memory within a small margin; the figures are printed."""

import os
import unittest

from desktop import END_TEXT, Program, report, run_tests

CYCLES = 200
RSS_MARGIN_KIB = 4096


class Soak(unittest.TestCase):
    def test_start_and_q_cycles(self):
        app = Program([(0, "qr")])
        try:
            figures = {}
            for cycle in range(1, CYCLES + 1):
                app.start_scan()
                app.wait_lines(lambda l: l == [report("qr")], what="the report of cycle %d" % cycle)
                app.end_scan_with_key("q")
                self.assertEqual(app.status(), END_TEXT)
                self.assertFalse(app.camera_open())
                if cycle in (1, 2, 10, 50, 100, 150, CYCLES):
                    figures[cycle] = app.proc_figures()
            print("\ncycle  open files  threads  RSS KiB")
            for cycle, (fds, threads, rss) in sorted(figures.items()):
                print("%5d  %10d  %7d  %7d" % (cycle, fds, threads, rss))
            first, last = figures[1], figures[CYCLES]
            self.assertEqual(last[0], first[0], "open files")
            self.assertEqual(last[1], first[1], "threads")
            if os.environ.get("TESTZBAR_SANITIZE"):
                # Its allocator holds freed memory in quarantine; its leak
                # check at exit stands in for the figures.
                print("resident memory not checked: a sanitizer build")
            else:
                self.assertLessEqual(last[2] - first[2], RSS_MARGIN_KIB, "resident memory growth (KiB)")
                # A leak keeps growing past the first half's highest figure;
                # the allocator's noise (steps of about 2.5 MiB up and down,
                # seen here) does not.
                peak = max(figures[c][2] for c in (10, 50, 100))
                self.assertLessEqual(last[2] - peak, RSS_MARGIN_KIB // 2, "growth over the second half")
            # Each scan: the program's try to take the camera, then the
            # library's open.
            self.assertEqual(app.camera_event_count("open"), 2 * CYCLES)
            self.assertEqual(app.camera_event_count("close"), 2 * CYCLES)
            self.assertEqual(app.camera_event_count("streamon"), CYCLES)
        finally:
            app.finish()


if __name__ == "__main__":
    run_tests()
