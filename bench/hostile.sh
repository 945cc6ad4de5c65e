#!/usr/bin/env bash
# Figures for kissmenu-view against hostile sets: the wall time and the peak
# memory of loading each one and writing its picture as a PNG (--png), by
# this build's viewer and, when one is named, by another build's to compare
# with. Then the demo's largest set opened from its directory against the
# same set kept as a ZIP and as an LZH (the median of RUNS starts, 20). Then
# hostile archives that keep the reader busy as they open (bench/
# view_archives.py open): the time from q and from SIGTERM to the end, and
# the time to open each and write its picture.
#   bash bench/hostile.sh [build-directory [other-kissmenu-view]]
# The sets:
#   sparse     40 cels of 60 MiB each whose headers say 10x10 (a directory
#              that packs to a few MB)
#   lookups    4,096 cel lines naming files that are not there, in a
#              directory of 20,000 files
#   largest    one 4096x4096 cel in colours, the largest the limits allow
#   copies     4,096 lines naming one 1024x1024 cel in colours
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
other=${2:-}
runs=${RUNS:-20}
viewer=$build/kissmenu-view
cmake --build "$build" --target kissmenu-view > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import os, struct, sys

work = sys.argv[1]

def cel_header(bits, w, h):
    return b"KiSS" + bytes([0x20, bits, 0, 0]) + struct.pack("<HHHH", w, h, 0, 0) + bytes(16)

def palette():
    return b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<HH", 16, 1) + bytes(20) + bytes(range(48))

def make(name, cnf, files):
    d = os.path.join(work, name)
    os.makedirs(d)
    with open(os.path.join(d, "SET.CNF"), "w") as f:
        f.write(cnf)
    for file, data, size in files:
        with open(os.path.join(d, file), "wb") as f:
            f.write(data)
            if size:
                f.truncate(size)

sparse = [("S%d.CEL" % i, cel_header(8, 10, 10) + bytes([1]) * 100, 60 << 20) for i in range(40)]
make("sparse", "(448,320)\n%P.KCF\n" + "".join("#%d S%d.CEL\n" % (i, i) for i in range(40)) + "$0\n",
     sparse + [("P.KCF", palette(), 0)])

make("lookups", "(448,320)\n" + "".join("#%d M%d.CEL\n" % (i % 1000, i) for i in range(4096)) + "$0\n",
     [("F%d.CEL" % i, b"", 0) for i in range(20000)])

make("largest", "(4096,4096)\n#0 BIG.CEL\n$0\n", [("BIG.CEL", cel_header(32, 4096, 4096), 32 + 4 * 4096 * 4096)])

make("copies", "(1024,1024)\n" + "".join("#%d C.CEL\n" % (i % 1000) for i in range(4096)) + "$0\n",
     [("C.CEL", cel_header(32, 1024, 1024), 32 + 4 * 1024 * 1024)])
EOF

# measure LABEL VIEWER SET: one load, its seconds, peak MiB and exit status.
measure() {
    local label=$1 program=$2 set=$3 status=0 seconds kib
    /usr/bin/time -o "$work/time" -f "%e %M" timeout 300 "$program" --png "$work/out.png" "$set/SET.CNF" \
        > /dev/null 2> "$work/err" || status=$?
    rm -f "$work/out.png"
    read -r seconds kib < <(tail -n 1 "$work/time")
    printf '%-8s %-6s %7s s %8s MiB  exit %s  %s\n' "$(basename "$set")" "$label" "$seconds" \
        "$((kib / 1024))" "$status" "$(head -n 1 "$work/err" | sed "s,$work/,," | cut -c 1-70)"
}

echo "set      viewer    time        peak"
for set in sparse lookups largest copies; do
    measure this "$viewer" "$work/$set"
    [ -n "$other" ] && measure other "$other" "$work/$set"
done

# The demo's largest set by its number of files, from its directory and packed.
largest=$(for d in "$here"/demo/*/; do echo "$(ls "$d" | wc -l) $d"; done | sort -n | tail -n 1 | cut -d' ' -f2)
name=$(basename "$largest")
mkdir -p "$work/packed"
cp -r "$largest" "$work/packed/$name"
(cd "$work/packed" && python3 -m zipfile -c "$work/$name.zip" "$name")
if command -v jlha > /dev/null; then
    (cd "$work/packed" && jlha a "$work/$name.lzh" "$name"/* > /dev/null 2>&1)
fi
echo
echo "$name: the median of $runs loads written as a PNG"
python3 - "$viewer" "$runs" "$work/out.png" "$work/packed/$name" "$work/$name.zip" "$work/$name.lzh" <<'EOF'
import os, statistics, subprocess, sys, time

viewer, runs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for path in sys.argv[4:]:
    if not os.path.exists(path):
        continue
    times = []
    for _ in range(runs):
        t0 = time.monotonic()
        subprocess.run([viewer, "--png", out, path], check=True, stdout=subprocess.DEVNULL)
        times.append((time.monotonic() - t0) * 1000)
    os.remove(out)
    kind = "directory" if os.path.isdir(path) else os.path.splitext(path)[1][1:].upper()
    print("  %-9s %6.1f ms" % (kind, statistics.median(times)))
EOF

echo
echo "Hostile archives: from q and from SIGTERM, 0.1 s after the start, to the end of the viewer"
RUNS=3 PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 "$here/bench/view_archives.py" open "$viewer" ${other:+"$other"}
