#!/usr/bin/env bash
# Peak memory of plc2modbus check, with and without --svg, on two tag lists of about 100 MB:
# short lines (7.2 million tags, words, bits and overlaps, a name on some) and lines with a
# name and a comment (3.2 million tags). Prints each peak beside the input's size.
# Usage: bench/check_memory.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { for (i = 0; i < 7200000; i++) {
    r = i % 5
    if (r == 0) print "%MW" (i % 40000) * 2 "\ttag " i
    else if (r == 1) print "%QX" (i % 1792) "." (i % 8) "\ttag " i
    else if (r == 2) print "%IW" (i % 60000) * 2
    else if (r == 3) print "%QW" (i % 30000) * 2
    else print "%IX" (i % 8192) "." (i % 8)
} }' >"$work/short.txt"
awk 'BEGIN { for (i = 0; i < 3200000; i++) {
    r = i % 4
    if (r == 0) printf "%%MW%d\tPump%07d\tflow l/min\n", (i % 40000) * 2, i
    else if (r == 1) printf "%%QX%d.%d\tValve%07d\topen\n", i % 1792, i % 8, i
    else if (r == 2) printf "%%IW%d\tLevel%07d\tmm tank\n", (i % 60000) * 2, i
    else printf "%%MD%d:f32\tSetp%07d\tbar set\n", (i % 20000) * 4, i
} }' >"$work/long.txt"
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
