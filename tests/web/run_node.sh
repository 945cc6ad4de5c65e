#!/bin/sh
# Runs one of the page's test scripts with node; exit 77 (skipped) without it.
if ! command -v node >/dev/null 2>&1; then
    echo "SKIP: no node (Debian: apt-get install nodejs)"
    exit 77
fi
exec node "$@"
