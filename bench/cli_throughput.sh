#!/usr/bin/env bash
# Conversions per second of plc2modbus over generated tag lists, and its peak memory for
# a list ten times as long, which stays flat when the program streams.
# Usage: bench/cli_throughput.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A mix of every kind, in upper and lower case, with some bad lines among them.
generate() {
    awk -v n="$1" 'BEGIN {
        split("%IW %QW %MW %iw", words, " "); split("%IX %QX %MX %mx", bits, " ")
        for (i = 0; i < n; i++) {
            r = i % 10
            if (r < 4) print words[r + 1] (i % 4096) * 2
            else if (r < 8) print bits[r - 3] (i % 1024) "." (i % 8)
            else if (r == 8) print "%QW" i
            else print "NOT" i
        }
    }' > "$2"
}

run() {  # FORMAT LINES -> "seconds max_rss_kib"
    local file="$work/tags-$2.txt"
    [[ -f "$file" ]] || generate "$2" "$file"
    /usr/bin/time -f "%e %M" -o "$work/time" "$program" --format "$1" < "$file" > /dev/null || true
    tail -n 1 "$work/time"  # time adds a line of its own when the status is not 0
}

lines=1000000
for format in tsv csv json; do
    best=""
    for _ in 1 2 3; do
        read -r seconds rss < <(run "$format" "$lines")
        if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$seconds"; fi
    done
    awk -v f="$format" -v n="$lines" -v s="$best" -v m="$rss" \
        'BEGIN { printf "%-4s %d lines in %.2f s: %.2f million conversions/s, peak RSS %d KiB\n", f, n, s, n / (s > 0 ? s : 0.01) / 1e6, m }'
done
read -r seconds rss_small < <(run tsv 100000)
read -r seconds rss_large < <(run tsv "$lines")
read -r seconds rss_huge < <(run tsv 10000000)
echo "peak RSS for 100,000 / 1,000,000 / 10,000,000 lines: $rss_small / $rss_large / $rss_huge KiB"
