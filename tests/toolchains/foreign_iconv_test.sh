#!/bin/sh
# The menu built against an iconv that lives in a library of its own, under
# renamed functions, with the input argument declared const char** (as GNU
# libiconv installs it on the BSDs and macOS): it must build, link that
# library, and convert its pages at a UTF-8 terminal.
# usage: foreign_iconv_test.sh CMAKE CXX SOURCE_DIR WORK_DIR
set -eu
cmake=$1 cxx=$2 source_dir=$3 work=$4
stub=$(cd "$(dirname "$0")/libiconv" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v script >/dev/null 2>&1 || { echo "SKIP: script (util-linux) is missing"; exit 77; }

rm -rf "$work"
mkdir -p "$work/collection"
"$cxx" -c -o "$work/libiconv.o" "$stub/libiconv.cpp"
ar rcs "$work/libiconv.a" "$work/libiconv.o"

if ! timeout 120 "$cmake" -S "$source_dir" -B "$work/build" -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" -DIconv_IS_BUILT_IN=OFF \
        -DIconv_INCLUDE_DIR="$stub/include" -DIconv_LIBRARY="$work/libiconv.a" \
        >"$work/configure.log" 2>&1; then
    cat "$work/configure.log" >&2
    fail "configure"
fi
if ! timeout 240 "$cmake" --build "$work/build" --target kissmenu -j4 >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "the menu does not build against this iconv"
fi
program=$work/build/kissmenu
nm "$program" | grep -q ' T libiconv_open$' || fail "the menu did not link the library's iconv"

# On a pseudo-terminal in a UTF-8 locale, in a directory with no viewer.
output=$(cd "$work/collection" && printf '99\n' |
    LANG=C.UTF-8 TERM=xterm timeout 20 script -qec "$program" /dev/null) ||
    fail "the menu did not end on 99 at a terminal"
prompt=$(printf '\t番号を選択してください（終了は99です） > ')
case $output in
    *"$prompt"*) ;;
    *) printf '%s\n' "$output" | od -c | head -20 >&2; fail "no UTF-8 prompt at the terminal" ;;
esac
echo "PASS: built, linked and converted through the library's iconv"
