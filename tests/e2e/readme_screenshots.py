"""The README's pictures of the main window that the scripted scan
(demo_scan.py) does not make: after a press without a camera, and the
reports of codes made to mislead. scripts/make-screenshots.sh
starts it inside dbus-run-session.   usage: readme_screenshots.py OUTPUT-FOLDER
"""

import os
import sys

from demo_scan import screenshot
from desktop import END_TEXT, NO_CAMERA, Program, report, shown_bytes


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    app = Program([(0, None)])
    try:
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
        rc, _ = app.close_main()
        if rc != 0:
            print("the program ended with status %s" % rc, file=sys.stderr)
            return 1
    finally:
        app.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main())
