#!/bin/sh
# The committed demo collection is what its generator writes today: a change
# to the generator without its output (or the reverse) fails here.
#
#   generator_test.sh GENERATOR DEMO_DIR
set -u
if ! command -v python3 >/dev/null 2>&1; then
    echo "SKIP: python3 is not installed, the generator cannot run"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-generator.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
timeout 120 python3 "$1" "$work/demo" || { echo "FAIL: the generator failed"; exit 1; }
# The viewer link is the only file of the demo that the generator does not write.
if diff -r -x KISS "$2" "$work/demo"; then
    echo "the demo collection matches its generator"
else
    echo "FAIL: the demo collection differs from the generator's output; run it and commit"
    exit 1
fi
