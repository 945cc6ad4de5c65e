#!/usr/bin/env python3
"""How soon kissmenu-view ends when a hostile archive keeps its reader busy:
the time from `q` and from SIGTERM to the end of the process, and how long
opening the archive takes, for this build's viewer and, when one is named,
another build's to compare with (the median and the worst of RUNS runs, 3).

usage: python3 bench/view_archives.py tab|open VIEWER [OTHER-VIEWER]

tab: the key or signal comes 0.1 s after Tab, at a 200x60 pseudo-terminal:
  many     a 0.5 MB ZIP of 5,000 members and 200 .cnf files that hold no set
           (Tab tries each of them in turn)
  huge     a ZIP of 65,000 members whose other .cnf names 4,096 cels
  large    a ZIP whose other .cnf names three 4096x4096 cels of zeros
open: the key or signal comes 0.1 s after the viewer starts; and the time
to open the archive and write its picture (--png):
  streamed a 1 MiB ZIP with no central directory whose members' sizes follow
           their data, the last of them 1 GiB of zeros that no .cnf names
  zeros    a ZIP signature and 4 GiB of zeros (a sparse file)
A viewer still running after 60 s is killed and counted as 60 s.
"""
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

import pty_viewer

RUNS = int(os.environ.get("RUNS", "3"))
LIMIT = 60.0


def cel(side, bits=8, fill=1):
    pixels = side * side * (4 if bits == 32 else 1)
    return b"KiSS" + bytes([0x20, bits, 0, 0]) + struct.pack("<HHHH", side, side, 0, 0) + bytes(16) + bytes([fill]) * pixels


PALETTE = b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<HH", 16, 1) + bytes(20) + bytes(range(48))
DOLL = b"(100,100)\n%P.KCF\n#0 A.CEL\n$0 0,0\n"


def make_tab_sets(work):
    sets = {}
    path = sets["many"] = os.path.join(work, "many.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("A.CNF", DOLL)
        z.writestr("P.KCF", PALETTE)
        z.writestr("A.CEL", cel(10))
        for i in range(200):
            z.writestr("N%03d.CNF" % i, "no set here\n")
        for i in range(5000):
            z.writestr("F%04d.TXT" % i, "x" * 50)
    path = sets["huge"] = os.path.join(work, "huge.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("A.CNF", DOLL)
        z.writestr("B.CNF", "(100,100)\n%P.KCF\n" + "".join("#%d C%d.CEL\n" % (i % 1000, i) for i in range(4096)) +
                   "$0 " + "0,0 " * 1000 + "\n")
        z.writestr("P.KCF", PALETTE)
        z.writestr("A.CEL", cel(10))
        for i in range(4096):
            z.writestr("C%d.CEL" % i, cel(10, fill=2))
        for i in range(65000 - 4100):
            z.writestr("F%05d.TXT" % i, "")
    path = sets["large"] = os.path.join(work, "large.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("A.CNF", DOLL)
        z.writestr("P.KCF", PALETTE)
        z.writestr("A.CEL", cel(10))
        z.writestr("LARGE.CNF", b"(4096,4096)\n#0 Z0.CEL\n#1 Z1.CEL\n#2 Z2.CEL\n$0\n")
        for i in range(3):
            z.writestr("Z%d.CEL" % i, cel(4096, 32, 0))
    return sets


class Unseekable:
    """A file that zipfile cannot seek in, so that it writes each member's
    sizes after its data."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def flush(self):
        self.f.flush()


def make_open_sets(work):
    sets = {}
    path = sets["streamed"] = os.path.join(work, "streamed.zip")
    with open(path, "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("A.CNF", DOLL)
            z.writestr("P.KCF", PALETTE)
            z.writestr("A.CEL", cel(10))
            with z.open("ZEROS.TXT", "w") as member:
                block = bytes(1 << 20)
                for _ in range(1024):
                    member.write(block)
    with open(path, "rb") as f:
        data = f.read()
    end = data.rindex(b"PK\x05\x06")
    with open(path, "wb") as f:
        f.write(data[:struct.unpack("<I", data[end + 16:end + 20])[0]])
    path = sets["zeros"] = os.path.join(work, "zeros.zip")
    with open(path, "wb") as f:
        f.write(b"PK\x03\x04")
        f.truncate(4 << 30)
    return sets


def ended_after(viewer, path, how, after_tab):
    pid, fd = pty_viewer.start(viewer, [path], 200, 60)
    try:
        if after_tab:
            pty_viewer.read_until(fd, b"q quit", timeout=LIMIT)
            os.write(fd, b"\t")
        time.sleep(0.1)
        t0 = time.monotonic()
        if how == "q":
            os.write(fd, b"q")
        else:
            os.kill(pid, signal.SIGTERM)
        while time.monotonic() - t0 < LIMIT:
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return time.monotonic() - t0
            pty_viewer.drain(fd, 0.001, idle=0.001)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return LIMIT
    finally:
        os.close(fd)


def opened_in(viewer, path, work):
    t0 = time.monotonic()
    subprocess.run([viewer, "--png", os.path.join(work, "out.png"), path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=LIMIT * 5)
    return time.monotonic() - t0


def figures(label, times):
    return "%s median %.3f s, worst %.3f s" % (label, statistics.median(times), max(times))


def main():
    what, viewers = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as work:
        sets = make_tab_sets(work) if what == "tab" else make_open_sets(work)
        for name, path in sets.items():
            for n, viewer in enumerate(viewers):
                label = "this" if n == 0 else "other"
                line = "%-8s %-5s" % (name, label)
                for how in ("q", "SIGTERM"):
                    line += "  " + figures(how + ":", [ended_after(viewer, path, how, what == "tab") for _ in range(RUNS)])
                if what == "open":
                    line += "  " + figures("open and --png:", [opened_in(viewer, path, work) for _ in range(RUNS)])
                print(line, flush=True)


if __name__ == "__main__":
    main()
