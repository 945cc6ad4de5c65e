#!/bin/sh
# The committed demo collection and the pictures of its sets are what the
# generator writes today: a change to the generator without its output (or
# the reverse) fails here.
#
#   generator_test.sh GENERATOR DEMO_DIR PICTURES_DIR
set -u
if ! command -v python3 >/dev/null 2>&1; then
    echo "SKIP: python3 is not installed, the generator cannot run"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-generator.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
timeout 150 python3 "$1" "$work/demo" "$work/pictures" || { echo "FAIL: the generator failed"; exit 1; }
failed=
# The viewer link is the only file of the demo that the generator does not write.
diff -r -x KISS "$2" "$work/demo" || failed=yes
diff -r "$3" "$work/pictures" || failed=yes
if [ -n "$failed" ]; then
    echo "FAIL: the demo collection or its pictures differ from the generator's output; run it and commit"
    exit 1
fi
echo "the demo collection and its pictures match their generator"
