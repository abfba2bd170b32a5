#!/usr/bin/env bash
# plc2modbus view at plant scale: one simulated PLC (serve) with TAGS tags (default 10,000),
# polled every second, CHANGE % of them (default 10) changing every second through serve's
# standard input. First watch polls them alone, its output thrown away; then view polls the
# same tags with VIEWERS live viewers (default 10, each an event stream read as it comes).
# Each prints its CPU over SECONDS (from /proc) and its polls' pace (serve's requests a
# second), so that what the viewers cost is the difference.
# Usage: bench/view_load.sh [BUILD_DIR] [SECONDS]   (defaults: build, 20)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
seconds="${2:-20}"
tags="${TAGS:-10000}"
viewers="${VIEWERS:-10}"
source "$root/bench/live_common.sh"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 0 $((tags - 1))); do printf '%%MW%d\tT%d\n' $((2 * i)) "$i"; done >"$work/tags.txt"
port=$(free_port)
# The plant: the server, and every second new values for CHANGE % of its tags.
/usr/bin/python3 - "$program" "$port" "$tags" "${CHANGE:-10}" <<'PY' &
import random, signal, subprocess, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
program, port, tags, change = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
server = subprocess.Popen([program, "serve", "--quiet", "--listen", "127.0.0.1:" + port],
                          stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    while True:
        for i in random.sample(range(tags), tags * change // 100):
            server.stdin.write("%%MW%d=%d\n" % (2 * i, random.randrange(65536)))
        server.stdin.flush()
        time.sleep(1)
finally:
    server.kill()
PY
pids+=($!)
wait_port "$port"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# measure LABEL PID: its CPU over SECONDS, after 5 s of warming up.
measure() {
    sleep 5
    local before after
    before=$(ticks "$2")
    sleep "$seconds"
    after=$(ticks "$2")
    echo "$1: CPU $(echo "scale=1; 100 * ($after - $before) / $(getconf CLK_TCK) / $seconds" | bc) % of one core"
}
echo "$tags tags at 1 s, ${CHANGE:-10} % changing every second, $seconds s each"
"$program" watch -i "$work/tags.txt" "127.0.0.1:$port" >/dev/null &
watch=$!
pids+=($watch)
measure "watch alone" "$watch"
kill "$watch"
"$program" view -i "$work/tags.txt" "127.0.0.1:$port" --token benchmark-token >"$work/address" 2>/dev/null &
view=$!
pids+=($view)
until [[ -s "$work/address" ]]; do sleep 0.1; done
address="$(head -1 "$work/address")"
events="${address%%/\?*}/events?token=benchmark-token"
for _ in $(seq "$viewers"); do
    curl -s -N "$events" >/dev/null &
    pids+=($!)
done
measure "view with $viewers viewers" "$view"
