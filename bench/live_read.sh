#!/usr/bin/env bash
# plc2modbus read of a tag list of 10,000 word and bit addresses from a local pymodbus
# server: the requests it sends against the least the protocol's limits allow, and the
# time, beside mbpoll reading the same entities one invocation per tag, as a shell loop
# over a tag list does.
# Usage: bench/live_read.sh [BUILD_DIR] [MBPOLL_TAGS]   (defaults: build, 10000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${1:-$root/build}/cli/plc2modbus"
mbpoll_tags="${2:-10000}"
[[ -x "$program" ]] || { echo "build plc2modbus first: $program is missing" >&2; exit 1; }
work="$(mktemp -d)"
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/bin/python3 "$root/tests/peers/modbus_device.py" tcp "$port" 2>/dev/null &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.1; done

# 5,000 memory words in a row (wires 16384 to 21383) and 5,000 output coils in a row
# (wires 2048 to 7047): at least ceil(5000 / 125) + ceil(5000 / 2000) = 40 + 3 requests.
awk 'BEGIN { for (i = 0; i < 5000; i++) { print "%MW" 2 * i; print "%QX" int(i / 8) "." i % 8 } }' \
    > "$work/tags.txt"
least=43

start=$(date +%s.%N)
"$program" read --stats "127.0.0.1:$port" < "$work/tags.txt" > "$work/rows.tsv" 2> "$work/stats"
end=$(date +%s.%N)
echo "plc2modbus read: $(wc -l < "$work/rows.tsv") rows, $(cat "$work/stats"), the least $least;" \
     "$(echo "$end - $start" | bc) s in all"
sent=$(sed -n 's/.* \([0-9]*\) sent.*/\1/p' "$work/stats")
[[ "$sent" -eq "$least" ]] || { echo "sent $sent requests, not the least $least" >&2; exit 1; }

# mbpoll by 1-based reference: coils are table 0, holding registers table 4.
start=$(date +%s.%N)
head -n "$mbpoll_tags" "$work/tags.txt" | while read -r tag; do
    case "$tag" in
        %MW*) mbpoll -m tcp -p "$port" -t 4 -r $(( ${tag#%MW} / 2 + 16385 )) -1 -q 127.0.0.1 ;;
        %QX*) b=${tag#%QX}; mbpoll -m tcp -p "$port" -t 0 -r $(( ${b%.*} * 8 + ${b#*.} + 2049 )) -1 -q 127.0.0.1 ;;
    esac
done > "$work/mbpoll.txt"
end=$(date +%s.%N)
echo "mbpoll, one invocation per tag: $(grep -c '^\[' "$work/mbpoll.txt") values, $mbpoll_tags requests," \
     "$(echo "$end - $start" | bc) s"
