"""The desktop that the end-to-end tests, the demo and the benchmarks drive
Test ZBar on: a private Xvfb with the accessibility bus, xdotool, waiting,
the simulated webcam's event log and control file, and the program itself.

Xvfb picks a free display number itself, so several runs may stand side by
side. The program runs with libfakecam preloaded, in a temporary folder of
its own (the library's d key writes files into the current folder). Its
window is read through the accessibility bus (testzbar_window.py); the
button is clicked with the pointer, keys go to ZBar's preview window with
xdotool, and windows are closed the way a window manager does
(tools/closewindow: WM_DELETE_WINDOW). Run inside `dbus-run-session` with
/usr/bin/python3 (Debian's python3-pyatspi).

Paths come from the environment (CTest and scripts/run-fakecam set it):
TESTZBAR_EXE, FAKECAM_LIB, FAKECAM_SAMPLES, CLOSEWINDOW; STANDIN_DIR (the
folder of the scripted stand-in for the library) for the tests that use it.
"""

import atexit
import collections
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PREVIEW_TITLE = "zbar barcode reader"
MAIN_TITLE = "Test ZBar"
END_TEXT = "ZBar End."
NO_CAMERA = "E: Webcam nicht gefunden oder angeschlossen!"
CAMERA_LOST = "E: Webcam getrennt oder ausgefallen!"


def no_camera(reason):
    """The lines of a start that finds no camera: ours, then what failed, in
    the library's words or (for a camera that the program could not take
    before the library opens it) the program's."""
    return [NO_CAMERA, "E: " + reason]


# The library's words for an open of the default camera that failed; the
# system's reason follows ("Permission denied (13)").
OPEN_FAILED = "zbar processor in _zbar_video_open(): system error: opening video device '/dev/video0': "


# What Qt needs to show its widgets on the accessibility bus.
ACCESSIBILITY_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}


