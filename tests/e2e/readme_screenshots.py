"""The README's pictures of the main window that the scripted scan
(demo_scan.py) does not make: after a press without a camera, and the
reports of the two codes made to mislead. scripts/make-screenshots.sh
starts it inside dbus-run-session.   usage: readme_screenshots.py OUTPUT-FOLDER
"""

import os
import sys

from demo_scan import screenshot
from desktop import END_TEXT, NO_CAMERA, Program, report


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    app = Program([(0, None)])
    try:
        app.set_fault("unplug")
        app.press_start()
        app.wait_lines(lambda l: l == [NO_CAMERA], what="the camera error")
        app.wait_status(END_TEXT)
        screenshot(app.main_id, os.path.join(out, "main-window-no-camera.png"))

        app.set_fault("ok")
        app.set_scene([(0, "hostile"), (2, "forged")])
        app.start_scan()
        wanted = [report("hostile"), report("forged")]
        app.wait_lines(lambda l: l == wanted, timeout=15, what="the two misleading codes")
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
