"""How sniff scales with the connections of a capture: the time of 300,000 one-packet flows
against the same packets in one flow, and the peak memory of 4,096 flows that each hold 64
out-of-order segments of 4 KB (1 GB in one direction). Prints seconds and MB.

    python3 bench/sniff_scale.py build/cli/plc2modbus
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

PLC2MODBUS = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from sniff_fixtures_test import Pcap, mbap  # noqa: E402  (it takes argv[1] as it loads)

READ = bytes([3, 0x08, 0x00, 0, 1])


def run(plc2modbus, path, *args):
    """Seconds and peak MB of one run (GNU time's maximum resident set)."""
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", plc2modbus, "sniff", "--pcap", path, *args],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    return time.monotonic() - started, int(done.stderr.split()[-1]) / 1024


def main():
    plc2modbus = PLC2MODBUS
    folder = tempfile.mkdtemp()
    flows, one = Pcap(), Pcap()
    for n in range(300_000):
        port = 1024 + n % 60000
        flows.segment(n * 1e-5, port, True, mbap(n & 0xFFFF, READ), sequence=1000 + (n // 60000) * 100000)
        one.segment(n * 1e-5, 40000, True, mbap(n & 0xFFFF, READ))
    many = os.path.join(folder, "flows.pcap")
    single = os.path.join(folder, "one.pcap")
    flows.write(many)
    one.write(single)
    print("300000 one-packet flows: %.2f s" % run(plc2modbus, many)[0])
    print("the same packets in one flow: %.2f s" % run(plc2modbus, single)[0])
    del flows, one

    held = os.path.join(folder, "held.pcap")
    with open(held, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        chunk = bytes(4096)
        for port in range(41000, 41000 + 4096):
            p = Pcap()
            p.segment(0, port, True, flags=0x02, sequence=999)
            for i in range(64, 0, -1):  # each behind a hole that is never filled
                p.segment(0, port, True, chunk, sequence=1000 + 4096 * i)
            for _, frame in p.packets:
                f.write(struct.pack("<IIII", 0, 0, len(frame), len(frame)) + frame)
    for bound in ("16", "64", "256"):
        seconds, mb = run(plc2modbus, held, "--max-memory", bound)
        print("4096 flows x 64 held segments of 4 KB, --max-memory %s: %.2f s, peak %.0f MB"
              % (bound, seconds, mb))
    os.remove(many)
    os.remove(single)
    os.remove(held)


if __name__ == "__main__":
    main()
