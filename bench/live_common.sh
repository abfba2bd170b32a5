# What the benchmarks of the live commands share: the programs they run, the loopback
# address to use (BENCH_HOST, default 127.0.0.1), a free port on it, and the wait for a
# server to listen on one.
program="$build/cli/plc2modbus"
poll="$build/bench/serve/poll_clients"
[[ -x "$poll" && -x "$program" ]] || { echo "build plc2modbus and poll_clients first" >&2; exit 1; }
host="${BENCH_HOST:-127.0.0.1}"
free_port() { /usr/bin/python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$host"; }
wait_port() { until (exec 3<>"/dev/tcp/$host/$1") 2>/dev/null; do sleep 0.1; done; }
