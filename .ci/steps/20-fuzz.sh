#!/usr/bin/env bash
# About a minute each of fuzzing the menu loop over arbitrary standard input,
# the terminal viewer's readers over arbitrary files, its script engine
# over arbitrary scripts, presses, drags, sets and clocks, and its archive
# reader over arbitrary archives; any crash,
# sanitizer report, broken property or hang fails the step.
# FUZZ_SECONDS runs each longer; the inputs found stay in build-fuzz/corpus
# (the menu's), build-fuzz/corpus-kiss, build-fuzz/corpus-fkiss and
# build-fuzz/corpus-archive.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

# fuzz NAME DICT SEEDS SUFFIX: new inputs go to the first directory; the
# checked-in seeds are only read.
fuzz() {
  local name=$1 dict=$2 seeds=$3 suffix=$4
  local corpus=$build/corpus$suffix artifacts=$build/artifacts$suffix/ log=$build/fuzz$suffix.log
  mkdir -p "$corpus" "$artifacts"
  echo "-- $name"
  # -timeout: one input that takes seconds is a hang, whatever its length.
  local status=0
  "$build/${name}_fuzzer" -max_total_time="$seconds" -timeout=5 -dict="$dict" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|SUMMARY|property broken)' "$log" || true
  if ((status != 0)); then
    echo "fuzzing $name failed (status $status); the input is in $artifacts:" >&2
    ls "$artifacts" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

fuzz menu tests/fuzz/menu.dict tests/fuzz/seeds ""
fuzz kiss tests/fuzz/kiss.dict tests/fuzz/kiss_seeds -kiss
fuzz fkiss tests/fuzz/fkiss.dict tests/fuzz/fkiss_seeds -fkiss
fuzz archive tests/fuzz/archive.dict tests/fuzz/archive_seeds -archive
