#!/usr/bin/env python3
"""The first frame against its floor: from the start of kissmenu-view at a
200x60 pseudo-terminal (truecolor) to the end of its first frame (the status
line's erase to its end), against `cat` writing the same bytes to the same
kind of terminal, the two started in turns, RUNS times each (default 40),
each from the fork to the last byte read. The terminal answers the primary
device attributes at once, as every terminal does (pty_viewer), which ends
the viewer's wait for the answers to its questions at the start.

usage: python3 bench/view_first_frame.py VIEWER CONFIG [VIEWER...]
       (each further VIEWER, another build to compare, is timed in the same turns)
"""
import os
import statistics
import sys
import tempfile
import time

import pty_viewer

RUNS = int(os.environ.get("RUNS", "40"))
END = b"\x1b[K"


def first_frame(viewer, config):
    """Milliseconds from the start to the end of the first frame, and its bytes."""
    start = time.monotonic()
    pid, fd = pty_viewer.start(viewer, [config], 200, 60)
    seen = pty_viewer.read_until(fd, END)
    took = (time.monotonic() - start) * 1000
    pty_viewer.end(pid, fd)
    return took, seen[:seen.index(END) + len(END)]


def floor(frame):
    """Milliseconds for cat to write the frame's bytes to the terminal."""
    start = time.monotonic()
    pid, fd = pty_viewer.start("/bin/cat", [frame], 200, 60)
    pty_viewer.read_until(fd, END)
    took = (time.monotonic() - start) * 1000
    os.waitpid(pid, 0)
    os.close(fd)
    return took


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    viewers, config = [sys.argv[1]] + sys.argv[3:], sys.argv[2]
    times = {v: [] for v in viewers}
    floors = []
    with tempfile.NamedTemporaryFile(suffix=".frame") as frame:
        _, seen = first_frame(viewers[0], config)
        frame.write(seen)
        frame.flush()
        for _ in range(RUNS):
            for v in viewers:
                times[v].append(first_frame(v, config)[0])
            floors.append(floor(frame.name))
        low = statistics.median(floors)
        print("%s, %d bytes, %d starts each" % (os.path.basename(config), len(seen), RUNS))
        print("  %-40s median %5.2f ms" % ("floor (cat of the same bytes)", low))
        for v in viewers:
            mid = statistics.median(times[v])
            print("  %-40s median %5.2f ms  %.2fx the floor" % (v, mid, mid / low))


if __name__ == "__main__":
    main()
