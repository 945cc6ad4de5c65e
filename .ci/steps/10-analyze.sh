#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy, tests/.clang-tidy and viewer/view/
# .clang-tidy) and cppcheck over the host-compiled sources: the core, the
# POSIX layer, the terminal viewer and the tests, the fuzz targets included.
# The DOS and Windows layers are built by their own toolchains and are left
# to them. Any finding fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-tidy
mkdir -p "$build"
jobs=$(nproc)

# Compile commands only: nothing needs building for either analyzer. The
# main tree is configured with its usual compiler, so that it sees what the
# tests see (the DOS program's path, for one); the configure notes are kept
# in the build dir.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake -S tests/fuzz -B "$build/fuzz" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >>"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }

# One database of the files in scope, so that both analyzers see the same.
mkdir -p "$build/scope"
python3 - "$PWD" "$build" <<'PY'
import json, os, sys
root, build = sys.argv[1], sys.argv[2]
scope = [os.path.join(root, d) + os.sep for d in ("launcher", "platform/posix", "viewer/view", "tests")]
entries, seen = [], set()
for db in (os.path.join(build, "compile_commands.json"),
           os.path.join(build, "fuzz", "compile_commands.json")):
    for e in json.load(open(db)):
        f = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if any(f.startswith(s) for s in scope) and f not in seen:
            seen.add(f)
            entries.append(e)
json.dump(entries, open(os.path.join(build, "scope", "compile_commands.json"), "w"), indent=1)
print(f"analyzing {len(entries)} files")
PY

echo "== clang-tidy"
status=0
run-clang-tidy -quiet -j"$jobs" -p "$build/scope" >"$build/clang-tidy.log" 2>&1 || status=$?
# Without colours, one line per finding, each once (a header's finding
# shows up in every file that includes it).
sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E ': (error|warning): ' | sort -u \
  >"$build/clang-tidy.findings" || true
if ((status != 0)) || [ -s "$build/clang-tidy.findings" ]; then
  cat "$build/clang-tidy.findings" >&2
  echo "clang-tidy: findings above; the whole log is $build/clang-tidy.log" >&2
  exit 1
fi
echo "clean"

echo "== cppcheck"
# Left out, each for a reason:
#   useStlAlgorithm     the core has no <algorithm>, and plain loops are the
#                       style of every layer
#   shadowFunction      a local such as `start` in a function of a few lines
#                       is not mistaken for posix_console::start
#   usleepCalled        in tests only: the short steps of a harness while it
#                       waits for a child; nanosleep would say the same at
#                       more length
#   readdirCalled       readdir_r, which it suggests, is deprecated; the
#                       terminal viewer reads one directory on one thread
#   uselessCallsSubstr  in the viewer test, the resize() it suggests would
#                       throw on a line without ';', which substr() keeps whole
cppcheck --project="$build/scope/compile_commands.json" --std=c++20 \
  --enable=warning,style,performance,portability --library=posix --library=googletest \
  --suppress=useStlAlgorithm --suppress=shadowFunction \
  --suppress=usleepCalled:tests/* --suppress=readdirCalled:viewer/view/* \
  --suppress=uselessCallsSubstr:tests/viewer/demo_files_test.cpp \
  --inline-suppr --error-exitcode=1 -q -j"$jobs"
echo "clean"
