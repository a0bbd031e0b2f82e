"""Where the preview opens: without a window manager the program puts it
beside the main window, clear of the log, wholly on the screen; where a
window manager has said that it runs, the preview is left where it was
made (the manager places windows itself); a manager that has gone, whose
check window is no more, places nothing. The preview carries the
program's icon (_NET_WM_ICON) in every case."""

import ctypes
import subprocess
import unittest

from desktop import Program, plain_env, run_tests, start_display

SCREEN = (1280, 1024)  # the private Xvfb's


def geometry(window):
    """(x, y, width, height) of a window on the screen."""
    values = dict(line.split("=", 1) for line in
                  subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=plain_env(),
                                 capture_output=True, text=True, check=True).stdout.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def icon_sizes(window):
    """The sizes in the window's _NET_WM_ICON, each checked to hold its
    pixels; [] when it has none."""
    out = subprocess.run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"], env=plain_env(),
                         capture_output=True, text=True).stdout
    if "=" not in out:
        return []
    words = [int(w) for w in out.split("=", 1)[1].replace(",", " ").split()]
    sizes = []
    while words:
        w, h = words[0], words[1]
        pixels = words[2:2 + w * h]
        if len(pixels) != w * h or not any(p >> 24 for p in pixels):
            raise AssertionError("icon %dx%d: %d pixels, none opaque" % (w, h, len(pixels)))
        sizes.append((w, h))
        words = words[2 + w * h:]
    return sizes


class WindowManagerCheck:
    """_NET_SUPPORTING_WM_CHECK on the root window, as a window manager
    sets it: naming a window that names itself (here the root window), or
    a window that is gone (a manager that has ended)."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        self.x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def _run(self, named):
        start_display()
        display = self.x.XOpenDisplay(None)
        if not display:
            raise AssertionError("no X display")
        root = self.x.XDefaultRootWindow(display)
        atom = self.x.XInternAtom(display, b"_NET_SUPPORTING_WM_CHECK", 0)
        if named is None:
            self.x.XDeleteProperty(display, root, atom)
        else:
            value = ctypes.c_ulong(root if named == "root" else named)
            self.x.XChangeProperty(display, root, atom, 33, 32, 0, ctypes.byref(value), 1)  # XA_WINDOW, replace
        self.x.XSync(display, 0)
        self.x.XCloseDisplay(display)

    def announce(self, how):
        """how: None (no manager), "running" or "gone"."""
        self._run({None: None, "running": "root", "gone": 0x3fffff0}[how])


def overlap(a, b):
    w = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    h = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    return max(w, 0) * max(h, 0)


class Placement(unittest.TestCase):
    def scan_preview(self, manager):
        """Starts a scan with the window manager check set as `manager`
        says; returns (main window, preview) geometries and the icon's
        sizes."""
        check = WindowManagerCheck()
        check.announce(manager)
        try:
            app = Program([(0, "qr")])
            try:
                app.start_scan()
                preview = app.preview()
                return geometry(app.main_id), geometry(preview), icon_sizes(preview)
            finally:
                app.finish()
        finally:
            check.announce(None)

    def test_placed_beside_the_main_window_unless_a_manager_runs(self):
        for manager, placed in ((None, True), ("gone", True), ("running", False)):
            with self.subTest(manager=manager):
                main, preview, icon = self.scan_preview(manager)
                self.assertIn((32, 32), icon, "the program's icon on the preview")
                if not placed:
                    self.assertEqual(preview[:2], (0, 0), "left where the library made it")
                    continue
                self.assertEqual(overlap(main, preview), 0, "preview %r over the main window %r" % (preview, main))
                self.assertTrue(preview[0] >= 0 and preview[1] >= 0 and preview[0] + preview[2] <= SCREEN[0]
                                and preview[1] + preview[3] <= SCREEN[1], "wholly on the screen: %r" % (preview,))
                touches = (preview[0] in (main[0] + main[2], main[0] - preview[2])
                           or preview[1] in (main[1] + main[3], main[1] - preview[3]))
                self.assertTrue(touches, "beside the main window %r: %r" % (main, preview))


if __name__ == "__main__":
    run_tests()
