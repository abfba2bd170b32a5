"""plc2modbus sniff against captures nobody here made: tcpdump captures loopback traffic of
mbpoll, pymodbus and plc2modbus with the simulated PLC, and every transaction sniff reports
is held against tshark's reading of the same file. A serial line is heard through a tap on
pseudo-terminals. Captures need root or CAP_NET_RAW; without them those tests are skipped.

    sniff_test.py PLC2MODBUS
"""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import live_test as live
from lines_test import serve
from live_test import HERE, PYTHON, Peer, plc2modbus
from pymodbus.client import ModbusTcpClient

HOST = "127.0.0.9"  # a loopback address of the capture's own, on the standard port
TRANSACTIONS = 12  # what record() makes
TAGS = "%QW0\tSpeedRaw\n%MW10:f32\tTemp\n%QW4\tUnused\n%MW20:u32\tCounter\n%IW0\tLevel\n"


def may_capture():
    probe = subprocess.Popen(["tcpdump", "-i", "lo", "-w", "/dev/null", "tcp port 1"],
                             stderr=subprocess.PIPE, text=True)
    listening = "listening on" in probe.stderr.readline()
    probe.kill()
    probe.wait()
    probe.stderr.close()
    return listening


def sniff(*args, timeout=60):
    return subprocess.run([live.PLC2MODBUS, "sniff", *args], capture_output=True, text=True,
                          timeout=timeout)


