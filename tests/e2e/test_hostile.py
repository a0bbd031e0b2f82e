"""Codes made to mislead, as the window shows them on the screen: where each
character of the log stands, read through the accessibility bus (AT-SPI's
character extents), as a screen magnifier would. A zero width space and a
right-to-left override show as marks and the row reads left to right from
its prefix; blanks that wrap a forged report leave its row indented; Hebrew
reads right to left inside the data. A noncharacter that Qt takes for a
line end, a NUL, the notation typed into the data and tabs each leave one
line that stands for every byte of the code."""

import unittest

import pyatspi

from desktop import OneProgram, report, run_tests, shown_bytes

PREFIX = "Barcode Read: QR-Code "


class Hostile(OneProgram, unittest.TestCase):
    def scan(self, name):
        """Scans sample `name` until its report is shown; returns the log's
        text interface and the line. The scan is ended with q."""
        self.app.set_scene([(0, name)])
        self.app.start_scan()
        self.addCleanup(self.app.end_scan_with_key, "q")
        self.app.wait_lines(lambda lines: len(lines) == 1, what="the report of %s" % name)
        return self.app.window.memo.queryText(), self.app.lines()[0]

    @staticmethod
    def extents(text, offset):
        return text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)

    def test_marks_and_left_to_right(self):
        text, line = self.scan("hostile")
        rows = {}
        for offset in range(len(line)):
            x, y, _, _ = self.extents(text, offset)
            rows.setdefault(y, []).append(x)
        for y, xs in rows.items():
            self.assertEqual(xs, sorted(xs), "the row at y=%d, left to right in reading order" % y)
        self.assertEqual(min(rows), self.extents(text, 0)[1], "the prefix on the first row")
        self.assertEqual(line, report("hostile"))
        self.assertIn("pay\u27e8U+200B\u27e9pal.com \u27e8U+202E\u27e9!nednufeg", line)
        self.assertEqual(self.app.status(), line)

    def test_each_code_is_one_line_of_all_its_bytes(self):
        for name in ["frame", "nulurl", "typed", "tabs"]:
            with self.subTest(code=name):
                self.app.set_scene([(0, name)])
                self.app.start_scan()
                self.app.wait_lines(lambda lines: len(lines) >= 1, what="the report of %s" % name)
                self.app.sleep_until_scene(3)
                lines = self.app.lines()
                self.app.end_scan_with_key("q")
                self.assertEqual(len(lines), 1, lines)
                self.assertEqual(shown_bytes(lines[0]), shown_bytes(report(name)))

    def test_a_wrapped_row_is_indented(self):
        text, line = self.scan("forged")
        self.assertEqual(line, report("forged"))
        forged = line.rindex("Barcode Read: EAN-13")
        x0, y0, _, _ = self.extents(text, 0)
        x, y, _, _ = self.extents(text, forged)
        self.assertGreater(y, y0, "the forged report stands on a row below")
        self.assertGreater(x, x0 + 10, "and starts indented")

    def test_hebrew_reads_right_to_left_after_the_prefix(self):
        text, line = self.scan("hebrew")
        self.assertEqual(line, report("hebrew"))
        start = len(PREFIX)
        prefix = [self.extents(text, i)[0] for i in range(start)]
        self.assertEqual(prefix, sorted(prefix))
        # The place before the first letter is the edge between the two
        # directions; the letters' own places follow it.
        word = [self.extents(text, i)[0] for i in range(start + 1, start + 4)]
        self.assertEqual(word, sorted(word, reverse=True), "the first Hebrew word, right to left")
        self.assertGreater(min(word), prefix[-1])


if __name__ == "__main__":
    run_tests()
