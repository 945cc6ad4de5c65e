#!/bin/sh
# Builds the page with emscripten in a tree of its own, as the README says
# (emcmake cmake, then cmake --build), for the page tests of one build tree.
# Exit 77 (skipped) without emscripten.
#   build_page.sh SOURCE_DIR BUILD_DIR GENERATOR
set -eu
source_dir=$1
build_dir=$2
generator=$3

if ! command -v emcmake >/dev/null 2>&1; then
    echo "SKIP: no emcmake (Debian: apt-get install emscripten)"
    exit 77
fi
mkdir -p "$build_dir"
emcmake cmake -S "$source_dir" -B "$build_dir" -G "$generator" >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j"$(nproc)"
