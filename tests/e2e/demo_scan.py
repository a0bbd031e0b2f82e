"""A short scripted scan on the simulated webcam, for machines without a
display (scripts/run-fakecam starts it inside dbus-run-session): presses
"Start ZBar", lets a few sample codes pass the camera, saves screenshots of
the main window and of ZBar's preview window, ends with q and prints the
log lines.   usage: demo_scan.py OUTPUT-FOLDER
"""

import os
import sys

from desktop import MAIN_TITLE, report, run_script, screenshot, windows

SCENE = [(0, "qr"), (2, "two"), (4, "ean13")]


def scan(app, out):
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


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if run_script(SCENE, lambda app: scan(app, out)) != 0:
        return 1
    print("Screenshots: %s" % " ".join(os.path.join(out, n) for n in ("main-window.png", "preview.png")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
