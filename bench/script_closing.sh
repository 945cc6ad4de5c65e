#!/usr/bin/env bash
# Figures for kissmenu-view against scripts that keep its engine busy: the
# time from `q` and from SIGTERM to the end of the process, at a 200x60
# pseudo-terminal, for this build's viewer and, when one is named, another
# build's to compare with (the median and the worst of RUNS runs, 3), and
# the viewer's peak memory (VmHWM) as the key or the signal comes.
#   bash bench/script_closing.sh [build-directory [other-kissmenu-view]]
# The sets (one 10x10 cel per line; an alarm that sets itself again at 1 ms
# runs the work, except in `start`):
#   moves     20,000 moves among 65,000 events that never fire
#   letcollide 50 letcollide over two names of 2,048 cel lines each, apart
#   elseifs   6,000 gosubs into an if with 60,000 false elseifs
#   altmap    19,000 altmaps of a name of 4,095 cel lines
#   start     1,000 letcollide as the doll opens, over two names of 300 lines
#             (q and the signal come 0.3 s after the viewer starts)
#   changeset two sets shown in turn on a 4096x4096 playfield, each the same
#             16 half seen-through 3000x3000 cels, so that every alarm asks
#             for the whole picture again
# The end is looked for every millisecond; a viewer still running after
# 60 s is killed and counted as 60 s.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
other=${2:-}
runs=${RUNS:-3}
viewer=$build/kissmenu-view
cmake --build "$build" --target kissmenu-view > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import os, struct, sys

work = sys.argv[1]


def cel(index):
    return b"KiSS" + bytes([0x20, 8, 0, 0]) + struct.pack("<HHHH", 10, 10, 0, 0) + bytes(16) + bytes([index]) * 100


def palette():
    return b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<HH", 16, 1) + bytes(20) + bytes(range(48))


def big_cel(side, index):
    return b"KiSS" + bytes([0x20, 8, 0, 0]) + struct.pack("<HHHH", side, side, 0, 0) + bytes(16) + bytes([index]) * side * side


def make(name, cels, positions, script, size="(200,200)", files=()):
    d = os.path.join(work, name)
    os.makedirs(d)
    with open(os.path.join(d, "SET.CNF"), "w") as f:
        f.write(size + "\n%P.KCF\n" + cels + "$0 " + positions + "\n;@EventHandler\n" + script)
    for file, data in (("A.CEL", cel(1)), ("B.CEL", cel(2)), ("P.KCF", palette())) + tuple(files):
        with open(os.path.join(d, file), "wb") as f:
            f.write(data)


ticking = ";@initialize() timer(1,1)\n;@alarm(1) timer(1,1)"
make("moves", "#0 A.CEL\n", "0,0",
     ticking + " move(#0,1,0) move(#0,-1,0)" * 10000 + "\n" + ";@never()\n" * 65000)
make("letcollide", "#0 A.CEL\n" * 2048 + "#1 B.CEL\n" * 2048, "0,0 100,100",
     ticking + ' letcollide(C,"A.CEL","B.CEL")' * 50 + "\n")
make("elseifs", "#0 A.CEL\n", "0,0",
     ticking + " gosub(1)" * 6000 + "\n;@label(1) ifequal(A,1)" + " elseifequal(A,1)" * 60000 + " endif()\n")
make("altmap", "#0 A.CEL\n" * 4095, "0,0", ticking + ' altmap("A.CEL")' * 19000 + "\n")
make("start", "#0 A.CEL\n" * 300 + "#1 B.CEL\n" * 300, "0,0 100,100",
     ";@initialize()" + ' letcollide(C,"A.CEL","B.CEL")' * 1000 + "\n")
make("changeset", "".join("#%d C.CEL *0 :0 1 ;%%t128\n" % k for k in range(16)), " ".join(["0,0"] * 16) +
     "\n$1 " + " ".join(["0,0"] * 16),
     ";@initialize() timer(1,1)\n;@alarm(1) changeset(1) timer(2,1)\n;@alarm(2) changeset(0) timer(1,1)\n",
     "(4096,4096)", (("C.CEL", big_cel(3000, 3)),))
EOF

PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 - "$work" "$runs" "$viewer" ${other:+"$other"} <<'PY'
import os, select, signal, statistics, sys, time
import pty_viewer

work, runs, viewers = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
limit = 60.0


def gone(pid):
    return os.waitpid(pid, os.WNOHANG)[0] == pid


def one_run(viewer, name, how):
    pid, fd = pty_viewer.start(viewer, [os.path.join(work, name, "SET.CNF")], 200, 60)
    if name != "start":
        pty_viewer.read_until(fd, b"q quit", timeout=limit)  # the first frame
    pty_viewer.drain(fd, 0.3)  # the alarms, or the start, at work
    try:
        with open("/proc/%d/status" % pid) as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM")) // 1024
    except (OSError, StopIteration):
        peak = 0
    t0 = time.monotonic()
    if how == "q":
        os.write(fd, b"q")
    else:
        os.kill(pid, signal.SIGTERM)
    while not gone(pid):
        if time.monotonic() - t0 > limit:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
        if select.select([fd], [], [], 0.001)[0]:
            try:
                os.read(fd, 1 << 20)
            except OSError:
                pass
    os.close(fd)
    return min(time.monotonic() - t0, limit) * 1000, peak


print("set         how      viewer   median      worst      peak   (%d runs)" % runs)
for name in ("moves", "letcollide", "elseifs", "altmap", "start", "changeset"):
    for how in ("q", "SIGTERM"):
        for label, viewer in zip(("this", "other"), viewers):
            done = [one_run(viewer, name, how) for _ in range(runs)]
            times = [t for t, _ in done]
            print("%-11s %-8s %-6s %8.1f ms %8.1f ms %5d MiB" % (name, how, label, statistics.median(times),
                                                            max(times), max(p for _, p in done)))
PY
