#!/usr/bin/env bash
# What plc2modbus gateway adds to a poll, TCP to TCP: bench/serve/poll_clients against
# plc2modbus serve directly, then through a gateway in front of it, with 1 and 8 clients,
# in one run.
# Usage: bench/gateway_latency.sh [BUILD_DIR] [SECONDS]   (defaults: build, 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-3}"
source "$root/bench/live_common.sh"

device=$(free_port)
"$program" serve --quiet --listen "$host:$device" </dev/null 2>/dev/null &
server=$!
wait_port "$device"
front=$(free_port)
"$program" gateway --quiet --listen "$host:$front" "$host:$device" 2>/dev/null &
gateway=$!
trap 'kill $server $gateway 2>/dev/null' EXIT
wait_port "$front"
for clients in 1 8; do
    echo "direct:  $("$poll" --host "$host" "$device" "$clients" "$seconds")"
    echo "gateway: $("$poll" --host "$host" "$front" "$clients" "$seconds")"
done
