#!/usr/bin/env bash
# How fast sniff reads a capture, beside tshark on the same file: bench/serve/poll_clients
# polls plc2modbus serve with 8 clients while tcpdump captures it, then both read it.
# Needs root or CAP_NET_RAW for tcpdump.
# Usage: bench/sniff_capture.sh [BUILD_DIR] [SECONDS]   (defaults: build, 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-3}"
source "$root/bench/live_common.sh"
work="$(mktemp -d)"
port=$(free_port)
"$program" serve --quiet --listen "$host:$port" </dev/null 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
wait_port "$port"
tcpdump -i lo --immediate-mode -U -w "$work/polls.pcap" "tcp port $port" 2>/dev/null &
dump=$!
sleep 2  # tcpdump captures a moment after it starts
"$poll" --host "$host" "$port" 8 "$seconds"
sleep 0.5
kill -INT $dump
wait $dump || true
[[ -n "${KEEP:-}" ]] && echo "kept in $work"
echo "capture: $(stat -c %s "$work/polls.pcap") bytes"
timed() {  # label, command...: wall time and peak memory of the command
    local label="$1"
    shift
    /usr/bin/time -f "$label: %e s, %M KB peak" "$@" >"$work/out" 2>"$work/err" || true
    tail -1 "$work/err"
}
timed "sniff --pcap" "$program" sniff --pcap "$work/polls.pcap" --port "$port"
echo "  $(wc -l <"$work/out") transactions, $(cut -f9 "$work/out" | grep -c . || true) with an error"
timed "tshark -Y modbus" tshark -r "$work/polls.pcap" -d "tcp.port==$port,mbtcp" -Y modbus \
    -T fields -e modbus.func_code
echo "  $(wc -l <"$work/out") packets that hold Modbus"
