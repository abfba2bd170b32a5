#!/usr/bin/env bash
# Peak memory of plc2modbus check, with and without --svg, on two tag lists of about 100 MB:
# short lines (7.2 million tags, words, bits and overlaps, a name on some) and lines with a
# name and a comment (3.2 million tags). Prints each peak beside the input's size.
# Usage: bench/check_memory.sh [BUILD_DIR]   (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_lists.sh"
short_list 7200000 >"$work/short.txt"
named_list 3200000 >"$work/long.txt"
for list in short long; do
    bytes=$(stat -c %s "$work/$list.txt")
    for map in "" "--svg $work/map.svg"; do
        # shellcheck disable=SC2086 # the map's option is two words or none
        /usr/bin/time -f "%e %M" -o "$work/time" "$program" check $map "$work/$list.txt" \
            >"$work/findings" || true
        read -r seconds kib < <(tail -n 1 "$work/time")
        printf '%-5s %-6s %6.1f MB in, %d findings, %.2f s, peak %7.1f MB, %.2f x the input\n' \
            "$list" "${map:+--svg}" "$(echo "$bytes / 1000000" | bc -l)" \
            "$(wc -l <"$work/findings")" "$seconds" "$(echo "$kib * 1024 / 1000000" | bc -l)" \
            "$(echo "$kib * 1024 / $bytes" | bc -l)"
    done
done
