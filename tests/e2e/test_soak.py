"""Soak: 200 start-and-q cycles in one run of the program. Open files and
threads of the process end as they were after the first cycle, resident
memory within a small margin and no longer growing in the second half; the
figures are printed."""

import os
import statistics
import unittest

from desktop import END_TEXT, Program, report, rss_kib, run_tests

CYCLES = 200
RSS_MARGIN_KIB = 4096
# What the second half may add: a leak under some 2.5 KiB a cycle passes.
SECOND_HALF_MARGIN_KIB = 256
# glibc raises its threshold for mapping a block of its own to the size of
# the last such block freed; frame-sized blocks then come from the heap and
# stay resident in one cycle and not in the next: steps of 2.6 MiB up and
# down, more than a leak of 10 KiB a cycle adds. A threshold that is set
# stays where it is, and resident memory follows what the program holds.
ALLOCATOR = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=131072"}


class Soak(unittest.TestCase):
    def test_start_and_q_cycles(self):
        app = Program([(0, "qr")], env=ALLOCATOR)
        try:
            figures = {}
            resident = []
            for cycle in range(1, CYCLES + 1):
                app.start_scan()
                app.wait_lines(lambda l: l == [report("qr")], what="the report of cycle %d" % cycle)
                app.end_scan_with_key("q")
                self.assertEqual(app.status(), END_TEXT)
                self.assertFalse(app.camera_open())
                resident.append(rss_kib(app.proc.pid))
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
                # A leak keeps growing; what the program takes once settles
                # in the first half. Medians of 25 cycles, at the middle and
                # at the end.
                early, late = statistics.median(resident[75:100]), statistics.median(resident[-25:])
                print("resident memory: median %d KiB in cycles 76-100, %d KiB in cycles %d-%d"
                      % (early, late, CYCLES - 24, CYCLES))
                self.assertLessEqual(late - early, SECOND_HALF_MARGIN_KIB, "growth over the second half (KiB)")
            # Each scan: the program's try to take the camera, then the
            # library's open.
            self.assertEqual(app.camera_event_count("open"), 2 * CYCLES)
            self.assertEqual(app.camera_event_count("close"), 2 * CYCLES)
            self.assertEqual(app.camera_event_count("streamon"), CYCLES)
        finally:
            app.finish()


if __name__ == "__main__":
    run_tests()