def required_env(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set (run the e2e tests through ctest)" % name)
    return value


def samples():
    """name -> (picture path, type name, data as shown), from samples.txt."""
    folder = required_env("FAKECAM_SAMPLES")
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


def shown_bytes(line):
    """The bytes that a shown line stands for: a control picture is its
    control, a mark its code point or byte, anything else itself. Whether
    the fonts draw a character (the character) or not (its mark), the
    bytes are the same."""
    out = bytearray()
    i = 0
    while i < len(line):
        c = line[i]
        if "\u2400" <= c <= "\u241f":
            out.append(ord(c) - 0x2400)
        elif c == "\u2421":
            out.append(0x7F)
        elif c == "\u27e8":
            end = line.index("\u27e9", i)
            inner = line[i + 1:end]
            if inner.startswith("0x"):
                out.append(int(inner[2:], 16))
            else:
                out += chr(int(inner[2:], 16)).encode("utf-8", "surrogatepass")
            i = end
        else:
            out += c.encode("utf-8")
        i += 1
    return bytes(out)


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


def start_xvfb(*extra):
    """Starts an Xvfb on a free display; returns (process, ":N")."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", *extra],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    try:
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    except BaseException:
        xvfb.kill()
        xvfb.wait()
        raise
    finally:
        os.close(r)
    return xvfb, ":" + number.decode().strip()


class XProxy:
    """A display that passes everything on to another one (target ":N")
    until cut(). Then the display is lost in the way that only a write can
    tell: a client's next write fails (its socket is shut for reading at
    this end), while its reads see no end of the connection, and replies
    to what reached the server before still come. New clients are
    refused. Its display number is reserved by a lock file, as an X server
    does, and it listens on the abstract socket that X clients try first.
    Fd passing is not forwarded: the target runs without MIT-SHM."""

    def __init__(self, target):
        import socket
        import threading
        self._socket, self._threading = socket, threading
        self._target = "\0/tmp/.X11-unix/X" + target.lstrip(":")
        self._clients = []
        self._lock = threading.Lock()
        self._cut = False
        for number in range(400, 1000):
            lock = "/tmp/.X%d-lock" % number
            try:
                fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except FileExistsError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                listener.bind("\0/tmp/.X11-unix/X%d" % number)
            except OSError:
                listener.close()
                os.unlink(lock)
                continue
            break
        else:
            raise RuntimeError("no free display number for the proxy")
        self._lockfile = lock
        self.display = ":%d" % number
        listener.listen(16)
        self._listener = listener
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return  # closed by cut() or close()
            server = self._socket.socket(self._socket.AF_UNIX, self._socket.SOCK_STREAM)
            try:
                server.connect(self._target)
            except OSError:
                client.close()
                server.close()
                continue
            with self._lock:
                if self._cut:
                    client.close()
                    server.close()
                    continue
                self._clients.append((client, server))
            for source, sink, upstream in ((client, server, True), (server, client, False)):
                self._threading.Thread(target=self._pass, args=(source, sink, upstream), daemon=True).start()

    def _pass(self, source, sink, upstream):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if upstream and self._cut:
                # What the client had queued is dropped, so that a write
                # blocked on a full socket wakes and meets the shut end; both
                # ends stay open: the client's reads see no end.
                if data:
                    continue
                return
            if not data:
                break
            try:
                sink.sendall(data)
            except OSError:
                break
        if not self._cut:
            for s in (source, sink):
                try:
                    s.shutdown(self._socket.SHUT_RDWR)
                except OSError:
                    pass

    def cut(self):
        with self._lock:
            self._cut = True
            # A close alone leaves the socket, and with it the display
            # number, bound while accept() blocks on it; the shutdown wakes
            # accept() first.
            try:
                self._listener.shutdown(self._socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
            for client, _ in self._clients:
                try:
                    client.shutdown(self._socket.SHUT_RD)
                except OSError:
                    pass

    def close(self):
        self.cut()
        with self._lock:
            for pair in self._clients:
                for s in pair:
                    s.close()
            self._clients = []
        try:
            os.unlink(self._lockfile)
        except FileNotFoundError:
            pass


def start_accessibility_bus():
    """Starts the accessibility bus in this D-Bus session and waits for it;
    returns the launcher, which the caller ends."""
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                              "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                             capture_output=True, text=True).stdout
        if "true" in out:
            break
        time.sleep(0.1)
    # The registry is started on its first use: once now, so that the first
    # program's window is not looked for while it starts (slow on a loaded
    # machine).
    import pyatspi
    pyatspi.Registry.getDesktop(0).childCount
    return launcher


def start_display():
    """A private Xvfb and the accessibility bus, ended at exit; sets DISPLAY
    and the variables that put Qt's widgets on the bus."""
    if os.environ.get("TESTZBAR_E2E_DISPLAY_UP"):
        return
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise unittest.SkipTest("no D-Bus session (run inside dbus-run-session)")
    if not shutil.which("Xvfb"):
        raise unittest.SkipTest("Xvfb is not installed")
    # TESTZBAR_XVFB_ARGS: more of the server's options, for a group that
    # runs on a server without an extension.
    xvfb, display = start_xvfb("-noreset", *os.environ.get("TESTZBAR_XVFB_ARGS", "").split())
    _children.append(xvfb)
    os.environ["DISPLAY"] = display
    _children.append(start_accessibility_bus())
    os.environ.update(ACCESSIBILITY_ENV)
    os.environ["TESTZBAR_E2E_DISPLAY_UP"] = "1"


# ---- pointer, keys, windows, waiting --------------------------------------

