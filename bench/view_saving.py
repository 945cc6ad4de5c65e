#!/usr/bin/env python3
"""How soon kissmenu-view ends while `s` saves the largest picture it takes,
a 4096x4096 playfield of noise (which compresses least): from `q` and from
SIGTERM, sent 0.3 s after `s`, to the end of the process, the median and the
worst of RUNS runs (default 5), and what the save left in its directory
(nothing, or a whole PNG), beside `q` with no save under way. Then how long
the save itself takes, from `s` to the status line's note, while the viewer
stays open.

usage: python3 bench/view_saving.py [path/to/kissmenu-view]   (default: build/kissmenu-view)
"""
import os
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "view"))
import pty_test  # noqa: E402  (its pseudo-terminal)

RUNS = int(os.environ.get("RUNS", "5"))
SIDE = 4096


def make_noise(directory):
    header = b"KiSS" + bytes([0x20, 32, 0, 0]) + struct.pack("<HHHH", SIDE, SIDE, 0, 0) + bytes(16)
    with open(os.path.join(directory, "NOISE.CEL"), "wb") as f:
        f.write(header + os.urandom(4 * SIDE * SIDE))
    config = os.path.join(directory, "NOISE.CNF")
    with open(config, "w") as f:
        f.write("(%d,%d)\n#0 NOISE.CEL\n$0\n" % (SIDE, SIDE))
    return config


def started(viewer, config, saves):
    t = pty_test.Terminal(80, 25)
    t.start([viewer, "--save-dir", saves, config])
    t.wait_for("the first frame", lambda: "q quit" in t.status_line(), timeout=30)
    return t


def left_behind(saves):
    """What a save left: nothing, whole PNGs, or anything else by name."""
    names = sorted(os.listdir(saves))
    for name in names:
        with open(os.path.join(saves, name), "rb") as f:
            data = f.read()
        if name.startswith(".") or not data.endswith(b"IEND\xaeB`\x82"):
            return "a partial file " + name
    return "%d whole PNG" % len(names) if names else "nothing"


def closing_run(viewer, config, saves, how, saving=True):
    t = started(viewer, config, saves)
    try:
        if saving:
            t.send(b"s")
        time.sleep(0.3)
        start = time.monotonic()
        if how == "q":
            t.send(b"q")
        else:
            os.kill(t.viewer, getattr(signal, how))
        while not t.exited():
            if time.monotonic() - start > 60:
                raise SystemExit("%s: still running after 60 s" % how)
            t.pump(0.001)
        return time.monotonic() - start
    finally:
        t.close()


def save_time(viewer, config, saves):
    t = started(viewer, config, saves)
    try:
        start = time.monotonic()
        t.send(b"s")
        t.wait_for("the note", lambda: "saved " in t.status_line(), timeout=60)
        return time.monotonic() - start
    finally:
        t.close()


def main():
    viewer = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/kissmenu-view")
    with tempfile.TemporaryDirectory() as d:
        config = make_noise(d)
        saves = os.path.join(d, "saves")
        print("program: %s, %d runs each" % (viewer, RUNS))
        for how, saving in (("q", False), ("q", True), ("SIGTERM", True)):
            times, left = [], set()
            for _ in range(RUNS):
                os.mkdir(saves)
                times.append(closing_run(viewer, config, saves, how, saving))
                left.add(left_behind(saves))
                shutil.rmtree(saves)
            print("%-7s %-16s median %6.1f ms  worst %6.1f ms  left: %s" % (
                how, "during a save:" if saving else "with no save:", 1000 * statistics.median(times),
                1000 * max(times), ", ".join(sorted(left))))
        os.mkdir(saves)
        print("the save itself, s to its note: %.2f s" % save_time(viewer, config, saves))


if __name__ == "__main__":
    main()
