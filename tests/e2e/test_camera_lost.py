"""The camera goes away during a scan (the simulated webcam unplugged, or in
error), or its stream fails while it stays (a queue error after a failed
transfer): the scan ends with one line that says so, then "ZBar End.", the
camera is given back and the process is idle; while the camera is gone a
press says there is none, and once it is back the next press scans.
A stall, empty or truncated buffers, one failed poll or DQBUF are no loss:
the scan goes on and reports the next code; nor are two short glitches a
second apart that the program's own check of the camera sees."""

import time
import unittest

from desktop import CAMERA_LOST, END_TEXT, OPEN_FAILED, Program, no_camera, report, run_tests, wait_until

# Idle is a few per cent of a core (the window's timers); a scan that spins
# on a lost camera takes a whole one.
IDLE_SHARE = 0.1
# A glitch that every poll of the camera sees: longer than the program's
# check interval (0.2 s), so that a check falls into it, and shorter than
# the 0.4 s that make a loss.
GLITCH = 0.3


class CameraLost(unittest.TestCase):
    def test_lost_camera_ends_the_scan(self):
        # (fault, the reason after ours while the camera stays gone, or None
        # when it does not stay gone until "ok")
        for fault, reason in (("unplug", OPEN_FAILED + "No such file or directory (2)"),
                              ("error", OPEN_FAILED + "Input/output error (5)"), ("queue-error", None)):
            with self.subTest(fault=fault):
                app = Program([(0, "qr")])
                try:
                    app.start_scan()
                    app.wait_lines(lambda l: l == [report("qr")], what="the report")
                    lost_at = time.monotonic()
                    app.set_fault(fault)
                    app.wait_lines(lambda l: l[-1:] == [CAMERA_LOST], timeout=2,
                                   what="the loss reported")
                    app.wait_status(END_TEXT, timeout=2 - (time.monotonic() - lost_at))
                    print("\n%s: scan ended %.2f s after the loss" % (fault, time.monotonic() - lost_at))
                    self.assertEqual(app.lines(), [report("qr"), CAMERA_LOST])
                    wait_until(lambda: not app.camera_open(), 1, "the camera given back")
                    self.assertLess(app.cpu_share(1.0), IDLE_SHARE, "share of a core after the end")

                    if reason:
                        app.press_start()
                        app.wait_lines(lambda l: l == no_camera(reason), what="no camera while it is gone")
                        app.wait_status(END_TEXT)

                    app.set_fault("ok")
                    app.start_scan()
                    app.wait_lines(lambda l: l == [report("qr")], what="the report once it is back")
                    app.end_scan_with_key("q")
                finally:
                    app.finish()

    def test_faults_that_are_no_loss(self):
        # (control text, seconds the fault lasts (0: once), when the second code shows)
        cases = [
            ("empty", 1.0, 3.0),
            ("truncated", 1.0, 3.0),
            ("fail-poll", 0, 3.0),
            ("fail-dqbuf", 0, 3.0),
            ("stall 10", 0, 4.0),
        ]
        for fault, lasts, second in cases:
            with self.subTest(fault=fault):
                app = Program([(0, "qr"), (second, "code128")])
                try:
                    app.start_scan()
                    app.wait_lines(lambda l: l == [report("qr")], what="the first report")
                    app.sleep_until_scene(1.0)
                    app.set_fault(fault)
                    if lasts:
                        time.sleep(lasts)
                        app.set_fault("ok")
                    app.wait_lines(lambda l: len(l) >= 2, timeout=second + 12, what="the next report")
                    self.assertEqual(app.lines(), [report("qr"), report("code128")])
                    self.assertTrue(app.camera_open(), "the scan still runs")
                    app.end_scan_with_key("q")
                finally:
                    app.finish()

    def test_short_glitches_a_second_apart_are_no_loss(self):
        app = Program([(0, "qr"), (8.0, "code128")])
        try:
            app.start_scan()
            app.wait_lines(lambda l: l == [report("qr")], what="the first report")
            # The main thread's polls are the program's own check (its thread
            # id is the process id); the library's polls come from the worker.
            own = "failed thread=%d" % app.proc.pid

            def own_polls():
                return sum(1 for e in app.camera.all("poll") if e.rest == own)
            seen = tries = 0
            app.sleep_until_scene(1.0)
            # A check may come late under load and miss a glitch: then one more.
            while seen < 2 and tries < 5:
                before = own_polls()
                app.set_fault("glitch %g" % GLITCH)
                time.sleep(1.0)
                tries += 1
                if own_polls() > before:
                    seen += 1
                self.assertNotIn(CAMERA_LOST, app.lines(), "after %d glitches seen by the check" % seen)
            print("\n%d glitches of %g s, %d seen by the program's check" % (tries, GLITCH, seen))
            self.assertEqual(seen, 2, "glitches that the program's check saw, of %d" % tries)
            app.wait_lines(lambda l: len(l) >= 2, timeout=12, what="the next report")
            self.assertEqual(app.lines(), [report("qr"), report("code128")])
            self.assertTrue(app.camera_open(), "the scan still runs")
            app.end_scan_with_key("q")
        finally:
            app.finish()


if __name__ == "__main__":
    run_tests()
