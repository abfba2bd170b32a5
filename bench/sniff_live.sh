#!/usr/bin/env bash
# Whether a live sniff keeps up: bench/serve/poll_clients polls plc2modbus bare_server with
# CLIENTS clients on loopback while sniff --interface lo listens; tcpdump counts the packets
# on the port alongside. Prints the packets per second and what sniff heard of them.
# Needs root or CAP_NET_RAW.
# Usage: bench/sniff_live.sh [BUILD_DIR] [SECONDS] [CLIENTS]   (defaults: build, 5, 16)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-5}"
clients="${3:-16}"
source "$root/bench/live_common.sh"
work="$(mktemp -d)"
port=$(free_port)
"$build/bench/serve/bare_server" "$port" "$host" </dev/null 2>/dev/null &
server=$!
trap 'kill $server $sniffer $dump 2>/dev/null; rm -rf "$work"' EXIT
wait_port "$port"
"$program" sniff --interface lo --port "$port" >"$work/rows" 2>"$work/summary" &
sniffer=$!
tcpdump -i lo --immediate-mode -U -w "$work/all.pcap" "tcp port $port" 2>/dev/null &
dump=$!
sleep 2  # both capture a moment after they start
"$poll" --host "$host" "$port" "$clients" "$seconds" | tee "$work/polled"
sleep 1
kill -INT $dump $sniffer
wait $dump $sniffer || true
packets=$(tcpdump -r "$work/all.pcap" 2>/dev/null | wc -l)
echo "packets on the port: $packets, $((packets / seconds)) per second"
echo "sniff: $(wc -l <"$work/rows") rows"; grep -E "requests:|dropped" "$work/summary"
