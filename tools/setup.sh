#!/bin/sh
# Installs what building and testing need, when it is missing, on Debian and
# its derivatives: `sh tools/setup.sh run` for the menu and its terminal
# viewer, `sh tools/setup.sh test` for every test as well. As root it calls
# apt-get itself, otherwise through sudo. Elsewhere it only lists what to get.
set -eu

# The menu needs a C++ compiler and CMake; the terminal viewer libchafa and
# libpng (found through pkg-config). Debian's libchafa-dev does not bring the
# GLib headers that its pkg-config file asks for.
run_packages="cmake g++ make pkg-config libchafa-dev libglib2.0-dev libpng-dev libarchive-dev"

# The tests, each group for one suite or check.
test_packages="$run_packages
  libgtest-dev googletest
  strace
  dosbox
  g++-mingw-w64-x86-64 wine64
  gnomekiss xdotool xvfb x11-utils imagemagick
  xterm kitty konsole lxterminal tmux screen
  python3 python3-pyte
  jlha-utils
  clang libclang-rt-14-dev clang-tidy cppcheck
  libc++-dev libc++abi-dev
  musl-tools
  dpkg-dev lintian groff
  emscripten chromium nodejs"

# The page's tests drive Chromium with playwright-core from npm (tests/web,
# its versions locked). Debian's npm is asked for only where no npm is
# there: a Node.js from elsewhere brings its own, and conflicts with it.
command -v npm >/dev/null 2>&1 || test_packages="$test_packages npm"
here=$(cd "$(dirname "$0")" && pwd)
web_tests=$here/../tests/web

# Without the registry the page's tests are skipped, saying so; everything
# else still runs.
install_npm_packages() {
    [ "$wanted" = "$test_packages" ] || return 0
    [ -d "$web_tests/node_modules/playwright-core" ] && return 0
    command -v npm >/dev/null 2>&1 || return 0
    echo "setup: installing the page tests' npm packages in tests/web" >&2
    (cd "$web_tests" && npm ci --no-audit --no-fund) ||
        echo "setup: npm ci failed in tests/web; the page's tests will be skipped" >&2
}

# The page's archive reader is built from Debian's source packages of zlib
# and libarchive (tools/web-archive.sh, once per clone): where apt knows no
# source packages, a deb-src entry is added beside each of Debian's deb
# entries, with the same options, and the lists read again.
source_lists=/etc/apt/sources.list.d/kissmenu-sources
add_source_lines() {
    [ "$wanted" = "$test_packages" ] || return 0
    apt-cache showsrc zlib 2>/dev/null | grep -q '^Version:' && return 0
    [ -e "$source_lists.list" ] || [ -e "$source_lists.sources" ] && return 0
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's,^deb \(.*://[^ ]*debian\),deb-src \1,p')
    stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ && /URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done)
    [ -n "$lines$stanzas" ] || return 0
    echo "setup: adding deb-src entries for Debian's archive ($source_lists.*)" >&2
    [ -z "$lines" ] || printf '%s\n' "$lines" | $as_root tee "$source_lists.list" >/dev/null
    [ -z "$stanzas" ] || printf '%s\n' "$stanzas" | $as_root tee "$source_lists.sources" >/dev/null
    $as_root apt-get update >&2
}

case ${1:-} in
    run) wanted=$run_packages ;;
    test) wanted=$test_packages ;;
    *) echo "usage: sh tools/setup.sh run|test" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: not a Debian system; install the equivalents of: $(echo $wanted)" >&2
    install_npm_packages
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=
else
    as_root=sudo
fi
add_source_lines

missing=
for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done
if [ -z "$missing" ]; then
    install_npm_packages
    exit 0
fi

echo "setup: installing$missing" >&2
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update
# shellcheck disable=SC2086 # one word per package
$as_root apt-get install -y $missing </dev/null
install_npm_packages
