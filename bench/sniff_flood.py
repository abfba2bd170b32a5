"""Whether a live sniff keeps up with a flood: one client sends Modbus TCP requests as fast as
it can, one write per request and so one packet each, to a server on loopback that reads and
drops them, while sniff --interface lo listens. Prints the packets per second sent and how
many of them sniff heard. Needs root or CAP_NET_RAW.

    python3 bench/sniff_flood.py build/cli/plc2modbus [SECONDS]
"""
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

PLC2MODBUS = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
port = listener.getsockname()[1]


def drain():
    peer, _ = listener.accept()
    while peer.recv(1 << 20):
        pass


threading.Thread(target=drain, daemon=True).start()
sniff = subprocess.Popen([PLC2MODBUS, "sniff", "--interface", "lo", "--port", str(port),
                          "--max-wait", "100"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
time.sleep(2)  # it captures a moment after it starts
client = socket.create_connection(("127.0.0.1", port))
client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
sent = 0
started = time.monotonic()
while time.monotonic() - started < SECONDS:
    for _ in range(1000):
        client.send(struct.pack(">HHHBBHH", sent & 0xFFFF, 0, 6, 1, 3, 0x0800, 1))
        sent += 1
elapsed = time.monotonic() - started
time.sleep(1)
sniff.send_signal(signal.SIGINT)
_, err = sniff.communicate(timeout=60)
heard = re.search(r"^(\d+) requests", err, re.M)
dropped = re.search(r"dropped (\d+) packets", err)
print("sent %d requests in %.1f s: %.0f packets/s" % (sent, elapsed, sent / elapsed))
print("".join(line for line in err.splitlines(True) if " requests: " in line), end="")
print("sniff heard %s of them; the kernel dropped %s packets"
      % (heard.group(1) if heard else "none", dropped.group(1) if dropped else "no"))
