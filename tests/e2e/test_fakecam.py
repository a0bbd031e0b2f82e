"""The simulated webcam on its own, against Debian's zbarcam (so that a
failure here points at the camera, not at the program): the scene's codes
in order, the event log, one user at a time, other paths passed through."""

import os
import shutil
import subprocess
import sys
import textwrap
import time
import unittest

from desktop import CameraLog, required_env, samples, start_display


class Fakecam(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "fakecam-test-%d" % os.getpid())
        os.makedirs(self.folder, exist_ok=True)
        self.log = os.path.join(self.folder, "fakecam.log")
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
        start_display()
        s = samples()
        scene = os.path.join(self.folder, "scene.txt")
        with open(scene, "w") as f:
            f.write("0 %s\n1 %s\n2 %s\n" % (s["qr"][0], s["two"][0], s["ean13"][0]))
        cam = subprocess.Popen(["zbarcam", "--raw", "--prescale=640x480"], cwd=self.folder,
                               env=self.env(FAKECAM_SCENE=scene, FAKECAM_FPS="20"),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            time.sleep(3.5)
            subprocess.run([required_env("CLOSEWINDOW"), "-t", "5"], check=True)
            out, _ = cam.communicate(timeout=10)
        finally:
            if cam.poll() is None:
                cam.kill()
        self.assertEqual(out.split("\n")[:3], [s["qr"][2], s["code128"][2], s["ean13"][2]])
        names = [e[0] for e in self.events()]
        self.assertEqual(names[:2], ["open", "streamon"])
        self.assertEqual(names[-2:], ["streamoff", "close"])
        shown = [e[1].split("image=")[1].strip() for e in self.events() if e[0] == "frame"]
        self.assertEqual(shown, [s["qr"][0], s["two"][0], s["ean13"][0]])

    def test_one_user_at_a_time_and_other_paths_pass_through(self):
        code = textwrap.dedent("""
            import ctypes, errno, os
            libc = ctypes.CDLL(None, use_errno=True)   # the preloaded definitions come first
            libc.v4l2_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
            a = libc.v4l2_open(b"/dev/video0", os.O_RDWR)
            b = libc.v4l2_open(b"/dev/video0", os.O_RDWR)
            print(a >= 0, b, errno.errorcode.get(ctypes.get_errno()))
            # Not a camera: the real libv4l2 answers, as it does on its own.
            other = libc.v4l2_open(b"/dev/null", os.O_RDWR)
            print(other, errno.errorcode.get(ctypes.get_errno()))
            print(libc.v4l2_close(a))
            c = libc.v4l2_open(b"/dev/video0", os.O_RDWR)
            print(c >= 0)
        """)
        r = subprocess.run([sys.executable, "-c", code], env=self.env(), capture_output=True, text=True)
        self.assertEqual(r.stdout.split("\n")[:4], ["True -1 EBUSY", "-1 ENOTTY", "0", "True"], r.stderr)
        self.assertEqual([e[0] for e in self.events()], ["open", "busy", "close", "open"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
