#!/usr/bin/env bash
# Every command the README and the manual show is run as a user would type it: each script
# the README names exists and is executable, and each plc2modbus command line of the
# README's console blocks and of the manual's examples runs, in order, in a folder with the
# files they name, against a simulated PLC where they name a device. A command is good
# when it ends with status 0 or 1 (a finding, a row that failed); 2 (not understood), 3 or
# 4 (no device) fail the test, and so does a server that the timeout stopped before it
# showed that it served. What the README shows a command write is held against what it
# writes by readme_console_test.py.
# Usage: readme_commands_test.sh [PLC2MODBUS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
status=0
for script in $(grep -oE '^scripts/[A-Za-z0-9_-]+\.(sh|py)' "$root/README.md" | sort -u); do
    if [[ ! -x "$root/$script" ]]; then
        echo "$script is named in the README as a command but is not executable" >&2
        status=1
    fi
done
[[ $status -eq 0 ]] && echo "every script the README runs is executable"
[[ $# -ge 1 ]] || exit $status

plc2modbus="$(realpath "$1")"
work="$(mktemp -d)"
serve_pids=()
cleanup() {
    [[ ${#serve_pids[@]} -gt 0 ]] && kill "${serve_pids[@]}" 2>/dev/null || true
    # start_plc runs in a command substitution, a subshell: its servers' ids are in a file.
    [[ -f "$work/pids" ]] && xargs kill <"$work/pids" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$root/tests/fixtures/readme/pump.st" "$work/pump.st"
cp "$root/tests/fixtures/import/program.st" "$work/program.st"
cp "$root/tests/fixtures/import/project.xml" "$work/plant.xml"
cp "$root/tests/fixtures/import/tags.csv" "$work/sheet.csv"
cp "$root/tests/fixtures/readme/plant.pcap" "$work/plant.pcap"
cp "$root/tests/fixtures/readme/hall.toml" "$work/hall.toml"
# A serial line for the examples that name one: a pseudo-terminal pair, one end taking the
# example's device name.
socat pty,raw,echo=0,link="$work/tty-a" pty,raw,echo=0,link="$work/tty-b" &
serve_pids+=($!)
for _ in $(seq 50); do [[ -e "$work/tty-a" ]] && break; sleep 0.1; done

# The device every example names is a simulated PLC, on a port of its own: one for Modbus
# TCP and one for each other framing an example names (RTU over TCP, ASCII over TCP).
# start_plc SCHEME: its address, HOST:PORT.
start_plc() {
    local log="$work/serve-${1%%+*}.err"
    "$plc2modbus" serve --listen "${1}127.0.0.1:0" --quiet --identity VendorName=Example \
        --identity ProductCode=PLC-1 --identity MajorMinorRevision=1.0 </dev/null >/dev/null 2>"$log" &
    echo $! >>"$work/pids"
    for _ in $(seq 50); do
        grep -q 'listening on' "$log" && break
        sleep 0.1
    done
    local address
    address="$(sed -n 's/.*listening on \([a-z+]*:\/\/\)\{0,1\}\([0-9.]*:[0-9]*\).*/\2/p' "$log" | head -1)"
    [[ -n "$address" ]] || { echo "the simulated PLC ($1) did not start" >&2; cat "$log" >&2; exit 1; }
    echo "$address"
}
device="$(start_plc "")"
rtu_device="$(start_plc rtu+tcp://)"
ascii_device="$(start_plc ascii+tcp://)"

# The README's "$ plc2modbus ..." lines, then the manual's example lines, in order.
{
    sed -n 's/^\$ plc2modbus /plc2modbus /p' "$root/README.md"
    sed -n 's/^  \(plc2modbus .*\)/\1/p' "$root/docs/manual.md" | sed 's/  \{2,\}.*//'
} | awk '!seen[$0]++' >"$work/commands"
ran=0
while IFS= read -r line; do
    # Whatever IPv4 address an example names, with or without a port, is the simulated PLC
    # here, so that nothing is sent off this machine; serve itself listens on a free port of
    # loopback and is stopped.
    run=(timeout 60)
    target="$device"
    # A server (serve, gateway) listens on a free port of loopback and is stopped; a
    # gateway's device, named with its scheme, is the simulated PLC of that scheme.
    if [[ "$line" == "plc2modbus serve"* || "$line" == "plc2modbus gateway"* ||
          "$line" == "plc2modbus bridge"* || "$line" == *"--rtu /dev/tty"* ]]; then
        target=127.0.0.1:0
        run=(timeout 1)  # they run until stopped
    fi
    # A view polls the simulated PLC and serves its page until stopped.
    [[ "$line" == "plc2modbus view"* ]] && run=(timeout 1)
    line="$(sed -E "s#/dev/tty[A-Za-z]+[0-9]+#$work/tty-a#g" <<<"$line")"
    # A range of hosts is the simulated PLC alone: FIRST-LAST and A.B.C.D/N, with its port.
    port="${device##*:}"
    line="$(sed -E -e "s#[0-9]+(\.[0-9]+){3}-[0-9]+(\.[0-9]+){3}(:[0-9]+)?#127.0.0.1-127.0.0.1:${port}#g" \
        -e "s#[0-9]+(\.[0-9]+){3}/[0-9]+(:[0-9]+)?#127.0.0.1/32:${port}#g" <<<"$line")"
    command="$(sed -E -e "s#rtu\+tcp://[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?#rtu+tcp://${rtu_device}#g" \
        -e "s#ascii\+tcp://[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?#ascii+tcp://${ascii_device}#g" \
        -e "s#(^|[^/0-9.-])[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(:[0-9]+)?([^-/0-9]|$)#\1$target\3#g" <<<"$line")"
    command="${command/#plc2modbus/\"\$PLC2MODBUS\"}"
    set +e
    (cd "$work" && PLC2MODBUS="$plc2modbus" "${run[@]}" bash -c "$command" </dev/null >"$work/out" 2>"$work/err")
    code=$?
    set -e
    # A server stopped by the timeout did its job only if it shows it did: serve and gateway
    # listened, a bridge printed its rows or told of its broker, a tap said no error.
    if [[ "${run[1]}" == 1 && $code -eq 124 ]]; then
        code=0
        case "$line" in
            "plc2modbus serve"* | "plc2modbus gateway"*) grep -q "listening on" "$work/err" || code=5 ;;
            "plc2modbus bridge --print"*) [[ -s "$work/out" ]] || code=5 ;;
            "plc2modbus bridge"*) grep -q "broker mqtt" "$work/err" || code=5 ;;
            "plc2modbus view"*) grep -q "view at http://127.0.0.1:" "$work/err" || code=5 ;;
            *) ! grep -q "^plc2modbus: " "$work/err" || code=5 ;;
        esac
    fi
    ran=$((ran + 1))
    if [[ $code -gt 1 ]]; then
        echo "status $code: $line" >&2
        cat "$work/err" >&2
        status=1
    fi
done <"$work/commands"
echo "$ran commands of the README and the manual run"
[[ $ran -gt 0 ]] || status=1
exit $status
