"""The keys and windows of a scan: space pauses and resumes, q and Q end
it, closing the preview ends it, and a second press while a scan holds the
camera fails with an "E: " line while the first scan goes on; so does a
press while another program holds the camera, or while the camera grants
no buffers (the library would crash on each). Each such line is followed
by one that says what failed, as does a start on a node that is no
capture device (a UVC camera's metadata node)."""

import os
import time
import unittest

from desktop import (END_TEXT, NO_CAMERA, PREVIEW_TITLE, no_camera, OneProgram, Program, report, required_env,
                     run_tests, sanitizer_runtime, wait_until, windows)


class Controls(OneProgram, unittest.TestCase):
    SCENE = [(0, "qr")]

    def setUp(self):
        self.assertFalse(self.app.camera_open(), "a scan of an earlier test still holds the camera")

    def assert_scan_ended(self, closes_before):
        app = self.app
        app.wait_camera("close", closes_before + 1)
        app.wait_status(END_TEXT)
        wait_until(lambda: not windows(PREVIEW_TITLE), 5, "the preview window to go")
        self.assertIsNone(app.proc.poll(), "the program ended with the scan")

    def test_pause_and_resume(self):
        app = self.app
        app.set_scene([(0, "qr"), (2.5, "code128")])
        app.start_scan()
        app.wait_lines(lambda l: l == [report("qr")], what="the QR report")
        app.toggle_pause()
        frames = app.camera_event_count("frame")
        # The Code 128 comes into view while paused: nothing is read.
        app.sleep_until_scene(4.5)
        self.assertEqual(app.lines(), [report("qr")])
        self.assertEqual(app.camera_event_count("frame"), frames, "frames taken while paused")
        app.toggle_pause()
        app.wait_lines(lambda l: l == [report("qr"), report("code128")], what="the Code 128 report after resume")
        # A resume forgets what was seen: the code still in view is new again.
        app.toggle_pause()
        app.toggle_pause()
        app.wait_lines(lambda l: l == [report("qr")] + [report("code128")] * 2,
                       what="the Code 128 reported again after the second resume")
        app.end_scan_with_key("q")

    def test_q_and_shift_q_end_the_scan_and_free_the_camera(self):
        app = self.app
        app.set_scene([(0, "qr")])
        for key in ["q", "Q", "q"]:
            with self.subTest(key=key):
                app.start_scan()   # scans again: the camera was given back
                app.wait_lines(lambda l: l == [report("qr")], what="the QR report")
                closes = app.camera_event_count("close")
                app.end_scan_with_key(key)
                self.assert_scan_ended(closes)
                self.assertEqual(app.lines(), [report("qr")])

    def test_closing_the_preview_ends_the_scan(self):
        app = self.app
        app.set_scene([(0, "code128")])
        for _ in range(2):
            app.start_scan()
            app.wait_lines(lambda l: l == [report("code128")], what="the Code 128 report")
            closes = app.camera_event_count("close")
            app.close_window(PREVIEW_TITLE)
            self.assert_scan_ended(closes)

    def test_second_press_while_the_camera_is_held(self):
        app = self.app
        app.set_scene([(0, "qr"), (3, "code128")])
        app.start_scan()
        app.wait_lines(lambda l: l == [report("qr")], what="the QR report")
        busy = app.camera_event_count("busy")
        app.press_start()
        held = no_camera("setting the camera's format (VIDIOC_S_FMT): Device or resource busy (16)")
        app.wait_lines(lambda l: l == held, what="the camera error of the second scan")
        self.assertEqual(app.camera_event_count("busy"), busy + 1)
        # The second scan has ended; the first one reads on.
        app.wait_lines(lambda l: l == held + [report("code128")], what="the first scan's next report")
        self.assertEqual(app.status(), report("code128"))
        self.assertEqual(len(windows(PREVIEW_TITLE)), 1)
        closes = app.camera_event_count("close")
        app.end_scan_with_key("q")
        self.assert_scan_ended(closes)


    def test_a_camera_that_cannot_be_taken(self):
        app = self.app
        app.set_scene([(0, "qr")])
        other = app.camera_client()
        try:
            # (what keeps the camera from this program, how it ends, what the
            # line after ours says first)
            cases = [
                ("held by another program", lambda: other.do("open x") + other.do("s_fmt x YUYV 640 480"),
                 lambda: other.do("close x"), "E: setting the camera's format (VIDIOC_S_FMT): Device or resource busy"),
                ("a failed buffer request", lambda: app.set_fault("reqbufs-fail"), lambda: app.set_fault("ok"),
                 "E: requesting a video buffer (VIDIOC_REQBUFS): "),
                ("no buffers granted", lambda: app.set_fault("reqbufs-none"), lambda: app.set_fault("ok"),
                 "E: requesting a video buffer (VIDIOC_REQBUFS): the driver granted none"),
            ]
            for name, begin, end, reason in cases:
                with self.subTest(case=name):
                    begin()
                    app.press_start()
                    app.wait_lines(lambda l: len(l) == 2 and l[0] == NO_CAMERA and l[1].startswith(reason),
                                   what="the camera error and what failed")
                    app.wait_status(END_TEXT)
                    self.assertIsNone(app.proc.poll(), "the program ended")
                    self.assertFalse(windows(PREVIEW_TITLE), "a preview without a camera")
                    end()
                    app.start_scan()
                    app.wait_lines(lambda l: l == [report("qr")], what="the report once the camera is free")
                    closes = app.camera_event_count("close")
                    app.end_scan_with_key("q")
                    self.assert_scan_ended(closes)
        finally:
            other.stop()

    def test_a_node_that_is_no_capture_device(self):
        # A program of its own, its camera answering as a metadata node.
        exe = required_env("TESTZBAR_EXE")
        runtime = sanitizer_runtime(exe)
        preload = ([runtime, "libzbar.so.0"] if runtime else []) + [required_env("METANODE_LIB"),
                                                                    required_env("FAKECAM_LIB")]
        app = Program([(0, "qr")], env={"LD_PRELOAD": " ".join(preload)})
        try:
            # Pressed through the accessibility bus: the group's own program
            # has its main window in the same place.
            app.window.button.queryAction().doAction(0)
            app.wait_lines(lambda l: l == ["E: ZBar zbar_processor_init(): -1",
                                           "E: zbar processor in _zbar_v4l2_probe(): unsupported request: "
                                           "v4l2 device does not support usable CAPTURE"],
                           what="the init error and the library's words for it")
            app.wait_status(END_TEXT)
            self.assertIsNone(app.proc.poll(), "the program ended")
        finally:
            # Not closed by its title, which would close the group's program.
            if app.proc.poll() is None:
                app.proc.terminate()
                app.proc.wait(5)
            app.finish()


if __name__ == "__main__":
    run_tests()
