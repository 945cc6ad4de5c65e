#!/usr/bin/env bash
# Figures for the terminal viewer, on the demo's largest set (the largest
# playfield, then the most cel lines): the time from start to the first
# frame at a pseudo-terminal (and set 12's against its floor), the time and
# bytes of one drag frame in each mode at 200x60 against a whole frame, the
# peak memory, and how near the colours of the block modes come to the
# picture (sets 12 and PEL_PF).
#   bash bench/view.sh [build-directory]     (default: build)
# RUNS changes how many starts are timed (20).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
runs=${RUNS:-20}
viewer=$build/kissmenu-view

cmake --build "$build" --target kissmenu-view view_frames > /dev/null
frames=$(find "$build" -name view_frames -type f -perm -u+x | head -n 1)

# The largest set: "(w,h)" gives the playfield, 448x320 when missing.
largest=$(
    find "$here/demo" -iname '*.cnf' | while IFS= read -r cnf; do
        tr -d '\r' < "$cnf" | awk -v f="$cnf" '
            /^\(/ { gsub(/[()]/, ""); split($0, s, ","); w = s[1] + 0; h = s[2] + 0 }
            /^#/ { cels++ }
            END { if (!w) { w = 448; h = 320 }; printf "%d %d %s\n", w * h, cels, f }'
    done | sort -k1,1n -k2,2n | tail -n 1 | cut -d' ' -f3-)
echo "set: ${largest#"$here/"}"

# Starts at a 200x60 pseudo-terminal in truecolor; the first frame ends with
# the status line's erase to its end. Then q, and the peak memory of all.
PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 - "$viewer" "$largest" "$runs" <<'EOF'
import resource, sys, time
import pty_viewer

viewer, config, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = []
for _ in range(runs):
    t0 = time.monotonic()
    pid, fd = pty_viewer.start(viewer, [config], 200, 60)
    pty_viewer.read_until(fd, b"\x1b[K")
    times.append((time.monotonic() - t0) * 1000)
    pty_viewer.end(pid, fd)
times.sort()
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("first frame at 200x60 (truecolor): median %.1f ms, fastest %.1f ms, slowest %.1f ms of %d starts"
      % (times[len(times) // 2], times[0], times[-1], runs))
print("peak memory: %.1f MiB" % (peak / 1024))
EOF

# The first frame of set 12 against cat writing the same bytes.
PYTHONPATH=$here/bench PYTHONDONTWRITEBYTECODE=1 python3 "$here/bench/view_first_frame.py" "$viewer" \
    "$here/demo/EBR_T/EBR_T.CNF"

for mode in truecolor 256 16; do
    "$frames" "$largest" 200 60 "$mode" 100
done

# The pixel modes: a whole frame against one drag step, with cells of
# unknown size and of 10x20 pixels, on the largest set and on set 12 (whose
# top is the largest object that moves there).
for cnf in "$largest" "$here/demo/EBR_T/EBR_T.CNF"; do
    for mode in kitty iterm2 sixel; do
        "$frames" "$cnf" 200 60 "$mode" 20
        "$frames" "$cnf" 200 60 "$mode" 20 10 20
    done
done

# The colours of each block mode against the picture, beside chafa's own
# tool (skipped without it).
if command -v chafa > /dev/null && command -v convert > /dev/null; then
    for cnf in "$here/demo/EBR_T/EBR_T.CNF" "$here/demo/PEL_P/PEL_PF.CNF"; do
        python3 "$here/bench/view_colours.py" "$viewer" "$cnf" 80x24 200x60
    done
else
    echo "colours: skipped (needs chafa and ImageMagick's convert)"
fi
