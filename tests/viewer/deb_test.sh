#!/bin/sh
# The .deb that CPack makes from a build: the same files as an install, the
# viewer only suggested, and nothing depended on beyond the program's runtime.
#
#   deb_test.sh BUILD_DIR
set -u
for tool in cpack dpkg-deb; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-deb.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

(cd "$work" && timeout 120 cpack --config "$1/CPackConfig.cmake" -B "$work/out") >"$work/log" 2>&1 ||
    { cat "$work/log"; echo "FAIL: cpack failed"; exit 1; }
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/log"; echo "FAIL: no .deb made"; exit 1; }

dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||' >"$work/files"
for path in bin/kissmenu libexec/kissmenu/KISS share/man/man1/kissmenu.1 share/doc/kissmenu/README.md; do
    grep -q "/$path" "$work/files" || fail "the package lacks $path"
done

suggests=$(dpkg-deb -f "$deb" Suggests)
[ "$suggests" = "gnomekiss, xdotool" ] || fail "Suggests is '$suggests'"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
    *gnomekiss* | *xdotool* | *x11* | *gtk* | *gtest* | *python*)
        fail "Depends names what the program does not need: $depends" ;;
esac
case $depends in
    *libc6*) ;;
    *) fail "Depends lacks the C library: '$depends'" ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): Depends: $depends; Suggests: $suggests"
