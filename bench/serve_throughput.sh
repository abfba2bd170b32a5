#!/usr/bin/env bash
# Polls answered per second by plc2modbus serve over loopback with 1, 8 and 32 clients
# reading 100 holding registers each, beside the floor (bench/serve/bare_server: the same
# event loop answering zeros, no libmodbus) and pymodbus's server in the same run, and the
# latency of the polls while a stalled client (half a request, then silence) is connected.
# Usage: bench/serve_throughput.sh [BUILD_DIR] [SECONDS]   (defaults: build, 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-5}"
source "$root/bench/live_common.sh"
[[ -x "$build/bench/serve/bare_server" ]] || { echo "build bare_server first" >&2; exit 1; }

ours=$(free_port)
"$build/cli/plc2modbus" serve --quiet --listen "$host:$ours" < /dev/null 2>/dev/null &
serve=$!
floor=$(free_port)
"$build/bench/serve/bare_server" "$floor" "$host" &
bare=$!
theirs=$(free_port)
/usr/bin/python3 "$root/tests/peers/modbus_device.py" --host "$host" tcp "$theirs" 2>/dev/null &
pymodbus=$!
counts="$(mktemp -d)"
trap 'kill $serve $bare $pymodbus 2>/dev/null; rm -rf "$counts"' EXIT
wait_port "$ours"
wait_port "$floor"
wait_port "$theirs"

# Loopback polls on a small machine swing by a fifth from one run to the next, for the
# floor as much as for serve: each count is run ROUNDS times (default 3), serve and the
# floor alternating, and the median of each is given after the runs.
rounds="${ROUNDS:-3}"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for clients in 1 8 32; do
    : >"$counts/serve" && : >"$counts/floor"
    for _ in $(seq "$rounds"); do
        line=$("$poll" --host "$host" "$ours" "$clients" "$seconds")
        echo "plc2modbus serve, $line"
        awk '{ print $3 }' <<<"$line" >>"$counts/serve"
        line=$("$poll" --host "$host" "$floor" "$clients" "$seconds")
        echo "the floor,        $line"
        awk '{ print $3 }' <<<"$line" >>"$counts/floor"
    done
    ours_median=$(median <"$counts/serve")
    floor_median=$(median <"$counts/floor")
    echo "  $clients clients, medians: serve $ours_median, the floor $floor_median polls/s," \
        "serve at $(echo "scale=2; $ours_median / $floor_median" | bc) of the floor"
    echo "pymodbus server,  $("$poll" --host "$host" "$theirs" "$clients" "$seconds")"
done
echo "plc2modbus serve, $("$poll" --host "$host" "$ours" 1 "$seconds" --stalled)"
echo "pymodbus server,  $("$poll" --host "$host" "$theirs" 1 "$seconds" --stalled)"
