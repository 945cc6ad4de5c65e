#!/usr/bin/env bash
# The whole build and every test with clang and libc++. The system's
# GoogleTest is built for libstdc++, so this build compiles GoogleTest's own
# sources (Debian's googletest package) with the same library.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-libcxx
jobs=$(nproc)

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DKISSMENU_GTEST_FROM_SOURCE=ON -DKISSMENU_WEB_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$jobs"

# The tests must really run on libc++, not on a libstdc++ found by chance.
if ! ldd "$build/tests/core_tests" | grep -q 'libc++\.so'; then
  echo "core_tests is not linked against libc++" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j"$jobs"
