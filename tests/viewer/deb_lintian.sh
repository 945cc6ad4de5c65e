#!/bin/sh
# Debian's checker on the .deb that deb_build.sh made: no error and no
# warning, and none of the hardening tags (which lintian reports only as
# information) for relro, bindnow or PIE.
#
#   deb_lintian.sh PACKAGE_DIR
set -u
if ! command -v lintian >/dev/null 2>&1; then
    echo "SKIP: lintian is not installed (Debian: apt-get install lintian)"
    exit 77
fi
deb=$(ls "$1"/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    echo "SKIP: no package was made (see deb_build)"
    exit 77
fi
# lintian says on standard error that it runs as root; only its tags count.
report=$(timeout 240 lintian --display-info "$deb" 2>/dev/null)
status=$?
printf '%s\n' "$report"
[ "$status" -eq 124 ] && { echo "FAIL: lintian did not finish in time"; exit 1; }
bad=$(printf '%s\n' "$report" | grep -E '^[EW]: |hardening-no-(relro|bindnow|pie)')
[ -z "$bad" ] || { echo "FAIL: lintian rejects the package:"; printf '%s\n' "$bad"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: lintian ended with status $status"; exit 1; }
echo "lintian: no errors, no warnings in $(basename "$deb")"
