#!/usr/bin/python3
"""The simulated PLC under attack on loopback, with one well-behaved HMI polling beside the
attackers: its slowest poll and its failures during each attack, and what serve costs
when no file descriptor is left. Bounded in count and time; every server is started here.

    bench/attacks.py PLC2MODBUS [SECONDS]
"""
import os
import re
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

PLC2MODBUS = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10
REQUEST = struct.pack(">HHHBBHH", 1, 0, 6, 1, 3, 2048, 10)


def serve(*args, preexec_fn=None):
    process = subprocess.Popen([PLC2MODBUS, "serve", "--quiet", "--listen", "127.0.0.1:0", *args],
                               stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=preexec_fn)
    line = process.stderr.readline().decode()
    return process, int(re.search(r":(\d+)$", line.strip()).group(1))


def poller(port, seconds, result):
    """Polls every 50 ms over one connection, as an HMI does; reconnects when closed."""
    slowest, failures, polls, s = 0.0, 0, 0, None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        try:
            if s is None:
                s = socket.create_connection(("127.0.0.1", port), timeout=2)
            s.sendall(REQUEST)
            got = b""
            while len(got) < 29:
                chunk = s.recv(64)
                if not chunk:
                    raise OSError("closed")
                got += chunk
        except OSError:
            failures += 1
            if s:
                s.close()
            s = None
        slowest = max(slowest, time.monotonic() - start)
        polls += 1
        time.sleep(0.05)
    result.update(slowest=slowest, failures=failures, polls=polls)


def slowloris(port, stop):
    sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(32)]
    at = 0
    while not stop.is_set():
        for s in sockets:
            try:
                s.send(REQUEST[at % len(REQUEST):at % len(REQUEST) + 1])
            except OSError:
                pass
        at += 1
        stop.wait(1)


def half_open(port, stop):
    sockets = []
    while not stop.is_set():
        for _ in range(32):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=1)
                s.send(REQUEST[:5])
                sockets.append(s)
            except OSError:
                pass
        stop.wait(1)
    for s in sockets:
        s.close()


def flood(port, stop):
    def one():
        s = socket.create_connection(("127.0.0.1", port))
        batch = REQUEST * 100
        while not stop.is_set():
            s.sendall(batch)
            got = 0
            while got < 100 * 29:
                got += len(s.recv(65536))
        s.close()
    threads = [threading.Thread(target=one) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def attack(name, attacker):
    process, port = serve()
    stop, result = threading.Event(), {}
    thread = threading.Thread(target=attacker, args=(port, stop))
    thread.start()
    time.sleep(0.5)
    poller(port, SECONDS, result)
    stop.set()
    thread.join()
    process.kill()
    process.wait()
    print("%-22s slowest poll %6.1f ms, %d of %d polls failed" %
          (name, 1000 * result["slowest"], result["failures"], result["polls"]))


def no_descriptors():
    process, port = serve("--max-clients", "100", preexec_fn=lambda: resource.setrlimit(
        resource.RLIMIT_NOFILE, (24, 24)))
    clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
    ticks = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open("/proc/%d/stat" % process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / ticks
    before = cpu()
    time.sleep(5)
    print("no descriptors left    serve's CPU %.2f s in 5 s" % (cpu() - before))
    for s in clients:
        s.close()
    process.kill()
    process.wait()


attack("no attack", lambda port, stop: stop.wait())
attack("slowloris (32)", slowloris)
attack("half-open (32 a s)", half_open)
attack("flood (8 clients)", flood)
no_descriptors()
