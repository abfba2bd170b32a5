#!/usr/bin/env bash
# plc2modbus bridge at plant scale: DEVICES simulated PLCs (serve) with 200 tags each, polled
# every second, to Mosquitto on loopback, while CHANGE % of each PLC's values (default 10)
# change every second through serve's standard input. The bridge is measured twice: with
# every value published every second (heartbeat 1, the same messages as Node-RED's flow
# sends), and as deployed (the default heartbeat: a value when it changes). Each time it
# prints the bridge's CPU (from /proc) and the latency from the bridge's reading of a value
# to a subscriber's receipt of it (mosquitto_sub's own clock, the same machine).
# Then as Sparkplug B (the CPU alone: its payloads are binary). Then the same tags in
# Node-RED (NODE_RED: where scripts/install-npm.sh put tests/peers/npm, default BUILD_DIR/npm-peers): each device's flow from `export --to node-red`, its values
# stamped and sent to the same broker by Node-RED's own MQTT out node, measured alike.
# Usage: bench/bridge_load.sh [BUILD_DIR] [SECONDS] [DEVICES]   (defaults: build, 20, 50)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-20}"
devices="${3:-50}"
source "$root/bench/live_common.sh"
work="$(mktemp -d)"
chmod 755 "$work"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

broker=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n' "$broker" >"$work/mosquitto.conf"
chmod 644 "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>/dev/null &
pids+=($!)
for i in $(seq 0 199); do printf '%%MW%d:u16\tT%d\n' $((2 * i)) "$i"; done >"$work/tags.txt"
bridge_file() {  # bridge_file HEARTBEAT [MQTT_LINE...]: the bridge's file for the plant's devices
    printf '[mqtt]\nbroker = "mqtt://127.0.0.1:%s"\ntopic = "plant"\nclient_id = "bench"\ndiscovery = ""\nheartbeat = %s\n' \
        "$broker" "$1"
    shift
    [[ $# -eq 0 ]] || printf '%s\n' "$@"
    local d=0
    while read -r port; do
        d=$((d + 1))
        printf '\n[[device]]\nname = "plc%d"\ntarget = "127.0.0.1:%s"\ntags = "tags.txt"\ninterval = 1000\n' \
            "$d" "$port"
    done <"$work/ports"
}
# The plant: the servers, and every second new values for CHANGE % of each one's tags.
/usr/bin/python3 - "$program" "$devices" "${CHANGE:-10}" "$work/ports" <<'PY' &
import random, signal, socket, subprocess, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # the servers go with the plant
program, devices, change, ports_file = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
servers, ports = [], []
for _ in range(devices):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    ports.append(s.getsockname()[1])
    s.close()
    servers.append(subprocess.Popen([program, "serve", "--quiet", "--listen", "127.0.0.1:%d" % ports[-1]],
                                    stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True))
with open(ports_file + ".part", "w") as f:
    f.write("".join("%d\n" % p for p in ports))
__import__("os").rename(ports_file + ".part", ports_file)
try:
    while True:
        for server in servers:
            for i in random.sample(range(200), 200 * change // 100):
                server.stdin.write("%%MW%d:u16=%d\n" % (2 * i, random.randrange(65536)))
            server.stdin.flush()
        time.sleep(1)
finally:
    for server in servers:
        server.kill()
PY
pids+=($!)
until [[ -f "$work/ports" ]]; do sleep 0.1; done
for port in $(cat "$work/ports"); do wait_port "$port"; done
ports=($(cat "$work/ports"))
sleep 1
# measure LABEL PID TOPICS: the CPU of PID and the latency of what arrives on TOPICS.
measure() {
    local label="$1" pid="$2" topics="$3"
    local format='%U %p'
    [[ "$topics" == spBv1.0/* ]] && format='%U %t'  # a line a message: binary payloads
    mosquitto_sub -p "$broker" -t "$topics" -F "$format" >"$work/received" &
    local sub=$!
    pids+=($sub)
    sleep 5  # the first polls, and their publishing
    ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
    local before after lines_before lines_after
    before=$(ticks)
    lines_before=$(wc -l <"$work/received")
    sleep "$seconds"
    after=$(ticks)
    lines_after=$(wc -l <"$work/received")
    kill "$sub" "$pid"
    wait "$pid" 2>/dev/null || true
    echo "$label: CPU $(echo "scale=1; 100 * ($after - $before) / $(getconf CLK_TCK) / $seconds" | bc) % of one core," \
        "$(((lines_after - lines_before) / seconds)) messages a second"
    [[ "$topics" == spBv1.0/* ]] && return  # binary payloads: no time to read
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
    print("  read to receipt: median %.1f ms, p99 %.1f ms (%d messages)" % (
        latencies[len(latencies) // 2], latencies[int(len(latencies) * 0.99)], len(latencies)))
'
}

echo "$devices devices, $((devices * 200)) tags, ${CHANGE:-10} % of them changing every second, $seconds s each"
for heartbeat in 1 60; do
    bridge_file "$heartbeat" >"$work/bench.toml"
    ${BRIDGE_WRAPPER:-} "$program" bridge "$work/bench.toml" &
    bridge=$!
    pids+=($bridge)
    measure "plc2modbus bridge, heartbeat $heartbeat s" "$bridge" 'plant/+/+'
done
# The same changes as Sparkplug B: each poll's changes of a device in one DDATA.
bridge_file 60 'payload = "sparkplug"' >"$work/bench.toml"
${BRIDGE_WRAPPER:-} "$program" bridge "$work/bench.toml" &
bridge=$!
pids+=($bridge)
measure "plc2modbus bridge, Sparkplug B" "$bridge" 'spBv1.0/#'

node_red="${NODE_RED:-$build/npm-peers}"
if [[ ! -d "$node_red/node_modules/node-red" ]]; then
    echo "Node-RED: not installed (scripts/install-npm.sh tests/peers/npm $node_red)"
    exit 0
fi
/usr/bin/python3 - "$program" "$work" "$broker" "${ports[@]}" <<'PY'
import json, subprocess, sys
program, work, broker, ports = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
tags = open(work + "/tags.txt").read()
flows = [{"id": "b0000000000000b0", "type": "mqtt-broker", "name": "broker", "broker": "127.0.0.1",
          "port": broker, "clientid": "node-red-bench", "protocolVersion": "4", "keepalive": "60",
          "cleansession": True}]
for d, port in enumerate(ports, 1):
    flow = json.loads(subprocess.run([program, "export", "--to", "node-red", "--target",
                                      "127.0.0.1:" + port, "--interval", "1000", "--name",
                                      "plc%d" % d], input=tags, capture_output=True, text=True,
                                     check=True).stdout)
    ids = {n["id"]: "%04x" % d + n["id"][4:] for n in flow}
    text = json.dumps(flow)
    for old, new in ids.items():
        text = text.replace(old, new)
    flow = json.loads(text)
    tab = flow[0]["id"]
    stamp, out = "%04x" % d + "00000000aa00", "%04x" % d + "00000000bb00"
    for node in flow:
        if node["type"] == "function":
            node["wires"] = [[stamp]]
    flow += [{"id": stamp, "type": "function", "z": tab, "name": "stamp", "outputs": 1,
              "func": "msg.topic = 'nr/plc%d/' + msg.topic; msg.payload = JSON.stringify("
                      "{value: msg.payload, time: new Date().toISOString()}); return msg;" % d,
              "wires": [[out]]},
             {"id": out, "type": "mqtt out", "z": tab, "name": "", "topic": "", "qos": "1",
              "retain": "true", "broker": "b0000000000000b0", "wires": []}]
    flows += flow
json.dump(flows, open(work + "/flows.json", "w"))
PY
mkdir -p "$work/user"
ln -s "$node_red/node_modules" "$work/user/node_modules"
printf "module.exports = { uiHost: '127.0.0.1', uiPort: %s, flowFile: '%s', credentialSecret: false, telemetry: { enabled: false }, diagnostics: { enabled: false }, externalModules: { autoInstall: false } };\n" \
    "$(free_port)" "$work/flows.json" >"$work/settings.js"
NODE_PATH="$node_red/node_modules" node "$node_red/node_modules/node-red/red.js" -u "$work/user" \
    -s "$work/settings.js" >"$work/node-red.log" 2>&1 &
red=$!
pids+=($red)
sleep 10  # Node-RED starts its flows
measure "Node-RED" "$red" 'nr/+/+'
