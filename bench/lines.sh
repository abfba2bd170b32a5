#!/usr/bin/env bash
# The lines side by side, in one run, each against plc2modbus serve on loopback: the time
# of a connection with its first read (the TLS handshake's cost beside plain TCP), and the
# time per request over one connection, for tcp://, rtu+tcp://, tls://, and RTU beside
# ASCII on a pseudo-terminal pair at 115200 baud.
# Usage: bench/lines.sh [BUILD_DIR] [CONNECTIONS] [REQUESTS]   (defaults: build, 21, 200)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="$(realpath "${1:-$root/build}/cli/plc2modbus")"
connections="${2:-21}"
requests="${3:-200}"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'kill $(cat "$work/pids") 2>/dev/null; rm -rf "$work"' EXIT

# A CA and a server certificate for 127.0.0.1.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem \
    -days 2 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
    -subj /CN=server 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null

# start NAME ARGS...: a server; its address once it listens.
start() {
    local name=$1
    shift
    "$program" serve --quiet "$@" </dev/null >/dev/null 2>"$work/$name.log" &
    echo $! >>"$work/pids"
    for _ in $(seq 100); do
        grep -q 'listening on' "$work/$name.log" && break
        sleep 0.05
    done
    sed -n 's/.*listening on \([a-z+]*:\/\/\)\{0,1\}\([0-9.]*:[0-9]*\).*/\2/p' "$work/$name.log"
}
tcp="$(start tcp --listen 127.0.0.1:0)"
rtu_tcp="$(start rtu-tcp --listen rtu+tcp://127.0.0.1:0)"
tls="$(start tls --listen tls://127.0.0.1:0 --cert server.pem --key server.key)"
for framing in rtu ascii; do
    socat "pty,raw,echo=0,link=$work/$framing-a" "pty,raw,echo=0,link=$work/$framing-b" &
    echo $! >>"$work/pids"
    until [[ -e "$work/$framing-a" && -e "$work/$framing-b" ]]; do sleep 0.05; done
    start "$framing" --rtu "$work/$framing-a" --framing "$framing" --baud 115200 --parity none \
        >/dev/null
done

# Every other register: no two merge, so each is a request of its own.
awk -v n="$requests" 'BEGIN { for (i = 0; i < n; i++) print "%QW" 4 * i }' >"$work/spaced.txt"

# seconds LINE...: the seconds `read --stats` reports.
seconds() { "$program" read --stats "$@" 2>&1 >/dev/null | sed -n 's/.* sent, \([0-9.e-]*\) s$/\1/p'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| line | connection and first read, median of %d | per request, %d requests |\n' \
    "$connections" "$requests"
echo "|------|------|------|"
run() {
    local name=$1
    shift
    local first per
    first="$(for _ in $(seq "$connections"); do seconds "$@" %QW0; done | median)"
    per="$(seconds --max-gap 0 "$@" -i "$work/spaced.txt")"
    printf '| %s | %.3f ms | %.1f µs |\n' "$name" "$(echo "$first * 1000" | bc -l)" \
        "$(echo "$per * 1000000 / $requests" | bc -l)"
}
run "tcp://" "$tcp"
run "rtu+tcp://" "rtu+tcp://$rtu_tcp"
run "tls://" --ca ca.pem "tls://$tls"
run "RTU, pty, 115200 baud" --parity none --baud 115200 "$work/rtu-b"
run "ASCII, pty, 115200 baud" --parity none --baud 115200 --framing ascii "$work/ascii-b"
