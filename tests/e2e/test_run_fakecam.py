"""The run command's fallback without a display: scripts/run-fakecam
--headless prints the scan's log lines and saves the two screenshots."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

from desktop import END_TEXT, report, required_env

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


class RunFakecam(unittest.TestCase):
    def test_headless_scan(self):
        with tempfile.TemporaryDirectory() as shots:
            env = dict(os.environ, TESTZBAR_SHOTS=shots)
            env.pop("DISPLAY", None)
            r = subprocess.run([os.path.join(ROOT, "scripts", "run-fakecam"), required_env("TESTZBAR_EXE")],
                               env=env, capture_output=True, text=True, timeout=120)
            sys.stdout.write(r.stdout)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertIn(shots, lines[0])
            for name in ["qr", "code128", "ean13"]:
                self.assertIn(report(name), lines)
            self.assertIn("Status: " + END_TEXT, lines)
            self.assertEqual(png_size(os.path.join(shots, "main-window.png")), (320, 240))
            self.assertEqual(png_size(os.path.join(shots, "preview.png")), (640, 480))


if __name__ == "__main__":
    unittest.main(verbosity=2)
