#!/usr/bin/env python3
"""Zips a folder so that the same files give the same bytes: entries sorted
by name, each with the time of SOURCE_DATE_EPOCH (UTC, zip's two-second
resolution), no owner, and the mode 644 (755 where the file is
executable).
Usage: make-zip.py OUTPUT.zip FOLDER NAME   (NAME: the folder's name inside)
"""
import os
import sys
import time
import zipfile


def main():
    out, folder, name = sys.argv[1:4]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # Zip cannot hold a time before 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    entries = []
    for base, dirs, files in os.walk(folder):
        rel = os.path.relpath(base, folder)
        prefix = name if rel == "." else name + "/" + rel.replace(os.sep, "/")
        entries.append((prefix + "/", None))
        entries += [(prefix + "/" + f, os.path.join(base, f)) for f in files]
    entries.sort()
    with zipfile.ZipFile(out + ".part", "w") as z:
        for arcname, path in entries:
            info = zipfile.ZipInfo(arcname, stamp)
            info.create_system = 3  # Unix, so that the modes below count
            if path is None:
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
                continue
            # Scripts keep their execute bit (git keeps it too).
            mode = 0o100755 if os.access(path, os.X_OK) else 0o100644
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
