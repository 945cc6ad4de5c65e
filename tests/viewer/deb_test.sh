#!/bin/sh
# The .deb that deb_build.sh made: the programs, the adapter, the manual
# pages and the user's files, nothing else in its doc directory; the viewer
# only suggested, and nothing depended on beyond the program's runtime.
#
#   deb_test.sh PACKAGE_DIR WITH_VIEW(0|1)
set -u
deb=$(ls "$1"/*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ] || ! command -v dpkg-deb >/dev/null 2>&1; then
    echo "SKIP: no package was made (see deb_build)"
    exit 77
fi
failures=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||' >"$1/files"
want="usr/bin/kissmenu usr/libexec/kissmenu/KISS usr/share/man/man1/kissmenu.1.gz
      usr/share/doc/kissmenu/README usr/share/doc/kissmenu/copyright
      usr/share/doc/kissmenu/changelog.gz"
[ "$2" = 1 ] && want="$want usr/bin/kissmenu-view usr/share/man/man1/kissmenu-view.1.gz"
for path in $want; do
    grep -q -x "$path" "$1/files" || fail "the package lacks $path"
done
files=$(grep -v '/$' "$1/files" | wc -l)
[ "$files" -eq "$(echo $want | wc -w)" ] ||
    fail "the package holds other files: $(grep -v '/$' "$1/files" | tr '\n' ' ')"

[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "Section is '$(dpkg-deb -f "$deb" Section)'"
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
# The viewer loads libarchive only when it reads an archive.
if [ "$2" = 1 ]; then
    case $depends in
        *libarchive*) ;;
        *) fail "Depends lacks the archive library the viewer loads: '$depends'" ;;
    esac
fi

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): Depends: $depends; Suggests: $suggests"
