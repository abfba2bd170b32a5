#!/usr/bin/env bash
# plc2modbus bridge at plant scale: DEVICES simulated PLCs (serve) with 200 tags each, polled
# every second, every value published every second (heartbeat 1), to Mosquitto on
# loopback. Prints the bridge's CPU (from /proc) and the latency from the bridge's reading
# of a value to a subscriber's receipt of it (mosquitto_sub's own clock, the same machine).
# Usage: bench/bridge_load.sh [BUILD_DIR] [SECONDS] [DEVICES]   (defaults: build, 20, 50)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-20}"
devices="${3:-50}"
program="$build/cli/plc2modbus"
[[ -x "$program" ]] || { echo "build plc2modbus first" >&2; exit 1; }
work="$(mktemp -d)"
chmod 755 "$work"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

broker=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n' "$broker" >"$work/mosquitto.conf"
chmod 644 "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
pids+=($!)
for i in $(seq 0 199); do printf '%%MW%d:u16\tT%d\n' $((2 * i)) "$i"; done >"$work/tags.txt"
printf '[mqtt]\nbroker = "mqtt://127.0.0.1:%s"\ntopic = "plant"\nclient_id = "bench"\ndiscovery = ""\nheartbeat = 1\n' \
    "$broker" >"$work/bench.toml"
for d in $(seq 1 "$devices"); do
    port=$(free_port)
    "$program" serve --quiet --listen "127.0.0.1:$port" </dev/null 2>/dev/null &
    pids+=($!)
    printf '\n[[device]]\nname = "plc%d"\ntarget = "127.0.0.1:%s"\ntags = "tags.txt"\ninterval = 1000\n' \
        "$d" "$port" >>"$work/bench.toml"
done
sleep 1
mosquitto_sub -p "$broker" -t 'plant/+/+' -F '%U %p' >"$work/received" &
pids+=($!)
"$program" bridge "$work/bench.toml" &
bridge=$!
pids+=($bridge)
sleep 3  # the first polls and their publishing
ticks() { awk '{print $14 + $15}' "/proc/$bridge/stat"; }
before=$(ticks)
lines_before=$(wc -l <"$work/received")
sleep "$seconds"
after=$(ticks)
lines_after=$(wc -l <"$work/received")
hz=$(getconf CLK_TCK)
echo "$devices devices, $((devices * 200)) tags, every value every second, $seconds s"
echo "bridge CPU: $(echo "scale=1; 100 * ($after - $before) / $hz / $seconds" | bc) % of one core"
echo "messages received: $(( (lines_after - lines_before) / seconds )) a second"
tail -n +"$lines_before" "$work/received" | head -n $((lines_after - lines_before)) | /usr/bin/python3 -c '
import datetime, json, sys
latencies = []
for line in sys.stdin:
    received, _, payload = line.partition(" ")
    try:
        read = datetime.datetime.strptime(json.loads(payload)["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
    except (ValueError, KeyError):
        continue
    read = read.replace(tzinfo=datetime.timezone.utc).timestamp()
    latencies.append((float(received) - read) * 1000)
latencies.sort()
if latencies:
    print("read to receipt: median %.1f ms, p99 %.1f ms (%d messages; times to the ms)" % (
        latencies[len(latencies) // 2], latencies[int(len(latencies) * 0.99)], len(latencies)))
'
