#!/usr/bin/env bash
# plc2modbus check of a generated tag list of 100,000 lines (words, bits, overlaps, areas),
# best of three, and its peak memory.
# Usage: bench/check_throughput.sh [BUILD_DIR]   (default: build)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_lists.sh"
short_list 100000 >"$work/tags.txt"
best=""
for run in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$program" check "$work/tags.txt" > "$work/findings" || true
    read -r seconds kib < <(tail -n 1 "$work/time")
    [[ -z "$best" || $(echo "$seconds < $best" | bc) -eq 1 ]] && best=$seconds
done
echo "100000 lines checked in $best s (best of 3), $(wc -l < "$work/findings") findings, peak RSS $kib KiB"
