"""Another program's window titled as the library's preview, opened while
the scan opens its camera (the simulated webcam slow to open), is never
taken for the scan's: a lost camera closes our preview and ends the scan,
program end ends it too, and the other window and its program stay. On a
server that cannot tell which program made a window (run with
TESTZBAR_XVFB_ARGS="-extension X-Resource"), no window is touched: the
program says so once, and program end still ends the scan."""

import subprocess
import time
import unittest

from desktop import (CAMERA_LOST, END_TEXT, PREVIEW_TITLE, Program, _children, plain_env, report, run_tests,
                     start_display, wait_until, windows)

OPEN_SECONDS = 2
OWNER_UNKNOWN = "testzbar: the X server does not tell which program made a window"


def server_tells_owners():
    r = subprocess.run(["xdpyinfo", "-queryExtensions"], env=plain_env(), capture_output=True, text=True,
                       timeout=10)
    return "X-Resource" in r.stdout


class ForeignWindowBase(unittest.TestCase):
    def start_scan_beside_foreign_window(self, app):
        """Starts a scan and, while the camera is still opening, another
        program (xmessage, which ends on a close request) with a window of
        the preview's title. Returns that program."""
        app.set_fault("slow-open %d" % OPEN_SECONDS)
        streams = app.camera.count("streamon")
        app.press_start()
        app.camera.wait("slow")
        before = set(windows(PREVIEW_TITLE))
        foreign = subprocess.Popen(["xmessage", "-title", PREVIEW_TITLE, "another program"], env=plain_env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _children.append(foreign)
        wait_until(lambda: set(windows(PREVIEW_TITLE)) - before, OPEN_SECONDS / 2, "the other program's window")
        self.assertEqual(app.camera.count("open"), app.camera.count("close"), "the camera was still opening")
        app.set_fault("ok")
        app.camera.wait("streamon", streams + 1)
        app.wait_lines(lambda l: l == [report("qr")], what="the report")
        self.assertEqual(len(windows(PREVIEW_TITLE)), 2, "our preview and the other window")
        return foreign

    def assert_untouched(self, foreign):
        time.sleep(0.5)  # a close request takes xmessage a moment
        self.assertIsNone(foreign.poll(), "the other program still runs")
        self.assertEqual(len(windows(PREVIEW_TITLE)), 1, "the other window is still there")
        foreign.terminate()
        foreign.wait(3)


class ForeignWindow(ForeignWindowBase):
    def setUp(self):
        start_display()
        if not server_tells_owners():
            self.skipTest("the X server has no X Resource extension")

    def test_lost_camera_closes_only_our_preview(self):
        app = Program([(0, "qr")])
        try:
            foreign = self.start_scan_beside_foreign_window(app)
            app.set_fault("unplug")
            app.wait_lines(lambda l: l[-1:] == [CAMERA_LOST], timeout=2, what="the loss reported")
            app.wait_status(END_TEXT, timeout=2)
            self.assert_untouched(foreign)
        finally:
            app.finish()

    def test_program_end_leaves_the_other_window(self):
        app = Program([(0, "qr")])
        try:
            foreign = self.start_scan_beside_foreign_window(app)
            app.assert_closes_cleanly(self, 2.0)
            self.assert_untouched(foreign)
        finally:
            app.finish()


class ForeignWindowOwnerUnknown(ForeignWindowBase):
    def setUp(self):
        start_display()
        if server_tells_owners():
            self.skipTest("the X server tells which program made a window")

    def said(self, app):
        app.stderr.flush()
        with open(app.stderr.name, errors="replace") as f:
            return [line for line in f.read().splitlines() if line.startswith(OWNER_UNKNOWN)]

    def test_no_window_is_touched_and_program_end_ends_the_scan(self):
        app = Program([(0, "qr")])
        try:
            foreign = self.start_scan_beside_foreign_window(app)
            app.set_fault("unplug")
            time.sleep(1.5)  # the device check's time to find the camera gone, and more
            self.assertIsNone(foreign.poll(), "the other program still runs")
            self.assertEqual(len(windows(PREVIEW_TITLE)), 2, "neither window was closed")
            self.assertEqual(len(self.said(app)), 1, "the program said once why")
            rc, _ = app.close_main()
            self.assertEqual(rc, 0, "exit status")
            self.assert_untouched(foreign)
        finally:
            app.finish()


if __name__ == "__main__":
    run_tests()
