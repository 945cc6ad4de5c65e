#!/bin/sh
# What `cmake --install` puts where: the program, the viewer adapter it falls
# back to, the manual page and the README; and the manual page renders
# without warnings.
#
#   install_test.sh BUILD_DIR
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

timeout 60 cmake --install "$1" --prefix "$work/prefix" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "cmake --install failed"; exit 1; }
p=$work/prefix
[ -x "$p/bin/kissmenu" ] || fail "no program in bin"
[ -x "$p/libexec/kissmenu/KISS" ] || fail "no viewer adapter in libexec/kissmenu"
[ -f "$p/share/doc/kissmenu/README.md" ] || fail "no README in share/doc/kissmenu"
man=$(ls "$p/share/man/man1/kissmenu.1"* 2>/dev/null | head -n 1)
[ -n "$man" ] || fail "no manual page in share/man/man1"

# The installed program searches the adapter's directory last: its path is
# compiled in from the prefix the build was configured with.
grep -q "libexec/kissmenu" "$p/bin/kissmenu" || fail "the installed program does not know the adapter"

if [ -n "$man" ] && command -v groff >/dev/null 2>&1; then
    case $man in
        *.gz) gzip -dc "$man" ;;
        *) cat "$man" ;;
    esac >"$work/kissmenu.1"
    warnings=$(timeout 30 groff -man -Tutf8 -ww -z "$work/kissmenu.1" 2>&1)
    [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the install tree holds the program, the adapter, the manual page and the README"
