#!/usr/bin/env bash
# Figures for Tab in the terminal viewer: the time from the key to the end of
# the first frame of the set's other configuration, on the demo's EBR_T (two
# configurations), from its directory and from a ZIP archive of it, at a
# 200x60 pseudo-terminal in truecolor. A frame ends with the status line's
# erase to its end, after the configuration's name.
# Then hostile archives (bench/view_archives.py tab): the time from q and
# from SIGTERM, sent while Tab reads, to the end of the process, by this
# build's viewer and, when one is named, another build's.
#   bash bench/tab.sh [build-directory [other-kissmenu-view]]     (default: build)
# RUNS changes how many steps are timed (40).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
runs=${RUNS:-40}
other=${2:-}
viewer=$build/kissmenu-view

cmake --build "$build" --target kissmenu-view > /dev/null

PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 - "$viewer" "$here/demo/EBR_T" "$runs" <<'PY'
import os, sys, tempfile, time, zipfile
import pty_viewer

viewer, set_dir, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])


def frame_with(fd, title):
    """Reads up to the end of the frame whose status line starts with `title`."""
    seen = pty_viewer.read_until(fd, title)
    pty_viewer.read_until(fd, b"\x1b[K", seen[seen.index(title):])


def steps(path):
    pid, fd = pty_viewer.start(viewer, [path], 200, 60)
    frame_with(fd, b"EBR_T.CNF 1/2")
    times = []
    names = [b"EBR_T2.CNF 2/2", b"EBR_T.CNF 1/2"]
    for i in range(runs):
        t0 = time.monotonic()
        os.write(fd, b"\t")
        frame_with(fd, names[i % 2])
        times.append((time.monotonic() - t0) * 1000)
    pty_viewer.end(pid, fd)
    times.sort()
    return times[len(times) // 2], times[int(len(times) * 0.9)]


with tempfile.TemporaryDirectory() as d:
    packed = os.path.join(d, "EBR_T.zip")
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
        for name in sorted(os.listdir(set_dir)):
            z.write(os.path.join(set_dir, name), "EBR_T/" + name)
    for label, path in (("directory", os.path.join(set_dir, "EBR_T.CNF")), ("zip archive", packed)):
        median, p90 = steps(path)
        print("Tab to the other configuration, from a %s: median %.1f ms, 90th percentile %.1f ms"
              " (%d steps, 200x60 truecolor)" % (label, median, p90, runs))
PY

echo
echo "Hostile archives: from q and from SIGTERM, 0.1 s after Tab, to the end of the viewer"
RUNS=3 PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 "$here/bench/view_archives.py" tab "$viewer" ${other:+"$other"}
