#!/usr/bin/env bash
# The conversion built three ways gives the same bytes for a corpus of 200,000
# near-addresses: this build (GCC and libstdc++, the standard number path), clang with
# libc++ run under a German locale, and emscripten run by node (both the portable path).
# Usage: portable_test.sh CONVERT_LINES WORK_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native="$1"
work="$2"
mkdir -p "$work"
sources=("$root"/convert/*.cpp "$root/tests/convert_lines.cpp")

/usr/bin/python3 "$root/tests/make_corpus.py" 200000 > "$work/corpus.txt"
clang++ -std=c++20 -O2 -stdlib=libc++ -I"$root" "${sources[@]}" -o "$work/convert_lines_libcxx"
# Debian's emscripten finds Debian's acorn only on NODE_PATH when node is not Debian's own.
NODE_PATH=/usr/share/nodejs em++ -std=c++20 -O2 -sNODERAWFS=1 -sSINGLE_FILE=1 -I"$root" \
    "${sources[@]}" -o "$work/convert_lines.js" 2> "$work/em++.log" || { cat "$work/em++.log" >&2; exit 1; }

"$native" < "$work/corpus.txt" > "$work/native.out" 2> "$work/native.err"
LC_ALL=de_DE.UTF-8 "$work/convert_lines_libcxx" < "$work/corpus.txt" > "$work/libcxx.out" 2> "$work/libcxx.err"
node "$work/convert_lines.js" < "$work/corpus.txt" > "$work/emscripten.out" 2> "$work/emscripten.err"

grep -q "standard number path" "$work/native.err" || { echo "this build: $(cat "$work/native.err")" >&2; exit 1; }
grep -q "^locale de_DE.UTF-8, portable number path" "$work/libcxx.err" ||
    { echo "libc++ build: $(cat "$work/libcxx.err")" >&2; exit 1; }
grep -q "portable number path" "$work/emscripten.err" || { echo "emscripten: $(cat "$work/emscripten.err")" >&2; exit 1; }
status=0
for other in libcxx emscripten; do
    if ! cmp "$work/native.out" "$work/$other.out"; then
        diff "$work/native.out" "$work/$other.out" | head -n 6 | cut -c 1-200 >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "$(wc -l < "$work/native.out") lines, the same bytes from all three builds"
exit "$status"
