"""Codes in view of the simulated webcam are reported once each, as the
window shows them: QR, EAN-13, Code 128, two at once, UTF-8 and NUL data,
a code held in view, a code that leaves and comes back."""

import time
import unittest

from desktop import OneProgram, report, run_tests, shown_bytes


class Reports(OneProgram, unittest.TestCase):
    def scan(self, scene, until):
        """One scan of `scene` that ends with q at scene time `until`;
        returns the log lines and the status text shown before q."""
        self.app.set_scene(scene)
        self.app.start_scan()
        self.app.sleep_until_scene(until)
        lines, status = self.app.lines(), self.app.status()
        self.app.end_scan_with_key("q")
        return lines, status

    def test_each_code_reported_once_while_held(self):
        # The library passes UTF-8 through when a BOM or an ECI announces it;
        # data with a NUL byte shows every byte. Compared as the bytes the
        # line stands for: a character that no font here draws is its mark.
        for name in ["qr", "ean13", "code128", "utf8bom", "utf8eci", "nul", "nul128"]:
            with self.subTest(code=name):
                lines, status = self.scan([(0, name)], until=4)
                self.assertEqual([shown_bytes(l) for l in lines], [shown_bytes(report(name))])
                self.assertEqual(status, lines[0])

    def test_two_codes_in_one_frame(self):
        lines, status = self.scan([(0, "two")], until=4)
        self.assertCountEqual(lines, [report("qr"), report("code128")])
        self.assertIn(status, lines)

    def test_code_that_returns(self):
        for away, times in [(0.5, 1), (3.0, 2)]:
            with self.subTest(away=away):
                scene = [(0, "qr"), (1.5, None), (1.5 + away, "qr")]
                lines, _ = self.scan(scene, until=1.5 + away + 2)
                self.assertEqual(lines, [report("qr")] * times)


if __name__ == "__main__":
    run_tests()