class Lines:
    """A process's output lines as they come, read by a thread so that a test can wait for one."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line) for line in stream], daemon=True).start()

    def next(self, seconds):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return None


def modbus_frames(capture):
    """How many Modbus frames, requests and answers, tshark finds in a capture still written."""
    run = subprocess.run(["tshark", "-r", capture, "-Y", "modbus", "-T", "fields", "-e", "frame.number"],
                         capture_output=True, text=True)
    return len(run.stdout.split())


def tshark_requests(capture):
    """(function, first number, count) of every request tshark finds, in capture order."""
    fields = ["modbus.func_code", "modbus.reference_num", "modbus.word_cnt", "modbus.bit_cnt"]
    run = subprocess.run(["tshark", "-r", capture, "-Y", "modbus and tcp.dstport == 502",
                          "-T", "fields", *sum((["-e", f] for f in fields), [])],
                         capture_output=True, text=True, check=True)
    found = []
    for line in run.stdout.splitlines():
        function, reference, words, bits = (line.split("\t") + ["", "", "", ""])[:4]
        count = int(words or bits or 1)
        found.append((int(function), int(reference) + 1, count))
    return found


def sniffed_requests(records):
    found = []
    for r in records:
        if not r["function"] or not r["number"]:
            continue
        first, _, last = r["number"].partition("-")
        found.append((int(r["function"]), int(first), int(last or first) - int(first) + 1))
    return found


@unittest.skipUnless(shutil.which("tcpdump") and shutil.which("tshark"), "tcpdump or tshark missing")
class Capture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not may_capture():
            raise unittest.SkipTest("capturing on lo needs root or CAP_NET_RAW")
        cls.folder = tempfile.mkdtemp()
        cls.tags = os.path.join(cls.folder, "tags.txt")
        with open(cls.tags, "w") as f:
            f.write(TAGS)
        cls.capture = os.path.join(cls.folder, "plant.pcap")
        cls.record()

    @classmethod
    def record(cls):
        test = unittest.TestCase()
        cleanups = []
        test.addCleanup = lambda f, *a: cleanups.append((f, a))
        try:
            serve(test, "--listen", HOST + ":502", "--set", "%QW0=1234", "--set",
                  "%MW10:f32=1.5", "--set", "%MW20:u32=70000")
            dump = subprocess.Popen(["tcpdump", "-i", "lo", "--immediate-mode", "-U", "-w", cls.capture,
                                     "host %s and tcp port 502" % HOST],
                                    stderr=subprocess.PIPE, text=True)
            cleanups.append((lambda: dump.poll() is None and dump.kill(), ()))
            assert "listening on" in dump.stderr.readline()
            # tcpdump says it listens a little before it does: connect until it hears one.
            deadline = time.monotonic() + 15
            while os.path.getsize(cls.capture) <= 24 and time.monotonic() < deadline:
                socket.create_connection((HOST, 502), timeout=2).close()
                time.sleep(0.2)
            # Our own client: a merged read, a write of a wide tag, a refused address.
            plc2modbus("read", HOST, "%QW0", "%MW10:f32", "%MW20:u32")
            plc2modbus("write", HOST, "%MW10:f32=2.25")
            plc2modbus("read", HOST, "%QW4", "%MW30")
            # mbpoll: half of a wide tag, three times the same refused read
            subprocess.run(["mbpoll", "-m", "tcp", "-a", "1", "-t", "4", "-r", "16391",
                            "-c", "1", "-1", HOST], capture_output=True, timeout=30)
            for _ in range(3):
                subprocess.run(["mbpoll", "-m", "tcp", "-a", "1", "-t", "4", "-r", "1",
                                "-c", "1", "-1", HOST], capture_output=True, timeout=30)
            # pymodbus: coils, a write to where an input lies, and a pipelined pair
            client = ModbusTcpClient(HOST, port=502, timeout=2)
            assert client.connect()
            client.read_coils(2048, 8, slave=1)
            client.write_register(0, 5, slave=1)
            client.read_holding_registers(16394, 3, slave=1)
            client.close()
            # On SIGINT tcpdump drops what it has not yet taken from the kernel, which on a
            # busy machine can be the last transactions: wait until the file holds them all.
            deadline = time.monotonic() + 20
            while modbus_frames(cls.capture) < 2 * TRANSACTIONS and time.monotonic() < deadline:
                time.sleep(0.2)
            dump.send_signal(signal.SIGINT)
            dump.wait(timeout=10)
            dump.stderr.close()
        finally:
            for f, a in reversed(cleanups):
                f(*a)

    def test_every_transaction_agrees_with_tshark(self):
        for form in ("pcap", "pcapng"):
            with self.subTest(form=form):
                capture = self.capture
                if form == "pcapng":
                    capture = os.path.join(self.folder, "plant.pcapng")
                    subprocess.run(["editcap", "-F", "pcapng", self.capture, capture], check=True)
                run = sniff("--pcap", capture, "-f", "json")
                self.assertEqual(run.returncode, 0, run.stderr)
                records = json.loads(run.stdout)
                requests = tshark_requests(capture)
                self.assertEqual(len(requests), TRANSACTIONS)
                self.assertEqual(sniffed_requests(records), requests)
                self.assertTrue(all(r["error"] in (None, "exception 2: illegal data address")
                                    for r in records), records)

    def test_values_names_and_findings_by_the_tag_list(self):
        run = sniff("--pcap", self.capture, "--tags", self.tags, "-f", "json")
        self.assertEqual(run.returncode, 0, run.stderr)
        records = json.loads(run.stdout)
        values = [r["value"] for r in records if r["value"]]
        self.assertIn("SpeedRaw=1234", values)
        self.assertIn("Temp=1.5, Counter=70000", values)
        self.assertIn("Temp=2.25", values)
        findings = " | ".join(r["finding"] or "" for r in records)
        for expected in ("cuts-tag: reads 1 of the 2 holding registers of Temp (%MW10:f32)",
                         "no-tag: reads holding register 16400 (%MW30)",
                         "write-to-input: writes holding register 1 (-); at these numbers the "
                         "list has Level (%IW0), an input",
                         "count-mismatch: reads holding registers 16395-16397 (%MW20..%MW24) at "
                         "Counter (%MW20:u32), which takes 2 holding registers",
                         "repeated-exception: exception 2: illegal data address, 3 times"):
            self.assertIn(expected, findings)
        self.assertTrue(all(r["latency_ms"] is not None for r in records if r["value"]))
        self.assertIn("unit 1 at %s:502: " % HOST, run.stderr)
        self.assertIn("latency median", run.stderr)
        self.assertIn("Temp (%MW10:f32): read 2 times, written once, last 2.25", run.stderr)
        self.assertIn("nobody touched: Level (%IW0)", run.stderr)

    def test_a_capture_that_is_no_capture_is_refused(self):
        bad = os.path.join(self.folder, "bad.pcap")
        with open(bad, "wb") as f:
            f.write(b"not a capture at all")
        run = sniff("--pcap", bad)
        self.assertEqual(run.returncode, 4)
        self.assertIn("cannot read", run.stderr)

    def test_live_on_an_interface_until_a_stop(self):
        # Over TCP and over UDP, the filter lets both through.
        serve(self, "--listen", HOST + ":502", "--listen-udp", HOST + ":502", "--set", "%QW0=77")
        process = subprocess.Popen([live.PLC2MODBUS, "sniff", "--interface", "lo"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        heard = Lines(process.stdout)
        # The capture opens a moment after the program starts, perhaps between a request
        # and its answer: read until it hears a whole transaction.
        whole = ["%s:502" % HOST, "1", "03", "2049", "%QW0", "77"]
        datagram = ["udp://" + whole[0]] + whole[1:]
        seen, deadline = [], time.monotonic() + 30
        while not (whole in seen and datagram in seen) and time.monotonic() < deadline:
            plc2modbus("read", HOST, "%QW0")
            plc2modbus("read", "udp://" + HOST, "%QW0")
            row = heard.next(1)
            while row is not None:
                seen.append(row.split("\t")[2:8])
                row = heard.next(0.1)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 0, process.stderr.read())
        self.assertIn(whole, seen)
        self.assertIn(datagram, seen)


class SerialTap(unittest.TestCase):
    def test_a_tap_hears_requests_and_their_answers(self):
        folder = tempfile.mkdtemp()
        master, device, tap = (os.path.join(folder, n) for n in ("master", "device", "tap"))
        relay = Peer([PYTHON, os.path.join(HERE, "peers", "serial_tap.py"), master, device, tap])
        self.addCleanup(relay.stop)
        deadline = time.monotonic() + 10
        while not os.path.exists(tap) and time.monotonic() < deadline:
            time.sleep(0.05)
        serve(self, "--rtu", device, "--parity", "none", "--set", "%QW0=4660", "--set",
              "%MW10:f32=-0.5")
        tags = os.path.join(folder, "tags.txt")
        with open(tags, "w") as f:
            f.write(TAGS)
        process = subprocess.Popen([live.PLC2MODBUS, "sniff", "--rtu", tap, "--parity", "none",
                                    "--tags", tags], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        heard = Lines(process.stdout)
        # The tap opens a moment after the program starts: read until it hears a whole one.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            plc2modbus("read", "--parity", "none", master, "%QW4")
            row = heard.next(1)
            fields = (row or "").split("\t")
            if fields[3:8] == ["1", "03", "2051", "%QW4", "Unused=0"]:
                break
        for args in (["%QW0"], ["%MW10:f32"], ["--unit", "7", "--timeout", "200", "%QW0"]):
            plc2modbus("read", "--parity", "none", master, *args)
        got = [(heard.next(10) or "").split("\t") for _ in range(3)]
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 0)
        err = process.stderr.read()
        self.assertEqual([(r[3], r[4], r[5], r[7], r[8]) for r in got],
                         [("1", "03", "2049", "SpeedRaw=4660", ""),
                          ("1", "03", "16390-16391", "Temp=-0.5", ""),
                          ("7", "03", "2049", "", "no answer")], err)
        self.assertRegex(err, r"unit 1 at %s: (\d+) answers to \1 requests" % tap)


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main()
