#!/bin/sh
# Makes the .deb as a packager would: a build of SOURCE_DIR for /usr with
# Debian's compiler and linker flags, then CPack. The package is left in
# OUT_DIR/package for deb_test.sh and deb_lintian.sh.
#
#   deb_build.sh SOURCE_DIR OUT_DIR GENERATOR CXX_COMPILER
set -u
for tool in cpack dpkg-deb dpkg-buildflags; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian: apt-get install dpkg-dev)"
        exit 77
    fi
done
src=$1 out=$2
rm -rf "$out/package"
mkdir -p "$out"
step() {
    "$@" >"$out/log" 2>&1 || { cat "$out/log"; echo "FAIL: $*"; exit 1; }
}
# Only what the command line gives: no flags of the build that runs this.
step timeout 120 env -u CXXFLAGS -u LDFLAGS cmake -S "$src" -B "$out/build" -G "$3" \
    -DCMAKE_CXX_COMPILER="$4" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DKISSMENU_DEBIAN_BUILDFLAGS=ON
step timeout 300 cmake --build "$out/build" -j4
step timeout 120 sh -c 'cd "$1" && cpack -B "$2"' sh "$out/build" "$out/package"
deb=$(ls "$out"/package/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$out/log"; echo "FAIL: no .deb made"; exit 1; }
echo "$(basename "$deb"): $(wc -c <"$deb") bytes, $(dpkg-deb -f "$deb" Installed-Size) KB installed"
