"""Each key press on the preview takes effect: a single q ends the scan.

Measured with libzbar0 0.23.92 on the simulated webcam: while streaming,
a processor waited on in slices (zbar_processor_user_wait with a timeout,
0 or 1 threads) now and then returns without a key that was pressed, and
that press is gone (the next one arrives); with an unlimited wait none was
lost, and none while not streaming. The worker waits without a limit, so
a single q must end every scan."""

import ctypes
import subprocess
import time
import unittest

from desktop import PREVIEW_TITLE, Program, _children, plain_env, report, run_tests, wait_until, windows

SCANS = 20


def key_down(name):
    """Whether the X server holds the key down now (XQueryKeymap)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    keys = (ctypes.c_char * 32)()
    x.XQueryKeymap(display, keys)
    code = x.XKeysymToKeycode(display, x.XStringToKeysym(name.encode()))
    x.XCloseDisplay(display)
    return bool(keys[code // 8][0] & (1 << (code % 8)))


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

    def test_a_q_that_closes_the_preview_is_not_left_held(self):
        """Under a window manager the preview has the focus and the key goes
        through the server's test extension: the q that closes the preview
        must be released, or every later scan on the display ends at once."""
        app = Program([(0, "qr")])
        wm = subprocess.Popen(["openbox"], env=plain_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _children.append(wm)
        try:
            time.sleep(1)  # openbox manages the windows
            for scan in range(3):
                app.start_scan()
                app.preview()
                app.end_scan_with_key("q")
                self.assertFalse(key_down("q"), "q still held after scan %d" % scan)
            app.start_scan()
            time.sleep(0.5)
            self.assertTrue(windows(PREVIEW_TITLE), "the next scan's preview stays")
        finally:
            wm.terminate()
            wm.wait(5)
            app.finish()


if __name__ == "__main__":
    run_tests()
