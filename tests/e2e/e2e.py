"""Drives the real testzbar on the simulated webcam, as a user would.

Each test group is a script run inside `dbus-run-session` (see
CMakeLists.txt). This module starts a private Xvfb (a free display number
chosen by the server itself, so groups may run side by side) and the
accessibility bus, then starts the program with libfakecam preloaded, in a
temporary folder of its own (the library's d key writes files into the
current folder). The window is read through the accessibility bus
(tests/support/testzbar_window.py); the button is clicked with the pointer,
keys go to ZBar's preview window with xdotool, and windows are closed the
way a window manager does (tools/closewindow: WM_DELETE_WINDOW).

Paths come from the environment that CTest sets: TESTZBAR_EXE, FAKECAM_LIB,
FAKECAM_SAMPLES, CLOSEWINDOW.
"""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

PREVIEW_TITLE = "zbar barcode reader"
MAIN_TITLE = "Test ZBar"
END_TEXT = "ZBar End."
NO_CAMERA = "E: Webcam nicht gefunden oder angeschlossen!"
CAMERA_LOST = "E: Webcam getrennt oder ausgefallen!"


def _env(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set (run the e2e tests through ctest)" % name)
    return value


def samples():
    """name -> (picture path, type name, data as shown), from samples.txt."""
    folder = _env("FAKECAM_SAMPLES")
    table = {}
    with open(os.path.join(folder, "samples.txt"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, kind, data = line.rstrip("\n").split(None, 2)
            table[name] = (os.path.join(folder, name + ".pgm"), kind, data)
    table["blank"] = (os.path.join(folder, "blank.pgm"), None, None)
    table["two"] = (os.path.join(folder, "two.pgm"), None, None)
    return table


def report(name):
    """The log line that reading sample `name` gives."""
    _, kind, data = samples()[name]
    return "Barcode Read: %s %s" % (kind, data)


# ---- display and accessibility bus ----------------------------------------

_children = []


def _cleanup():
    for p in reversed(_children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                p.kill()


atexit.register(_cleanup)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))


def start_display():
    """A private Xvfb and the accessibility bus; sets DISPLAY."""
    if os.environ.get("TESTZBAR_E2E_DISPLAY_UP"):
        return
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise unittest.SkipTest("no D-Bus session (run inside dbus-run-session)")
    if not shutil.which("Xvfb"):
        raise unittest.SkipTest("Xvfb is not installed")
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    _children.append(xvfb)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(r)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _children.append(launcher)
    for _ in range(100):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                             capture_output=True, text=True).stdout
        if "true" in out:
            break
        time.sleep(0.1)
    os.environ["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    os.environ["QT_ACCESSIBILITY"] = "1"
    os.environ["TESTZBAR_E2E_DISPLAY_UP"] = "1"


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
    return r.stdout.split()


def windows(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                       capture_output=True, text=True)
    return [int(w) for w in r.stdout.split()]


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


# ---- the program ------------------------------------------------------------

class Program:
    """One run of testzbar on the simulated webcam, in its own folder."""

    def __init__(self, scene, fps=15, keep=False, size=None):
        start_display()
        self.folder = tempfile.mkdtemp(prefix="testzbar-e2e-")
        self.scene_path = os.path.join(self.folder, "scene.txt")
        self.log_path = os.path.join(self.folder, "fakecam.log")
        self.control_path = os.path.join(self.folder, "control.txt")
        self.set_scene(scene)
        self.keys_sent = self.keys_repeated = 0
        env = dict(os.environ)
        env.update(LD_PRELOAD=_env("FAKECAM_LIB"), FAKECAM_SCENE=self.scene_path,
                   FAKECAM_LOG=self.log_path, FAKECAM_FPS=str(fps), QT_QPA_PLATFORM="xcb",
                   FAKECAM_CONTROL=self.control_path)
        if size:
            env["FAKECAM_SIZE"] = size
        self.stderr = open(os.path.join(self.folder, "stderr.txt"), "w")
        self.proc = subprocess.Popen([_env("TESTZBAR_EXE")], cwd=self.folder, env=env,
                                     stdout=self.stderr, stderr=self.stderr)
        _children.append(self.proc)
        from testzbar_window import Window
        self.window = Window(self.proc.pid)
        self.main_id = wait_until(lambda: windows(MAIN_TITLE), 10, "the main window")[0]

    # scene: list of (seconds, sample name or None for white)
    def set_scene(self, scene, loop=None):
        text = "".join("%g %s\n" % (t, samples()[name][0] if name else "-") for t, name in scene)
        if loop:
            text += "loop %g\n" % loop
        tmp = self.scene_path + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.scene_path)

    def set_fault(self, text):
        """Writes the simulated webcam's control file (see its README)."""
        tmp = self.control_path + ".new"
        with open(tmp, "w") as f:
            f.write(text + "\n")
        os.replace(tmp, self.control_path)

    def cpu_seconds(self):
        """User and system time the process has used so far."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def cpu_share(self, seconds):
        """The share of one core that the process uses over `seconds`."""
        before = self.cpu_seconds()
        time.sleep(seconds)
        return (self.cpu_seconds() - before) / seconds

    def lines(self):
        return self.window.lines()

    def status(self):
        return self.window.status()

    def wait_lines(self, predicate, timeout=10, what="log lines"):
        last = []

        def check():
            last[:] = [self.lines()]
            return predicate(last[0])
        try:
            return wait_until(check, timeout, what)
        except AssertionError as e:
            raise AssertionError("%s; log=%r status=%r" % (e, last[0] if last else None, self.status()))

    def wait_status(self, text, timeout=10):
        try:
            wait_until(lambda: self.status() == text, timeout, "status %r" % text)
        except AssertionError as e:
            raise AssertionError("%s; status=%r log=%r" % (e, self.status(), self.lines()))

    def press_start(self):
        """Brings the main window to the front and clicks "Start ZBar"."""
        import pyatspi
        xdotool("windowraise", self.main_id)
        ext = self.window.button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", ext.x + ext.width // 2, ext.y + ext.height // 2, "click", 1)

    # The fakecam event log: list of (unix time, event, rest).
    def camera_events(self):
        try:
            with open(self.log_path) as f:
                rows = [line.split(None, 3) for line in f]
        except FileNotFoundError:
            return []
        return [(float(r[0]), r[2], r[3].strip() if len(r) > 3 else "") for r in rows if len(r) >= 3]

    def camera_event_count(self, event):
        return sum(1 for e in self.camera_events() if e[1] == event)

    def wait_camera(self, event, count, timeout=10):
        wait_until(lambda: self.camera_event_count(event) >= count, timeout,
                   "camera event %r number %d (log: %r)" % (event, count, self.camera_events()[-5:]))

    def sleep_until_scene(self, t):
        """Sleeps until `t` seconds of scene time (from the last camera open)."""
        opens = [e[0] for e in self.camera_events() if e[1] == "open"]
        delay = opens[-1] + t - time.time()
        if delay > 0:
            time.sleep(delay)

    def camera_open(self):
        """True while a scan holds the simulated camera."""
        return self.camera_event_count("open") > self.camera_event_count("close")

    def preview(self, timeout=10):
        return wait_until(lambda: windows(PREVIEW_TITLE), timeout, "the preview window")[-1]

    def key(self, name):
        # The key release may reach a window that the press has just closed.
        xdotool("key", "--window", self.preview(), name, check=False)
        self.keys_sent += 1

    def press_key(self, name, effect, what, timeout=1.5, tries=4):
        """Sends a key to the preview and waits for its effect. A press that
        has no effect (the keys group asserts that none is lost) is pressed
        again here, as a user would, and counted, so that the other groups
        test what the key does rather than whether it arrived."""
        for attempt in range(tries):
            if attempt and effect():
                return
            self.key(name)
            try:
                wait_until(effect, timeout, what)
                return
            except AssertionError:
                self.keys_repeated += 1
        raise AssertionError("key %r: no %s after %d presses" % (name, what, tries))

    def close_window(self, title=PREVIEW_TITLE):
        r = subprocess.run([_env("CLOSEWINDOW"), "-t", "5", title], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("closewindow %r: %s" % (title, r.stderr.strip()))

    def start_scan(self):
        """Presses start and waits until the scan streams from the camera."""
        before = self.camera_event_count("streamon")
        self.press_start()
        self.wait_camera("streamon", before + 1)

    def end_scan_with_key(self, key="q"):
        closes = self.camera_event_count("close")
        self.press_key(key, lambda: self.camera_event_count("close") > closes, "camera close")
        self.wait_status(END_TEXT)
        wait_until(lambda: not windows(PREVIEW_TITLE), 5, "the preview window to go")

    def close_main(self, timeout=2.0):
        """Closes the main window as a window manager does; returns
        (exit status, seconds from the close to the exit)."""
        sent = time.monotonic()
        self.close_window(MAIN_TITLE)
        try:
            rc = self.proc.wait(timeout + 3)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, time.monotonic() - sent
        return rc, time.monotonic() - sent

    def proc_figures(self):
        """Open files, threads, resident memory (KiB) of the process."""
        pid = self.proc.pid
        fds = len(os.listdir("/proc/%d/fd" % pid))
        threads = len(os.listdir("/proc/%d/task" % pid))
        rss = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        return fds, threads, rss

    def toggle_pause(self):
        """Space: pauses (the camera stops streaming) or resumes."""
        offs, ons = self.camera_event_count("streamoff"), self.camera_event_count("streamon")
        self.press_key("space", lambda: self.camera_event_count("streamoff") > offs
                       or self.camera_event_count("streamon") > ons, "pause or resume")

    def finish(self):
        """Ends the program if still running and removes its folder."""
        if self.keys_repeated:
            print("\nkeys sent to the preview: %d, pressed again after the library dropped them: %d"
                  % (self.keys_sent, self.keys_repeated))
        if self.proc.poll() is None:
            try:
                self.close_main()
            except AssertionError:
                pass
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    """Runs the group; exit 77 (CTest's skip) when nothing could run."""
    prog = unittest.main(verbosity=2, exit=False)
    result = prog.result
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    if not result.testsRun and result.skipped:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
