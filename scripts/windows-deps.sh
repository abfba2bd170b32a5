#!/usr/bin/env bash
# windows-deps.sh DIR: the libraries plc2modbus.exe needs, built for Windows from Debian's
# own source packages into DIR (include/, lib/, bin/):
#   - pugixml, a static library;
#   - OpenSSL (libssl, libcrypto), static libraries, for Modbus/TCP Security: the same TLS
#     and the same verification as on Linux;
#   - SQLite, a static library, for watch --record and serve --replay: the amalgamation
#     made from Debian's source with its patches (which takes tclsh), then built for
#     Windows;
#   - civetweb, a static library, for view's page: with TLS on the OpenSSL above, linked
#     in (the same OpenSSL 3 calls as on Linux);
#   - CLI11, nlohmann's JSON and toml++, header-only: their headers alone, never the rest
#     of /usr/include.
# The sources come through apt-get source, which checks them against Debian's signed
# indexes, with a private list so that the machine's own apt configuration stays as it is.
set -euo pipefail
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
[[ -f "$dir/lib/libpugixml.a" && -d "$dir/include/CLI" &&
   -f "$dir/lib/libssl.a" && -f "$dir/lib/libsqlite3.a" && -f "$dir/licences/sqlite.txt" &&
   -f "$dir/lib/libcivetweb.a" && -d "$dir/include/nlohmann" && -d "$dir/include/toml++" ]] && {
    echo "The Windows libraries are built in $dir."
    exit 0
}
cc=x86_64-w64-mingw32-gcc-posix cxx=x86_64-w64-mingw32-g++-posix
src="$dir/src"
rm -rf "$src"
mkdir -p "$src/lists/partial" "$dir/include" "$dir/lib" "$dir/bin"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main' >"$src/sources.list"
apt=(-o Dir::Etc::SourceList="$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o Dir::State::Lists="$src/lists" -o APT::Sandbox::User=root)
apt-get "${apt[@]}" update -q
(cd "$src" && apt-get "${apt[@]}" source --download-only pugixml openssl sqlite3 civetweb)

# unpacked NAME ORIGINAL: the source package NAME, its upstream archive ORIGINAL, unpacked
# in $src with Debian's patches applied; prints its folder.
unpacked() {
    tar -xf "$2" -C "$src"
    local tree
    tree="$(find "$src" -maxdepth 1 -type d -name "$1-*" | head -1)"
    tar -xJf "$src/$1"_*.debian.tar.xz -C "$tree"
    while read -r patch; do
        [[ -z "$patch" || "$patch" == \#* ]] && continue
        patch -d "$tree" -p1 --quiet <"$tree/debian/patches/$patch"
    done <"$tree/debian/patches/series"
    echo "$tree"
}

# pugixml: one source file.
tar -xzf "$src"/pugixml_1.13.orig.tar.gz -C "$src"
pugi="$src/pugixml-1.13/src"
$cxx -O2 -c "$pugi/pugixml.cpp" -o "$src/pugixml.o"
x86_64-w64-mingw32-ar rcs "$dir/lib/libpugixml.a" "$src/pugixml.o"
cp "$pugi"/{pugixml.hpp,pugiconfig.hpp} "$dir/include/"

# OpenSSL: its libraries only, with Debian's patches, for the mingw64 target.
ssl="$(unpacked openssl "$src"/openssl_*.orig.tar.gz)"
(cd "$ssl" && ./Configure mingw64 no-shared no-tests no-module \
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix >/dev/null &&
    make -s -j"$(nproc)" build_libs >/dev/null)
cp "$ssl"/libssl.a "$ssl"/libcrypto.a "$dir/lib/"
cp -r "$ssl/include/openssl" "$dir/include/"

# SQLite: the amalgamation, made on this machine from Debian's patched source, then one
# file for the mingw64 target, thread-safe, without loadable extensions.
lite="$(unpacked sqlite3 "$src"/sqlite3_*.orig.tar.xz)"
mkdir -p "$lite/amalgamation"
(cd "$lite/amalgamation" && ../configure --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
$cc -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$lite/amalgamation/sqlite3.c" \
    -o "$src/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$dir/lib/libsqlite3.a" "$src/sqlite3.o"
cp "$lite/amalgamation/sqlite3.h" "$dir/include/"

# civetweb: one file, without CGI or Lua, its TLS on the OpenSSL above (linked, not loaded).
civet="$(unpacked civetweb "$src"/civetweb_*.orig.tar.xz)"
$cc -O2 -DNO_CGI -DNO_CACHING -DUSE_IPV6 -DNO_SSL_DL -DOPENSSL_API_3_0 -I"$civet/include" \
    -I"$dir/include" -c "$civet/src/civetweb.c" -o "$src/civetweb.o"
x86_64-w64-mingw32-ar rcs "$dir/lib/libcivetweb.a" "$src/civetweb.o"
cp "$civet/include/civetweb.h" "$dir/include/"

# CLI11, nlohmann's JSON and toml++: header-only; Debian's copies, alone on the include path.
cp -r /usr/include/CLI /usr/include/nlohmann /usr/include/toml++ "$dir/include/"

# The licences of what the programs carry: pugixml (MIT), OpenSSL (Apache-2.0), SQLite
# (public domain), civetweb, nlohmann's JSON and toml++ (MIT), CLI11 (BSD-3-Clause), and the
# MinGW-w64 runtime and GCC's libraries linked in.
mkdir -p "$dir/licences"
cp "$src/pugixml-1.13/LICENSE.md" "$dir/licences/pugixml.txt"
cp "$ssl/LICENSE.txt" "$dir/licences/openssl.txt"
cp "$lite/debian/copyright" "$dir/licences/sqlite.txt"
cp /usr/share/doc/libcli11-dev/copyright "$dir/licences/CLI11.txt"
cp "$civet/debian/copyright" "$dir/licences/civetweb.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$dir/licences/nlohmann-json.txt"
cp /usr/share/doc/libtomlplusplus-dev/copyright "$dir/licences/tomlplusplus.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dir/licences/mingw-w64-runtime.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dir/licences/gcc-runtime.txt"
echo "The Windows libraries are built in $dir."
