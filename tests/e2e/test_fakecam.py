"""The simulated webcam on its own, against Debian's zbarcam (so that a
failure here points at the camera, not at the program): the scene's codes
in order in each format, the event log in any locale; and against the rules
of Linux's uvcvideo and videobuf2, through a client of its own: who holds
the camera across handles and processes, poll, the queue error and the
unplug, Motion-JPEG frames, other paths passed through."""

import os
import shutil
import subprocess
import sys
import textwrap
import time
import unittest

from desktop import CameraClient, CameraLog, required_env, samples, start_display, write_atomically


class Fakecam(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "fakecam-test-%d" % os.getpid())
        os.makedirs(self.folder, exist_ok=True)
        self.log = os.path.join(self.folder, "fakecam.log")
        self.control = os.path.join(self.folder, "control.txt")
        if os.path.exists(self.log):
            os.remove(self.log)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def env(self, **extra):
        env = dict(os.environ, LD_PRELOAD=required_env("FAKECAM_LIB"), FAKECAM_LOG=self.log)
        env.update(extra)
        return env

    def events(self):
        return [(e.event, e.rest) for e in CameraLog(self.log).events()]

    def test_zbarcam_reads_the_scene(self):
        # ZBar takes YUYV when it is offered, Motion-JPEG when it is all.
        start_display()
        s = samples()
        scene = os.path.join(self.folder, "scene.txt")
        with open(scene, "w") as f:
            f.write("0 %s\n1 %s\n2 %s\n" % (s["qr"][0], s["two"][0], s["ean13"][0]))
        for formats, taken in [("YUYV,MJPG", "YUYV"), ("MJPG", "MJPG")]:
            with self.subTest(formats=formats):
                if os.path.exists(self.log):
                    os.remove(self.log)
                cam = subprocess.Popen(["zbarcam", "--raw", "--prescale=640x480"], cwd=self.folder,
                                       env=self.env(FAKECAM_SCENE=scene, FAKECAM_FPS="20", FAKECAM_FORMATS=formats),
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                try:
                    time.sleep(3.5)
                    subprocess.run([required_env("CLOSEWINDOW"), "-t", "5"], check=True)
                    out, _ = cam.communicate(timeout=10)
                finally:
                    if cam.poll() is None:
                        cam.kill()
                self.assertEqual(out.split("\n")[:3], [s["qr"][2], s["code128"][2], s["ean13"][2]])
                events = self.events()
                self.assertEqual([e[0] for e in events][:2], ["open", "streamon"])
                self.assertEqual(events[1][1], "%s 640x480" % taken)
                self.assertEqual([e[0] for e in events][-2:], ["streamoff", "close"])
                shown = [e[1].split("image=")[1].strip() for e in events if e[0] == "frame"]
                self.assertEqual(shown, [s["qr"][0], s["two"][0], s["ean13"][0]])

    def client(self, **extra):
        """A V4L2 client on the camera in a process of its own."""
        c = CameraClient(self.env(FAKECAM_DIR=self.folder, FAKECAM_CONTROL=self.control, **extra))
        self.addCleanup(c.stop)
        return c

    def control_line(self, text):
        write_atomically(self.control, text + "\n")

    def test_the_first_handle_that_takes_the_camera_holds_it(self):
        # As uvcvideo: every handle may open and look; the first that sets
        # the format or asks for buffers holds the camera until it asks for
        # none or closes, in this process and in any other. A buffer type
        # the camera has not is refused first, as the V4L2 core does.
        a, b = self.client(), self.client()
        steps = [
            (a, "open x", "ok"), (a, "open y", "ok"), (b, "open z", "ok"),
            (a, "s_fmt x YUYV 640 480", "ok YUYV 640 480"),
            (a, "g_fmt y", "ok YUYV 640 480"),
            (a, "g_fmt y output", "EINVAL"),
            (a, "s_fmt y YUYV 640 480 output", "EINVAL"),
            (a, "s_fmt y YUYV 640 480", "EBUSY"),
            (a, "reqbufs y 2", "EBUSY"),
            (a, "streamon y", "EBUSY"),
            (b, "s_fmt z YUYV 640 480", "EBUSY"),
            (b, "reqbufs z 2", "EBUSY"),
            (a, "reqbufs x 2", "ok 2"),
            (a, "s_fmt x YUYV 320 240", "EBUSY"),        # not while it has buffers
            (a, "reqbufs x 0", "ok 0"),                  # no buffers: the hold goes
            (b, "s_fmt z MJPG 300 200", "ok MJPG 320 240"),  # the nearest size
            (a, "s_fmt x YUYV 640 480", "EBUSY"),
            (a, "g_fmt x", "ok MJPG 320 240"),
            (b, "close z", "ok"),                        # a close lets go too
            (a, "reqbufs y 1", "ok 1"),
        ]
        for client, request, want in steps:
            with self.subTest(request=request):
                self.assertEqual(client.do(request), want)
        b.stop()
        # A process that dies lets go of what it held.
        c = self.client()
        self.assertEqual(c.do("open w"), "ok")
        self.assertEqual(c.do("s_fmt w YUYV 640 480"), "EBUSY")
        a.stop()
        self.assertEqual(c.do("s_fmt w YUYV 640 480"), "ok YUYV 640 480")
        # Each refusal to another handle is in the log (not the holder's own).
        self.assertEqual([e[0] for e in self.events()].count("busy"), 7)

    def test_poll_and_faults_as_videobuf2(self):
        s = samples()
        scene = os.path.join(self.folder, "scene.txt")
        with open(scene, "w") as f:
            f.write("0 %s\n" % s["qr"][0])
        for memory in ("mmap", "userptr"):
            with self.subTest(memory=memory):
                self.control_line("ok")
                c = self.client(FAKECAM_SCENE=scene, FAKECAM_FPS="20")
                steps = [
                    ("stat", "ok chr 81"),
                    ("open x", "ok"),
                    ("poll x in 0", "ok POLLERR"),        # no stream: an error to a reader
                    ("poll x none 0", "ok -"),
                    ("s_fmt x YUYV 640 480", "ok YUYV 640 480"),
                    ("reqbufs x 3 %s" % memory, "ok 3"),
                    ("streamon x", "ok"),
                    ("poll x in 0", "ok POLLERR"),        # no buffer queued yet
                    ("qbuf x all", "ok"),
                    ("poll x in 1000", "ok POLLIN"),
                    ("dqbuf x", "ok 0 614400 ff80"),      # YUYV: white, grey chroma
                    ("queue-error", None),
                    ("dqbuf x", "EIO"),
                    ("qbuf x 0", "EIO"),
                    ("poll x in 0", "ok POLLERR"),        # told only to a reader
                    ("poll x none 0", "ok -"),
                    ("stat", "ok chr 81"),                # the node stays
                    ("streamoff x", "ok"),                # which ends the error
                    ("qbuf x all", "ok"),
                    ("streamon x", "ok"),
                    ("poll x in 1000", "ok POLLIN"),
                    ("unplug", None),
                    ("poll x none 0", "ok POLLERR|POLLHUP"),
                    ("poll x in 0", "ok POLLERR|POLLHUP"),
                    ("dqbuf x", "ENODEV"),
                    ("g_fmt x", "ENODEV"),
                    ("stat", "ENOENT"),                   # the node is gone
                    ("open y", "ENOENT"),
                    ("close x", "ok"),
                ]
                for request, want in steps:
                    if want is None:
                        self.control_line(request)
                        continue
                    with self.subTest(request=request):
                        self.assertEqual(c.do(request), want)
                c.stop()

    def test_motion_jpeg_frames_are_jpeg(self):
        c = self.client(FAKECAM_FORMATS="MJPG")
        for request, want in [("open x", "ok"), ("s_fmt x YUYV 640 480", "ok MJPG 640 480"),
                              ("reqbufs x 2", "ok 2"), ("qbuf x all", "ok"), ("streamon x", "ok"),
                              ("poll x in 1000", "ok POLLIN")]:
            self.assertEqual(c.do(request), want, request)
        index, used, start = c.do("dqbuf x").split()[1:]
        self.assertEqual(start, "ffd8")
        self.assertLess(int(used), 640 * 480 // 4, "a compressed frame")

    def test_the_log_is_read_alike_in_any_locale(self):
        # Qt sets the locale from the environment at start; a Turkish one
        # writes a decimal comma.
        locales = os.path.join(self.folder, "locales")
        os.makedirs(locales)
        made = subprocess.run(["localedef", "-i", "tr_TR", "-f", "UTF-8", os.path.join(locales, "tr_TR.UTF-8")],
                              capture_output=True)
        if made.returncode > 1:  # 1: made, with warnings
            self.skipTest("no tr_TR locale: %s" % made.stderr.decode(errors="replace").strip())
        c = self.client(LOCPATH=locales, LC_ALL="tr_TR.UTF-8")
        self.assertEqual(c.do("setlocale"), "ok ,")
        self.control_line("stall 0.5")
        for request in ["open x", "s_fmt x YUYV 640 480", "reqbufs x 2", "qbuf x all", "streamon x"]:
            self.assertTrue(c.do(request).startswith("ok"), request)
        c.stop()
        events = CameraLog(self.log).events()  # float() of each time
        self.assertIn(("stall", "seconds=0.500"), [(e.event, e.rest) for e in events])

    def test_other_paths_pass_through(self):
        code = textwrap.dedent("""
            import errno, fcntl, os
            fd = os.open("/dev/null", os.O_RDWR)
            try:
                fcntl.ioctl(fd, 0x80685600, bytearray(104))   # QUERYCAP: the kernel answers
            except OSError as e:
                print(errno.errorcode[e.errno])
            print(os.stat("/dev/null").st_rdev == os.makedev(1, 3))
        """)
        r = subprocess.run([sys.executable, "-c", code], env=self.env(), capture_output=True, text=True)
        self.assertEqual(r.stdout.split(), ["ENOTTY", "True"], r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
