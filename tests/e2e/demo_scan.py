"""A short scripted scan on the simulated webcam, for machines without a
display (scripts/run-fakecam starts it inside dbus-run-session): presses
"Start ZBar", lets a few sample codes pass the camera, saves screenshots of
the main window and of ZBar's preview window, ends with q and prints the
log lines.   usage: demo_scan.py OUTPUT-FOLDER
"""

import os
import subprocess
import sys
import time

from desktop import MAIN_TITLE, Program, report, windows, xdotool

SCENE = [(0, "qr"), (2, "two"), (4, "ean13")]


def screenshot(window_id, path):
    xdotool("windowraise", window_id)
    time.sleep(0.3)
    subprocess.run(["import", "-window", str(window_id), path], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    app = Program(SCENE)
    try:
        app.start_scan()
        wanted = [report("qr"), report("code128"), report("ean13")]
        app.wait_lines(lambda l: all(w in l for w in wanted), timeout=15, what="the sample codes")
        # The EAN-13 is still in view, with the library's frame around it.
        screenshot(app.preview(), os.path.join(out, "preview.png"))
        screenshot(windows(MAIN_TITLE)[0], os.path.join(out, "main-window.png"))
        app.end_scan_with_key("q")
        for line in app.lines():
            print(line)
        print("Status: " + app.status())
        rc, _ = app.close_main()
        if rc != 0:
            print("the program ended with status %s" % rc, file=sys.stderr)
            return 1
    finally:
        app.finish()
    print("Screenshots: %s" % " ".join(os.path.join(out, n) for n in ("main-window.png", "preview.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
