"""A V4L2 client driven line by line, for the simulated webcam's tests: it
runs in a process of its own with the camera preloaded and makes its calls
through the C library (open, ioctl, mmap, poll, stat), as a program does.

Each line on stdin is one request; each answer is one line on stdout:
"ok [values]" or the errno name.
    open NAME            a handle called NAME on the camera
    close NAME
    g_fmt NAME [output]  -> fourcc width height (output: of that buffer type)
    s_fmt NAME FOURCC W H [output]
    reqbufs NAME COUNT [mmap|userptr]   -> count granted
    qbuf NAME INDEX      (all buffers: INDEX "all")
    dqbuf NAME           -> index bytesused first-two-bytes-hex
    streamon NAME / streamoff NAME
    poll NAME EVENTS MS  EVENTS: in or none -> revents names
    stat                 -> the node's type and major
    setlocale            the environment's locale, as Qt sets it at start
"""

import ctypes
import errno
import fcntl
import locale
import mmap
import os
import select
import stat
import struct
import sys


def ioc(direction, nr, size):
    return (direction << 30) | (size << 16) | (ord("V") << 8) | nr


W, R = 1, 2
G_FMT, S_FMT = ioc(R | W, 4, 208), ioc(R | W, 5, 208)
REQBUFS = ioc(R | W, 8, 20)
QUERYBUF, QBUF, DQBUF = ioc(R | W, 9, 88), ioc(R | W, 15, 88), ioc(R | W, 17, 88)
STREAMON, STREAMOFF = ioc(W, 18, 4), ioc(W, 19, 4)
CAPTURE, OUTPUT, MMAP, USERPTR = 1, 2, 1, 2
DEVICE = os.environ.get("FAKECAM_DEVICE", "/dev/video0")


def fourcc(text):
    return struct.unpack("<I", text.encode())[0]


class Client:
    def __init__(self):
        self.fds = {}
        self.memory = MMAP
        self.maps = {}
        self.user = []

    def request(self, fd, req, buf):
        fcntl.ioctl(fd, req, buf, True)
        return buf

    def buffer(self, index):
        b = bytearray(88)
        struct.pack_into("<II", b, 0, index, CAPTURE)
        struct.pack_into("<I", b, 60, self.memory)
        return b

    def do(self, words):
        cmd, args = words[0], words[1:]
        if cmd == "setlocale":
            locale.setlocale(locale.LC_ALL, "")
            return "ok %s" % locale.localeconv()["decimal_point"]
        if cmd == "stat":
            st = os.stat(DEVICE)
            return "ok %s %d" % ("chr" if stat.S_ISCHR(st.st_mode) else "other", os.major(st.st_rdev))
        if cmd == "open":
            self.fds[args[0]] = os.open(DEVICE, os.O_RDWR | os.O_NONBLOCK)
            return "ok"
        fd = self.fds[args[0]]
        if cmd == "close":
            os.close(self.fds.pop(args[0]))
            return "ok"
        kind = OUTPUT if args[-1:] == ["output"] else CAPTURE
        if cmd == "g_fmt":
            b = bytearray(208)
            struct.pack_into("<I", b, 0, kind)
            self.request(fd, G_FMT, b)
            w, h, f = struct.unpack_from("<III", b, 8)
            return "ok %s %d %d" % (struct.pack("<I", f).decode(), w, h)
        if cmd == "s_fmt":
            b = bytearray(208)
            struct.pack_into("<IxxxxIIII", b, 0, kind, int(args[2]), int(args[3]), fourcc(args[1]), 1)
            self.request(fd, S_FMT, b)
            w, h, f = struct.unpack_from("<III", b, 8)
            return "ok %s %d %d" % (struct.pack("<I", f).decode(), w, h)
        if cmd == "reqbufs":
            self.memory = USERPTR if args[2:] == ["userptr"] else MMAP
            b = bytearray(20)
            struct.pack_into("<III", b, 0, int(args[1]), CAPTURE, self.memory)
            self.request(fd, REQBUFS, b)
            count = struct.unpack_from("<I", b, 0)[0]
            self.maps.clear()
            if self.memory == MMAP:
                for i in range(count):
                    q = self.request(fd, QUERYBUF, self.buffer(i))
                    offset, length = struct.unpack_from("<QI", q, 64)
                    self.maps[i] = mmap.mmap(fd, length, mmap.MAP_SHARED, mmap.PROT_READ, offset=offset)
            else:
                g = bytearray(208)
                struct.pack_into("<I", g, 0, CAPTURE)
                self.request(fd, G_FMT, g)
                size = struct.unpack_from("<I", g, 28)[0]
                self.user = [ctypes.create_string_buffer(size) for _ in range(count)]
            self.count = count
            return "ok %d" % count
        if cmd == "qbuf":
            for i in range(self.count) if args[1] == "all" else [int(args[1])]:
                b = self.buffer(i)
                if self.memory == USERPTR:
                    struct.pack_into("<QI", b, 64, ctypes.addressof(self.user[i]), len(self.user[i]))
                self.request(fd, QBUF, b)
            return "ok"
        if cmd == "dqbuf":
            b = self.request(fd, DQBUF, self.buffer(0))
            index, _, used = struct.unpack_from("<III", b, 0)
            data = self.maps[index][:2] if self.memory == MMAP else self.user[index].raw[:2]
            return "ok %d %d %s" % (index, used, data.hex())
        if cmd in ("streamon", "streamoff"):
            self.request(fd, STREAMON if cmd == "streamon" else STREAMOFF, struct.pack("<I", CAPTURE))
            return "ok"
        if cmd == "poll":
            p = select.poll()
            p.register(fd, select.POLLIN if args[1] == "in" else 0)
            got = p.poll(int(args[2]))
            names = [n for n in ("POLLIN", "POLLPRI", "POLLERR", "POLLHUP") if got and got[0][1] & getattr(select, n)]
            return "ok " + ("|".join(names) or "-")
        raise ValueError("unknown request %r" % cmd)


def main():
    client = Client()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            answer = client.do(words)
        except OSError as e:
            answer = errno.errorcode.get(e.errno, str(e.errno))
        print(answer, flush=True)


if __name__ == "__main__":
    main()
