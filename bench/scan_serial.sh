#!/usr/bin/env bash
# A scan of a silent serial line: every unit 1 to 247 asked once at 19200 baud with a 50 ms
# timeout, on a socat pseudo-terminal pair with nothing at the other end. The time is the
# timeouts' and the silences after them, not the program's.
# Usage: bench/scan_serial.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "${1:-$root/build}/cli/plc2modbus")"
work="$(mktemp -d)"
socat "pty,raw,echo=0,link=$work/a" "pty,raw,echo=0,link=$work/b" &
line=$!
trap 'kill $line 2>/dev/null; rm -rf "$work"' EXIT
until [[ -e "$work/a" && -e "$work/b" ]]; do sleep 0.05; done
start=$(date +%s.%N)
status=0
"$program" scan --baud 19200 --parity none --timeout 50 "$work/b" >"$work/rows" || status=$?
end=$(date +%s.%N)
echo "247 silent units at 19200 baud, --timeout 50: $(echo "$end - $start" | bc) s," \
     "status $status, $(wc -l <"$work/rows") rows"
