#!/usr/bin/env bash
# Two builds side by side in one run, alternating round by round: the time of a read of one
# register, serve's polls a second at 1, 8 and 32 clients, what a gateway adds to a poll's
# median latency at 1 and 8 clients, and a read of 10,000 tags. The reads go to one device
# (the first build's serve), so that only the client differs; poll_clients (libmodbus)
# is the second build's.
# Usage: bench/engine_before_after.sh BEFORE_BUILD AFTER_BUILD [ROUNDS] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
before="$1" after="$2" rounds="${3:-5}" seconds="${4:-2}"
poll="$after/bench/serve/poll_clients"
host="${BENCH_HOST:-127.0.0.1}"  # the loopback address to use
free_port() { /usr/bin/python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$host"; }
wait_port() { until (exec 3<>"/dev/tcp/$host/$1") 2>/dev/null; do sleep 0.1; done; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# A poll that had failures still tells its figures; the failures are shown on its line.
polls() { "$poll" --host "$host" "$@" || true; }
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

declare -A serve_port gateway_port
for name in before after; do
    build="${!name}"
    serve_port[$name]=$(free_port)
    "$build/cli/plc2modbus" serve --quiet --listen "$host:${serve_port[$name]}" </dev/null 2>/dev/null &
    pids+=($!)
    wait_port "${serve_port[$name]}"
    gateway_port[$name]=$(free_port)
    "$build/cli/plc2modbus" gateway --quiet --listen "$host:${gateway_port[$name]}" \
        "$host:${serve_port[$name]}" 2>/dev/null &
    pids+=($!)
    wait_port "${gateway_port[$name]}"
done
device="$host:${serve_port[before]}"
awk 'BEGIN { for (i = 0; i < 5000; i++) { print "%MW" 2 * i; print "%QX" int(i / 8) "." i % 8 } }' \
    >"$work/tags.txt"

for round in $(seq "$rounds"); do
    for name in before after; do
        program="${!name}/cli/plc2modbus"
        start=$(date +%s%N)
        for _ in $(seq 100); do "$program" read "$device" %QW0 >/dev/null; done
        echo "$(( ($(date +%s%N) - start) / 100000 ))" >>"$work/read1-$name"  # µs a read
        start=$(date +%s%N)
        "$program" read "$device" <"$work/tags.txt" >/dev/null
        echo "$(( ($(date +%s%N) - start) / 1000 ))" >>"$work/read10k-$name"  # µs
        for clients in 1 8 32; do
            polls "${serve_port[$name]}" "$clients" "$seconds" | tee -a "$work/lines" |
                awk '{ print $3 }' >>"$work/serve$clients-$name"
        done
        for clients in 1 8; do
            direct=$(polls "${serve_port[$name]}" "$clients" "$seconds" | sed 's/.*median \([0-9.]*\).*/\1/')
            through=$(polls "${gateway_port[$name]}" "$clients" "$seconds" | sed 's/.*median \([0-9.]*\).*/\1/')
            echo "$through - $direct" | bc >>"$work/gateway$clients-$name"
        done
    done
    echo "round $round done" >&2
done
printf '%-34s %12s %12s\n' "median of $rounds rounds" before after
row() { printf '%-34s %12s %12s\n' "$1" "$(median <"$work/$2-before")" "$(median <"$work/$2-after")"; }
row "read of one register, µs" read1
row "read of 10,000 tags, µs" read10k
row "serve, 1 client, polls/s" serve1
row "serve, 8 clients, polls/s" serve8
row "serve, 32 clients, polls/s" serve32
row "gateway adds, 1 client, ms" gateway1
row "gateway adds, 8 clients, ms" gateway8
echo "runs of serve's polls with failures: $(grep -vc ' 0 failed$' "$work/lines" || true)"
