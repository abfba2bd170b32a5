#!/usr/bin/env bash
# Polls answered per second by plc2modbus serve over loopback with 1, 8 and 32 clients
# reading 100 holding registers each, beside pymodbus's server in the same run, and the
# latency of the polls while a stalled client (half a request, then silence) is connected.
# Usage: bench/serve_throughput.sh [BUILD_DIR] [SECONDS]   (defaults: build, 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-5}"
poll="$build/bench/serve/poll_clients"
[[ -x "$poll" && -x "$build/cli/plc2modbus" ]] || { echo "build plc2modbus and poll_clients first" >&2; exit 1; }
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() { until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do sleep 0.1; done; }

ours=$(free_port)
"$build/cli/plc2modbus" serve --quiet --listen "127.0.0.1:$ours" < /dev/null 2>/dev/null &
serve=$!
theirs=$(free_port)
/usr/bin/python3 "$root/tests/peers/modbus_device.py" tcp "$theirs" 2>/dev/null &
pymodbus=$!
trap 'kill $serve $pymodbus 2>/dev/null' EXIT
wait_port "$ours"
wait_port "$theirs"

for clients in 1 8 32; do
    echo "plc2modbus serve, $("$poll" "$ours" "$clients" "$seconds")"
    echo "pymodbus server,  $("$poll" "$theirs" "$clients" "$seconds")"
done
echo "plc2modbus serve, $("$poll" "$ours" 1 "$seconds" --stalled)"
echo "pymodbus server,  $("$poll" "$theirs" 1 "$seconds" --stalled)"
