"""The README's pictures of the main window that the scripted scan
(demo_scan.py) does not make: after a press without a camera, and the
reports of codes made to mislead. scripts/make-screenshots.sh
starts it inside dbus-run-session.   usage: readme_screenshots.py OUTPUT-FOLDER
"""

import os
import sys

from desktop import END_TEXT, NO_CAMERA, report, run_script, screenshot, shown_bytes


def pictures(app, out):
    app.set_fault("unplug")
    app.press_start()
    # The error, then the library's reason.
    app.wait_lines(lambda l: l[:1] == [NO_CAMERA] and len(l) == 2, what="the camera error")
    app.wait_status(END_TEXT)
    screenshot(app.main_id, os.path.join(out, "main-window-no-camera.png"))

    app.set_fault("ok")
    codes = ["frame", "nulurl", "typed", "tabs"]
    app.set_scene([(2 * i, name) for i, name in enumerate(codes)])
    app.start_scan()
    # As the bytes the lines stand for: pictures and marks as the fonts have them.
    wanted = [shown_bytes(report(name)) for name in codes]
    app.wait_lines(lambda l: [shown_bytes(x) for x in l] == wanted, timeout=20, what="the misleading codes")
    screenshot(app.main_id, os.path.join(out, "main-window-hostile-codes.png"))
    app.end_scan_with_key("q")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    return run_script([(0, None)], lambda app: pictures(app, out))


if __name__ == "__main__":
    sys.exit(main())