def plain_env():
    """The environment for helper programs: nothing preloaded into them."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], env=plain_env(), capture_output=True,
                       text=True, timeout=10)
    if check and r.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr.strip()))
    return r.stdout.split()


def windows(title):
    return [int(w) for w in xdotool("search", "--onlyvisible", "--name", "^%s$" % title, check=False)]


def click(window_id, widget):
    """Raises the window and clicks the middle of an accessible widget."""
    import pyatspi
    xdotool("windowraise", window_id)
    ext = widget.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", ext.x + ext.width // 2, ext.y + ext.height // 2, "click", 1)


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(0.05)


def cpu_seconds(pid):
    """Processor time of all threads of pid, from the scheduler's own count."""
    total = 0
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open("%s/%s/schedstat" % (task_dir, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that just ended
    return total / 1e9


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for pid %d" % pid)


# ---- the simulated webcam -------------------------------------------------

# One line of the event log: Unix time, CLOCK_MONOTONIC time, what, the rest.
CameraEvent = collections.namedtuple("CameraEvent", "unix monotonic event rest")


class CameraLog:
    """The simulated webcam's event log (FAKECAM_LOG)."""

    def __init__(self, path):
        self.path = path

    def events(self):
        try:
            with open(self.path) as f:
                rows = [line.split(None, 3) for line in f]
        except FileNotFoundError:
            return []
        return [CameraEvent(float(r[0]), float(r[1]), r[2], r[3].strip() if len(r) > 3 else "")
                for r in rows if len(r) >= 3]

    def all(self, event):
        return [e for e in self.events() if e.event == event]

    def count(self, event):
        return len(self.all(event))

    def wait(self, event, count=1, timeout=10):
        """Waits for the count-th `event`; returns it."""
        wait_until(lambda: self.count(event) >= count, timeout,
                   "camera event %r number %d (log: %r)" % (event, count, self.events()[-5:]))
        return self.all(event)[count - 1]


class CameraClient:
    """A V4L2 client on the simulated webcam in a process of its own
    (v4l2_client.py beside this file: one request a line, one answer)."""

    def __init__(self, env):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen([sys.executable, os.path.join(here, "v4l2_client.py")], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        _children.append(self.proc)

    def do(self, request):
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout):
            f.close()


def write_atomically(path, text):
    """Replaces a file that the simulated webcam rereads, never half written."""
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


# ---- the program ------------------------------------------------------------

_runtime_cache = {}


def sanitizer_runtime(exe):
    """The AddressSanitizer runtime that `exe` links, or None. A preloaded
    library would come before it, which the runtime refuses: the runtime is
    then preloaded first."""
    if exe not in _runtime_cache:
        out = subprocess.run(["ldd", exe], env=plain_env(), capture_output=True, text=True).stdout
        found = [line.split("=>")[1].split()[0] for line in out.splitlines()
                 if line.strip().startswith("libasan.so") and "=>" in line]
        _runtime_cache[exe] = found[0] if found else None
    return _runtime_cache[exe]


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_report(path):
    """What a sanitizer said in the program's output file, or None."""
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    return text if any(mark in text for mark in SANITIZER_MARKS) else None


class Program:
    """One run of testzbar on the simulated webcam, in its own folder."""

    def __init__(self, scene, fps=15, keep=False, size=None, env=None):
        """env: more environment for the program (e.g. another library)."""
        extra_env = env or {}
        start_display()
        self.folder = tempfile.mkdtemp(prefix="testzbar-e2e-")
        self.scene_path = os.path.join(self.folder, "scene.txt")
        self.camera = CameraLog(os.path.join(self.folder, "fakecam.log"))
        self.control_path = os.path.join(self.folder, "control.txt")
        self.set_scene(scene)
        self.keys_sent = self.keys_repeated = 0
        env = dict(os.environ)
        exe = required_env("TESTZBAR_EXE")
        preload = required_env("FAKECAM_LIB")
        runtime = sanitizer_runtime(exe)
        if runtime:
            # ZBar too, so that it stays mapped after the program's release
            # at exit and LeakSanitizer can name the frames of a leak in it.
            # The program's own load then finds it loaded.
            preload = " ".join([runtime, "libzbar.so.0", preload])
        # The camera's state is this run's folder: another process on it
        # (camera_client) shares it.
        self.camera_env = dict(LD_PRELOAD=required_env("FAKECAM_LIB"), FAKECAM_LOG=self.camera.path,
                               FAKECAM_CONTROL=self.control_path, FAKECAM_DIR=self.folder)
        env.update(self.camera_env, LD_PRELOAD=preload, FAKECAM_SCENE=self.scene_path,
                   FAKECAM_FPS=str(fps), QT_QPA_PLATFORM="xcb")
        if size:
            env["FAKECAM_SIZE"] = size
        env.update(extra_env)
        self.stderr = open(os.path.join(self.folder, "stderr.txt"), "w")
        self.proc = subprocess.Popen([exe], cwd=self.folder, env=env,
                                     stdout=self.stderr, stderr=self.stderr)
        _children.append(self.proc)
        from testzbar_window import Window
        try:
            self.window = Window(self.proc.pid)
        except RuntimeError as e:
            self.stderr.flush()
            with open(self.stderr.name, errors="replace") as f:
                said = f.read()[-2000:]
            raise RuntimeError("%s (program %s; its output: %r)"
                               % (e, "running" if self.proc.poll() is None else "ended %s" % self.proc.returncode,
                                  said)) from None
        self.main_id = wait_until(lambda: windows(MAIN_TITLE), 10, "the main window")[0]

    # scene: list of (seconds, sample name or None for white)
    def set_scene(self, scene, loop=None):
        text = "".join("%g %s\n" % (t, samples()[name][0] if name else "-") for t, name in scene)
        if loop:
            text += "loop %g\n" % loop
        write_atomically(self.scene_path, text)

    def set_fault(self, text):
        """Writes the simulated webcam's control file (see its README)."""
        write_atomically(self.control_path, text + "\n")

    def camera_client(self):
        """Another program on the same camera (CameraClient)."""
        return CameraClient(dict(os.environ, **self.camera_env))

    def cpu_share(self, seconds):
        """The share of one core that the process uses over `seconds`."""
        before = cpu_seconds(self.proc.pid)
        time.sleep(seconds)
        return (cpu_seconds(self.proc.pid) - before) / seconds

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
        click(self.main_id, self.window.button)

    def camera_event_count(self, event):
        return self.camera.count(event)

    def wait_camera(self, event, count, timeout=10):
        self.camera.wait(event, count, timeout)

    def sleep_until_scene(self, t):
        """Sleeps until `t` seconds of scene time (from the last camera open)."""
        delay = self.camera.all("open")[-1].unix + t - time.time()
        if delay > 0:
            time.sleep(delay)

    def camera_open(self):
        """True while a scan holds the simulated camera."""
        return self.camera.count("open") > self.camera.count("close")

    def preview(self, timeout=10):
        return wait_until(lambda: windows(PREVIEW_TITLE), timeout, "the preview window")[-1]

    def key(self, name):
        # The key release may reach a window that the press has just closed:
        # then the key stays down in the server, and every later scan on
        # this display would end at once. Released again, to whatever has
        # the focus now.
        xdotool("key", "--window", self.preview(), name, check=False)
        xdotool("keyup", name, check=False)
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
        r = subprocess.run([required_env("CLOSEWINDOW"), "-t", "5", title], capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("closewindow %r: %s" % (title, r.stderr.strip()))

    def start_scan(self):
        """Presses start and waits until the scan streams from the camera."""
        before = self.camera.count("streamon")
        self.press_start()
        self.camera.wait("streamon", before + 1)

    def end_scan_with_key(self, key="q"):
        closes = self.camera.count("close")
        self.press_key(key, lambda: self.camera.count("close") > closes, "camera close")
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

    def assert_closes_cleanly(self, test, limit):
        """Closes the main window during a scan and checks the end: status 0
        within limit seconds, and the camera of the one scan closed by the
        program itself (its closes are logged; the kernel's clean-up after
        the process is not). Returns the seconds."""
        rc, seconds = self.close_main()
        test.assertEqual(rc, 0, "exit status")
        test.assertLess(seconds, limit, "seconds from the close to the exit")
        test.assertEqual(self.camera_event_count("streamon"), 1, "scans that streamed")
        test.assertEqual(self.camera_event_count("close"), self.camera_event_count("open"),
                         "camera handles closed by the program")
        return seconds

    def proc_figures(self):
        """Open files, threads, resident memory (KiB) of the process."""
        pid = self.proc.pid
        fds = len(os.listdir("/proc/%d/fd" % pid))
        threads = len(os.listdir("/proc/%d/task" % pid))
        return fds, threads, rss_kib(pid)

    def toggle_pause(self):
        """Space: pauses (the camera stops streaming) or resumes."""
        offs, ons = self.camera.count("streamoff"), self.camera.count("streamon")
        self.press_key("space", lambda: self.camera.count("streamoff") > offs
                       or self.camera.count("streamon") > ons, "pause or resume")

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
        said = sanitizer_report(self.stderr.name)
        shutil.rmtree(self.folder, ignore_errors=True)
        if said:
            raise AssertionError("a sanitizer reported (exit status %s):\n%s" % (self.proc.returncode, said))


class OneProgram:
    """One program for all the tests of a unittest.TestCase that mixes this
    in first, started with the simulated webcam showing SCENE."""

    SCENE = [(0, None)]

    @classmethod
    def setUpClass(cls):
        cls.app = Program(cls.SCENE)

    @classmethod
    def tearDownClass(cls):
        cls.app.finish()


def screenshot(window_id, path):
    """A PNG of the window as the screen shows it, raised first."""
    xdotool("windowraise", window_id)
    time.sleep(0.3)
    subprocess.run(["import", "-window", str(window_id), path], check=True)


def run_script(scene, steps):
    """For the scripts that show the program (the demo, the README's
    pictures): runs steps(app) on a program started with the simulated
    webcam showing scene, then closes its main window. Returns the script's
    exit status: 0, or 1 (said on stderr) when the program ended otherwise."""
    app = Program(scene)
    try:
        steps(app)
        rc, _ = app.close_main()
        if rc != 0:
            print("the program ended with status %s" % rc, file=sys.stderr)
            return 1
    finally:
        app.finish()
    return 0


def run_tests():
    """Runs a test group; exit 77 (CTest's skip) when nothing could run."""
    prog = unittest.main(verbosity=2, exit=False)
    result = prog.result
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    if not result.testsRun and result.skipped:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
