#!/usr/bin/env bash
# About a minute of fuzzing the menu loop over arbitrary standard input; any
# crash, sanitizer report, broken property or hang fails the step.
# FUZZ_SECONDS runs it longer; the inputs it finds stay in build-fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

# New inputs go to the first directory; the checked-in seeds are only read.
mkdir -p "$build/corpus" "$build/artifacts"
# -timeout: one input that takes seconds is a hang, whatever its length.
status=0
"$build/menu_fuzzer" -max_total_time="$seconds" -timeout=5 -dict=tests/fuzz/menu.dict -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" tests/fuzz/seeds >"$build/fuzz.log" 2>&1 || status=$?
grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|SUMMARY|property broken)' "$build/fuzz.log" || true
if ((status != 0)); then
  echo "fuzzing failed (status $status); the input is in $build/artifacts/:" >&2
  ls "$build/artifacts" >&2
  tail -n 40 "$build/fuzz.log" >&2
  exit 1
fi
