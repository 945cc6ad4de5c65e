#!/bin/sh
# Builds zlib and libarchive for the page (WebAssembly, through Debian's
# emscripten) from Debian's source packages, once per clone: the result is
# kept in .cache/web-archive/ at the top of the source tree, one folder per
# pair of versions, shared by every build tree. Prints the folder that holds
# include/ and lib/ on its last line; fails when the sources cannot be had
# (deb-src lines are missing, or no network).
#
#   sh tools/web-archive.sh    (the emscripten tools on PATH)
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache=$top/.cache/web-archive
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

newest() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
zlib_version=$(newest zlib)
archive_version=$(newest libarchive)
if [ -z "$zlib_version" ] || [ -z "$archive_version" ]; then
    echo "web-archive: no source packages of zlib and libarchive (deb-src lines; sh tools/setup.sh test adds them)" >&2
    exit 1
fi
key=$(printf 'zlib-%s_libarchive-%s' "$zlib_version" "$archive_version" | tr ':~' '__')
prefix=$cache/$key
mkdir -p "$cache"
# Build trees configured side by side wait for the one building.
if command -v flock >/dev/null 2>&1; then
    exec 9>"$cache/lock"
    flock 9
fi
if [ -f "$prefix/done" ]; then
    echo "$prefix"
    exit 0
fi

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
echo "web-archive: building zlib $zlib_version and libarchive $archive_version for the page, once" >&2
apt-get source --only-source "zlib=$zlib_version" "libarchive=$archive_version" >&2

zlib_src=$(find . -maxdepth 1 -type d -name 'zlib-*' | head -1)
archive_src=$(find . -maxdepth 1 -type d -name 'libarchive-*' | head -1)

# zlib's own few files, compiled as they stand (its CMake rules name files
# that Debian's source leaves out).
mkdir -p "$prefix/include" "$prefix/lib" zlib-build
cp "$zlib_src/zconf.h.in" "$prefix/include/zconf.h"
cp "$zlib_src/zlib.h" "$prefix/include/"
for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
    emcc -O2 -I"$prefix/include" -c "$zlib_src/$f.c" -o "zlib-build/$f.o" >&2
done
emar rcs "$prefix/lib/libz.a" zlib-build/*.o >&2

# Only what a set's archive needs: the LZH and ZIP readers (ZIP's deflate
# through zlib) and iconv for the members' names. No writers' libraries, no
# tools, no tests.
emcmake cmake -S "$archive_src" -B archive-build -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
    -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_ZSTD=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_ICONV=ON -DENABLE_WERROR=OFF \
    -DENABLE_INSTALL=OFF -DBUILD_SHARED_LIBS=OFF >&2
cmake --build archive-build -j2 --target archive_static >&2
cp "$archive_src/libarchive/archive.h" "$archive_src/libarchive/archive_entry.h" "$prefix/include/"
cp archive-build/libarchive/libarchive.a "$prefix/lib/"

cd "$cache"
rm -rf "$work"
touch "$prefix/done"
echo "$prefix"
