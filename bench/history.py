#!/usr/bin/env python3
"""What keeping the plant's history costs, on loopback with Mosquitto:

  storing   the bridge at 10,000 changes a second (50 serve devices with 200 tags each,
            every value new every second), its CPU with the broker there and while the
            broker is away and every change goes to the store;
  replay    the changes kept meanwhile (SECONDS x 10,000: 100,000 at 10 s) delivered once
            the broker is back, at rate = 1,000,000, timed from the bridge's reconnection
            to its "every stored change is delivered";
  record    watch on 10,000 tags of one serve, all new every second, its CPU without and
            with --record.

The store's own CPU a change is build/bench/history/store_benchmark's.

    bench/history.py BUILD_DIR [SECONDS]      (defaults: build, 10)
"""
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
program = os.path.abspath(os.path.join(build, "cli", "plc2modbus"))
work = tempfile.mkdtemp()
os.chmod(work, 0o777)
processes = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    processes.append(p)
    return p


def ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu(pid, duration):
    before = ticks(pid)
    time.sleep(duration)
    return 100.0 * (ticks(pid) - before) / os.sysconf("SC_CLK_TCK") / duration


def serve(count):
    """A serve with its standard input for control lines, on a free port."""
    port = free_port()
    p = start([program, "serve", "--quiet", "--listen", "127.0.0.1:%d" % port],
              stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wait_port(port)
    return p, port


def change_every_second(servers, tags, stop):
    """Every tag of every server new every second, spread over the second."""
    value = 0
    while not stop.is_set():
        started = time.monotonic()
        value = (value + 1) % 60000
        for p in servers:
            p.stdin.write("".join("%%MW%d=%d\n" % (2 * i, value + i) for i in range(tags)))
            p.stdin.flush()
        time.sleep(max(0.0, 1 - (time.monotonic() - started)))


try:
    broker_port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n" % broker_port)
    broker = start(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    wait_port(broker_port)

    # storing and replay
    servers = [serve(200) for _ in range(50)]
    with open(os.path.join(work, "tags.txt"), "w") as f:
        f.write("".join("%%MW%d\tT%d\n" % (2 * i, i) for i in range(200)))
    toml = os.path.join(work, "bench.toml")
    with open(toml, "w") as f:
        f.write('buffer = { rate = 1000000, max_changes = 10000000, max_bytes = 2000000000 }\n'
                '[mqtt]\nbroker = "mqtt://127.0.0.1:%d"\nclient_id = "bench"\ndiscovery = ""\n'
                % broker_port)
        for d, (_, port) in enumerate(servers):
            f.write('[[device]]\nname = "plc%d"\ntarget = "127.0.0.1:%d"\ntags = "tags.txt"\n'
                    'interval = 1000\n' % (d, port))
    stop = threading.Event()
    threading.Thread(target=change_every_second, args=([p for p, _ in servers], 200, stop),
                     daemon=True).start()
    log = open(os.path.join(work, "bridge.log"), "w+")
    bridge = start([program, "bridge", toml], stdout=subprocess.DEVNULL, stderr=log)
    time.sleep(5)
    connected = cpu(bridge.pid, seconds)
    broker.terminate()
    broker.wait()
    time.sleep(2)
    storing = cpu(bridge.pid, seconds)
    stop.set()
    time.sleep(1.5)
    waiting = subprocess.run(["sqlite3", os.path.join(work, "bench.buffer.sqlite"),
                              "SELECT count(*) FROM changes"], capture_output=True, text=True).stdout.strip()
    delivered = open(log.name).read().count("every stored change is delivered")
    connects = open(log.name).read().count(": connected")
    broker = start(["mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    wait_port(broker_port)
    # From the bridge's reconnection (its next try may come up to 30 s later) to the end.
    while open(log.name).read().count(": connected") == connects:
        time.sleep(0.005)
    began = time.monotonic()
    while open(log.name).read().count("every stored change is delivered") == delivered:
        time.sleep(0.005)
    drained = time.monotonic() - began
    bridge.terminate()
    bridge.wait()
    print("bridge at 10,000 changes a second, %d s each: CPU %.1f %% of one core with the "
          "broker there, %.1f %% while storing (%.2f times)" % (seconds, connected, storing,
                                                               storing / connected))
    print("replay: %s stored changes delivered in %.1f s from the bridge's reconnection"
          % (waiting, drained))
    for p, _ in servers:
        p.kill()

    # record
    plc, port = serve(10000)
    tags = os.path.join(work, "many.txt")
    with open(tags, "w") as f:
        f.write("".join("%%MW%d\tT%d\n" % (2 * i, i) for i in range(10000)))
    stop = threading.Event()
    threading.Thread(target=change_every_second, args=([plc], 10000, stop), daemon=True).start()
    results = {}
    for label, extra in (("watch", []), ("watch --record", ["--record", os.path.join(work, "w.sqlite")])):
        rows = os.path.join(work, "rows.txt")
        with open(rows, "w") as out:
            watch = start([program, "watch", "-i", tags, *extra, "127.0.0.1:%d" % port],
                          stdout=out)
            time.sleep(3)
            lines = os.path.getsize(rows)
            results[label] = cpu(watch.pid, seconds)
            results[label + " rows"] = (os.path.getsize(rows) - lines) / seconds
            watch.terminate()
            watch.wait()
    stop.set()
    print("watch of 10,000 tags, all new every second: CPU %.1f %% without, %.1f %% with "
          "--record (%.2f times); %.0f and %.0f bytes of rows a second" % (
              results["watch"], results["watch --record"],
              results["watch --record"] / results["watch"], results["watch rows"],
              results["watch --record rows"]))
finally:
    for p in processes:
        if p.poll() is None:
            p.kill()
    shutil.rmtree(work, True)
