#!/bin/sh
# What `cmake --install` puts where, and that the installed tree works from
# anywhere: installed under a prefix other than the configured one and then
# moved, the menu still starts the adapter installed beside it in a
# collection that brings no viewer, and tells it where the menu stands. The
# manual pages render without warnings.
#
#   install_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd -P) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
work=$(cd "$work" && pwd -P)
failures=0
fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

timeout 60 cmake --install "$build" --prefix "$work/first" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "cmake --install failed"; exit 1; }
p=$work/first
programs=kissmenu
[ -e "$build/kissmenu-view" ] && programs="$programs kissmenu-view"
for program in $programs; do
    [ -x "$p/bin/$program" ] || fail "no $program in bin"
    [ -f "$p/share/man/man1/$program.1.gz" ] || fail "no manual page for $program in share/man/man1"
done
[ -x "$p/libexec/kissmenu/KISS" ] || fail "no viewer adapter in libexec/kissmenu"
for doc in README copyright changelog.gz; do
    [ -f "$p/share/doc/kissmenu/$doc" ] || fail "no $doc in share/doc/kissmenu"
done
extra=$(cd "$p/share/doc/kissmenu" && ls | grep -v -x -e README -e copyright -e changelog.gz)
[ -z "$extra" ] || fail "share/doc/kissmenu holds more than the user's files: $extra"

# A collection with the title set and no KISS of its own, and a PATH that
# holds only what the adapter needs: no other KISS can answer.
mv "$p" "$work/moved"
p=$work/moved
mkdir -p "$work/collection/Y_ETC" "$work/tools"
printf '; title\r\n' >"$work/collection/Y_ETC/Y_TITLE.CNF"
for tool in sh awk ls tr dirname basename cat sed grep head env readlink realpath; do
    where=$(command -v "$tool") && ln -s "$where" "$work/tools/$tool"
done
[ -x "$work/tools/sh" ] || fail "no sh to run the adapter"
cat >"$work/record" <<'SCRIPT'
#!/bin/sh
printf '%s|%s\n' "$*" "$KISSMENU_BINDIR" >>"$RECORD"
SCRIPT
chmod +x "$work/record"
run_menu() {
    (cd "$work/collection" && printf '99\n' |
        timeout 20 env PATH="$work/tools" DISPLAY= KISSMENU_VIEWER="$work/record" \
        RECORD="$work/ran" KISSMENU_BINDIR=/stale "$1" >/dev/null 2>"$work/stderr")
}
run_menu "$p/bin/kissmenu" || fail "the moved menu did not end by itself"
want="$work/collection/Y_ETC/Y_TITLE.CNF|$p/bin"
ran=$(cat "$work/ran" 2>/dev/null)
[ "$ran" = "$want" ] ||
    fail "the moved menu did not start its own adapter on the title set: '$ran', want '$want' $(cat "$work/stderr")"

# Started through a link elsewhere (a user's ~/bin), it is still the tree's
# program that runs, and its adapter that starts.
mkdir "$work/link"
ln -s "$p/bin/kissmenu" "$work/link/kissmenu"
rm -f "$work/ran"
run_menu "$work/link/kissmenu" || fail "the menu started through a link did not end by itself"
ran=$(cat "$work/ran" 2>/dev/null)
[ "$ran" = "$want" ] || fail "the menu started through a link did not start its tree's adapter: '$ran'"

# The copy in the build tree has no such fallback, so that tests never run
# an installed adapter (unless the build was told a directory to search).
if ! grep -q '^KISSMENU_FALLBACK_DIR:STRING=.' "$build/CMakeCache.txt" 2>/dev/null; then
    rm -f "$work/ran"
    run_menu "$build/kissmenu" || fail "the build tree's menu did not end by itself"
    [ ! -e "$work/ran" ] || fail "the build tree's menu ran an adapter: $(cat "$work/ran")"
fi

if command -v groff >/dev/null 2>&1; then
    for page in "$p"/share/man/man1/*.1.gz; do
        [ -f "$page" ] || continue
        gzip -dc "$page" >"$work/page.1"
        warnings=$(timeout 30 groff -man -Tutf8 -ww -z "$work/page.1" 2>&1)
        [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "the install tree ($programs, the adapter, manual pages, user's files) works after being moved"
