#!/usr/bin/env bash
# plc2modbus check of a generated tag list of 100,000 lines (words, bits, overlaps, areas),
# best of three, and its peak memory.
# Usage: bench/check_throughput.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { for (i = 0; i < 100000; i++) {
    r = i % 5
    if (r == 0) print "%MW" (i % 40000) * 2 "\ttag " i
    else if (r == 1) print "%QX" (i % 1792) "." (i % 8) "\ttag " i
    else if (r == 2) print "%IW" (i % 60000) * 2
    else if (r == 3) print "%QW" (i % 30000) * 2
    else print "%IX" (i % 8192) "." (i % 8)
} }' > "$work/tags.txt"
best=""
for run in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$program" check "$work/tags.txt" > "$work/findings" || true
    read -r seconds kib < <(tail -n 1 "$work/time")
    [[ -z "$best" || $(echo "$seconds < $best" | bc) -eq 1 ]] && best=$seconds
done
echo "100000 lines checked in $best s (best of 3), $(wc -l < "$work/findings") findings, peak RSS $kib KiB"
