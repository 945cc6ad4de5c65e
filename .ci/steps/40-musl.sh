#!/usr/bin/env bash
# The POSIX menu linked statically against musl, and the piped and terminal
# tests run on that program. musl's iconv knows the menu's texts as
# SHIFT_JIS only, so the terminal tests see that conversion for real.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-musl
tests=build-musl-tests
jobs=$(nproc)

mkdir -p "$build" "$tests"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/musl-static.cmake -DBUILD_TESTING=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target kissmenu -j"$jobs"
if readelf -l "$build/kissmenu" | grep -q INTERP; then
  echo "$build/kissmenu is not linked statically" >&2
  exit 1
fi
size "$build/kissmenu"

# The tests themselves are built as usual; they start the musl program.
cmake -S . -B "$tests" -DKISSMENU_TEST_PROGRAM="$PWD/$build/kissmenu" \
  >"$tests/configure.log" 2>&1 || { cat "$tests/configure.log" >&2; exit 1; }
cmake --build "$tests" --target e2e_tests -j"$jobs"
# Left out: the locales of other character sets, which the test builds with
# glibc's localedef; musl reads no such locales, and its every locale but C
# and POSIX is UTF-8.
ctest --test-dir "$tests" --output-on-failure -j"$jobs" -R '^(Piped|Terminal)\.' \
  -E '^Terminal\.OtherLocalesGetTheirOwnCharacterSet$'
