#!/usr/bin/env python3
"""Third-party notices of a Qt build, from Qt's own qt_attribution.json files.

usage: qt-notices.py QT-SOURCE BUILT-FILES OUTPUT

QT-SOURCE is the unpacked source that was built, BUILT-FILES the list of its
files (relative to QT-SOURCE, one a line) that went into what is shipped.
An attribution counts when one of those files lies in the code it describes
("Path" and "Files", relative to the folder of its qt_attribution.json; the
whole folder when it names neither). OUTPUT gets the notices with each
licence text once, CRLF line ends; the names go to the standard output.
"""

import json
import os
import sys


def entries(path):
    # Qt's files break strings over lines and repeat keys (the first of two
    # is a comment): the last value counts, as for Qt's own scanner.
    with open(path, encoding="utf-8") as f:
        data = json.loads(f.read(), strict=False)
    return data if isinstance(data, list) else [data]


def covers(base, entry, built):
    root = os.path.normpath(os.path.join(base, entry.get("Path", "")))
    files = entry.get("Files", "").split()
    if files:
        wanted = {os.path.normpath(os.path.join(root, f)) for f in files}
        return any(f in wanted for f in built)
    return any(f == root or f.startswith(root + "/") for f in built)


def licence_files(base, entry):
    names = entry.get("LicenseFiles") or entry.get("LicenseFile") or []
    if isinstance(names, str):
        names = [names]
    return [os.path.normpath(os.path.join(base, n)) for n in names]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    source, built_list, output = sys.argv[1:]
    with open(built_list, encoding="utf-8") as f:
        built = {os.path.normpath(line.strip()) for line in f if line.strip()}
    found = []
    for folder, dirs, names in os.walk(source):
        dirs.sort()
        if "qt_attribution.json" not in names:
            continue
        base = os.path.relpath(folder, source)
        for entry in entries(os.path.join(folder, "qt_attribution.json")):
            if covers(base, entry, built):
                found.append((base, entry))
    if not found:
        sys.exit("qt-notices: no attribution matches the built files")
    found.sort(key=lambda e: e[1].get("Name", e[1].get("Id", "")).lower())

    out = ["Third-party code in the Qt libraries of this folder",
           "",
           "Qt 6 contains code of others, each under its own licence. These notices",
           "were taken from the qt_attribution.json files of the Qt source that was",
           "built, for the code that went into Qt6Core.dll, Qt6Gui.dll,",
           "Qt6Widgets.dll, platforms\\qwindows.dll, styles\\qwindowsvistastyle.dll",
           "and the entry point linked into testzbar.exe.",
           ""]
    for _, entry in found:
        out.append("- " + entry.get("Name", entry.get("Id", "?")))
    printed = {}
    for base, entry in found:
        name = entry.get("Name", entry.get("Id", "?"))
        out += ["", "=" * 76, name, "=" * 76, ""]
        for key, label in (("Version", "Version"), ("Homepage", "Homepage"), ("QtUsage", "Use in Qt"),
                           ("License", "Licence"), ("LicenseId", "SPDX identifier")):
            if entry.get(key):
                out.append(f"{label}: {' '.join(entry[key].split())}")
        if entry.get("Copyright"):
            out += ["", "Copyright:"] + ["  " + line.strip() for line in entry["Copyright"].splitlines()]
        files = licence_files(base, entry)
        if not files:  # public domain code has no licence text
            out += ["", "No licence text: " + " ".join(entry.get("License", "none given").split()) + "."]
        for path in files:
            out.append("")
            if path in printed:
                out.append(f"Licence text: as for {printed[path]} above.")
                continue
            with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
                text = f.read().replace("\r\n", "\n").rstrip("\n")
            out += ["Licence text:", ""] + text.split("\n")
            printed[path] = name
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(line.rstrip() for line in out) + "\r\n")
    for _, entry in found:
        print(entry.get("Name", entry.get("Id", "?")))


if __name__ == "__main__":
    main()
