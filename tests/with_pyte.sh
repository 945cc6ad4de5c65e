#!/bin/sh
# Runs a python3 script with the first python3 on PATH that has pyte (an
# interpreter of a version manager may come first without Debian's modules).
# Exit 77 (skipped) when none has it.
script=$1
shift
saved_ifs=$IFS
IFS=:
for dir in $PATH; do
    IFS=$saved_ifs
    [ -x "${dir:-.}/python3" ] || continue
    if "${dir:-.}/python3" -c 'import pyte' 2>/dev/null; then
        exec "${dir:-.}/python3" "$script" "$@"
    fi
done
echo "SKIP: no python3 with pyte (Debian: python3-pyte)"
exit 77
