"""Reads the Test ZBar main window through the accessibility bus.

The program prints nothing of its own and reads no environment, so tests see
what a user sees: the log lines, the status text and the "Start ZBar" button,
through AT-SPI. Start the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
inside a D-Bus session that runs at-spi-bus-launcher (desktop.py, session.sh).
Needs Debian's python3-pyatspi; run with /usr/bin/python3.
"""

import time

import pyatspi


class Window:
    # A sanitizer build on a loaded machine takes seconds to show its window.
    def __init__(self, pid, timeout=20.0):
        self.pid = pid
        self.app = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.app = self._find_app()
            if self.app is not None and self._find(self.app, pyatspi.ROLE_PUSH_BUTTON) is not None:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("main window of pid %d not found on the accessibility bus" % pid)
        self.button = self._find(self.app, pyatspi.ROLE_PUSH_BUTTON)
        self.memo = self._find(self.app, pyatspi.ROLE_TEXT)
        self.status_bar = self._find(self.app, pyatspi.ROLE_STATUS_BAR)

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    # By the role itself: its name differs between releases of the
    # accessibility stack ("push button" on Debian 12, "button" on 13).
    def _find(self, node, role):
        try:
            if node.getRole() == role:
                return node
            for i in range(node.childCount):
                found = self._find(node.getChildAtIndex(i), role)
                if found is not None:
                    return found
        except Exception:
            pass
        return None

    def lines(self):
        """The message log, one entry a line."""
        text = self.memo.queryText()
        content = text.getText(0, -1)
        return content.split("\n") if content else []

    def status(self):
        """The text of the status bar's one panel."""
        label = self._find(self.status_bar, pyatspi.ROLE_LABEL)
        return label.name if label is not None else ""
