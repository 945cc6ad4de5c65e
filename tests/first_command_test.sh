#!/bin/sh
# The README's first command as a new user meets it: the tree configures
# with GoogleTest out of sight, and the build of the targets that command
# names makes those programs and nothing else (no DOS or Windows program, no
# test).
#
#   first_command_test.sh SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER
set -u
src=$1 work=$2
failures=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

# The first line of the README's first sh block, and the targets it builds.
command=$(awk '/^```sh$/ { inside = 1; next } inside { print; exit }' "$src/README.md")
targets=$(printf '%s\n' "$command" | sed -n 's/.*--target \([^&]*\)&&.*/\1/p')
[ -n "$targets" ] || { echo "FAIL: the README's first command names no --target: $command"; exit 1; }

rm -rf "$work"
timeout 120 env -u CXXFLAGS -u LDFLAGS cmake -S "$src" -B "$work" -G "$3" \
    -DCMAKE_CXX_COMPILER="$4" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work.log" 2>&1 ||
    { cat "$work.log"; echo "FAIL: the tree does not configure without GoogleTest"; exit 1; }
grep -q 'GoogleTest not found: the tests are skipped' "$work.log" ||
    fail "configuring without GoogleTest does not say that the tests are skipped"

# shellcheck disable=SC2086 # one word per target
timeout 240 cmake --build "$work" -j4 --target $targets >"$work.log" 2>&1 ||
    { cat "$work.log"; echo "FAIL: cmake --build --target $targets failed"; exit 1; }
for target in $targets; do
    [ -x "$work/$target" ] || fail "$target was not built where the README starts it"
done
# Every program the build made, but the compiler checks of the configure step.
built=$(find "$work" -type f -perm -u+x ! -path '*/CMakeFiles/*' ! -path '*/probe/*' |
    sed "s|^$work/||" | sort | tr '\n' ' ')
wanted=$(printf '%s\n' $targets | sort | tr '\n' ' ')
[ "$built" = "$wanted" ] || fail "the first command built '$built', not only '$wanted'"

[ "$failures" -eq 0 ] || exit 1
rm -rf "$work" "$work.log"
echo "configured without GoogleTest; built only: $wanted"
