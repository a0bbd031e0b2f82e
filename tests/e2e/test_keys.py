"""Each key press on the preview takes effect: a single q ends the scan.

Measured with libzbar0 0.23.92 on the simulated webcam: while streaming,
a processor waited on in slices (zbar_processor_user_wait with a timeout,
0 or 1 threads) now and then returns without a key that was pressed, and
that press is gone (the next one arrives); with an unlimited wait none was
lost, and none while not streaming. The worker waits without a limit, so
a single q must end every scan."""

import time
import unittest

from desktop import Program, report, run_tests, wait_until

SCANS = 20


class Keys(unittest.TestCase):
    def test_one_q_ends_the_scan(self):
        app = Program([(0, "qr")])
        try:
            dropped = 0
            for scan in range(SCANS):
                app.start_scan()
                app.wait_lines(lambda l: l == [report("qr")], what="the report")
                time.sleep(0.1 * (scan % 7))
                closes = app.camera_event_count("close")
                app.key("q")
                try:
                    wait_until(lambda: app.camera_event_count("close") > closes, 2, "the scan to end")
                except AssertionError:
                    dropped += 1
                    app.end_scan_with_key("q")
                app.wait_status("ZBar End.")
            print("\nq pressed once on %d scans: %d presses had no effect" % (SCANS, dropped))
            self.assertEqual(dropped, 0, "a single q did not end the scan in %d of %d scans" % (dropped, SCANS))
        finally:
            app.finish()


if __name__ == "__main__":
    run_tests()
