"""plc2modbus sniff on small captures written here, each showing one way real networks differ
from a clean lab: late answers, repeated transaction ids, bytes that are not Modbus, the
functions 22 and 23, gaps in the capture, RTU frames over TCP, a retransmission with other
bytes and more connections than memory. Where tshark decodes a capture, sniff is held
against it.

    sniff_fixtures_test.py PLC2MODBUS
"""
import datetime
import http.client
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from late_rtu_device import crc16  # noqa: E402  (the CRC that ends an RTU frame)

PLC2MODBUS = sys.argv.pop(1) if len(sys.argv) > 1 else "plc2modbus"
CLIENT, SERVER = "127.0.0.1", "127.0.0.9"


def ip(address):
    return bytes(int(part) for part in address.split("."))


class Pcap:
    """A pcap of Ethernet, IPv4 and TCP, written packet by packet; sequence numbers follow on."""

    def __init__(self):
        self.packets = []
        self.next = {}

    def segment(self, time, client_port, to_server, payload=b"", server_port=502, flags=0x18,
                sequence=None):
        ends = (client_port, server_port)
        key = (ends, to_server)
        start = self.next.setdefault(key, 1000 if to_server else 5000)
        seq = start if sequence is None else sequence
        if sequence is None:
            self.next[key] = start + len(payload)
        src, dst = (CLIENT, SERVER) if to_server else (SERVER, CLIENT)
        sport, dport = (client_port, server_port) if to_server else (server_port, client_port)
        tcp = struct.pack(">HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, 0, 5 << 4, flags, 65535, 0, 0)
        total = 20 + len(tcp) + len(payload)
        ipv4 = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 6, 0, ip(src), ip(dst))
        frame = b"\0" * 12 + b"\x08\x00" + ipv4 + tcp + payload
        self.packets.append((time, frame))

    def datagram(self, time, client_port, to_server, payload, server_port=502):
        src, dst = (CLIENT, SERVER) if to_server else (SERVER, CLIENT)
        sport, dport = (client_port, server_port) if to_server else (server_port, client_port)
        udp = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0)
        total = 20 + len(udp) + len(payload)
        ipv4 = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 17, 0, ip(src), ip(dst))
        self.packets.append((time, b"\0" * 12 + b"\x08\x00" + ipv4 + udp + payload))

    def write(self, path):
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for time, frame in self.packets:
                seconds = int(time)
                f.write(struct.pack("<IIII", seconds, round((time - seconds) * 1e6), len(frame), len(frame)))
                f.write(frame)


def mbap(transaction, pdu, unit=1):
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def rtu(pdu, unit=1):
    frame = bytes([unit]) + pdu
    return frame + crc16(frame)


READ = bytes([3, 0x08, 0x00, 0, 1])  # %QW0
ANSWER = bytes([3, 2, 0x04, 0xD2])


def tshark(capture, display, *fields, options=()):
    run = subprocess.run(["tshark", "-r", capture, *options, "-Y", display, "-T", "fields",
                          *sum((["-e", f] for f in fields), [])],
                         capture_output=True, text=True, check=True)
    return [line.split("\t") for line in run.stdout.splitlines()]


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def sniff(self, pcap, *args, status=0):
        path = os.path.join(self.folder, self.id().rsplit(".", 1)[-1] + ".pcap")
        pcap.write(path)
        run = subprocess.run([PLC2MODBUS, "sniff", "--pcap", path, "-f", "json", *args],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, status, run.stderr)
        return path, json.loads(run.stdout), run.stderr

    def paired_by_tshark(self, path):
        """The request frame of each answer tshark paired, in the order of the answers."""
        return [int(frame) for r in tshark(path, "modbus.request_frame", "modbus.request_frame")
                for frame in r[0].split(",")]

    def open(self, pcap, port, server_port=502, time=0.0):
        pcap.segment(time, port, True, flags=0x02, sequence=999, server_port=server_port)
        pcap.segment(time, port, False, flags=0x12, sequence=4999, server_port=server_port)

    def test_late_answers_are_paired_and_marked_late_in_the_order_of_their_requests(self):
        # A gateway that answers 3 s late, a master that asks every second.
        pcap = Pcap()
        self.open(pcap, 40001)
        for t in range(10):
            pcap.segment(1.0 + t, 40001, True, mbap(t + 1, READ))
            if t >= 3:
                pcap.segment(1.0 + t + 0.001, 40001, False, mbap(t - 2, ANSWER))
        for t in range(7, 10):
            pcap.segment(11.0 + t - 7, 40001, False, mbap(t + 1, ANSWER))
        path, rows, err = self.sniff(pcap)
        self.assertEqual(len(rows), 10, rows)
        self.assertTrue(all(r["error"] == "a late answer" for r in rows), rows)
        self.assertTrue(all(r["value"] == "1234" for r in rows), rows)
        self.assertEqual([r["latency_ms"] for r in rows], [3001.0] * 7 + [3000.0] * 3)
        self.assertEqual([r["time"] for r in rows], sorted(r["time"] for r in rows))
        self.assertIn("10 requests: 10 answered (10 late), 0 without an answer", err)
        self.assertIn("unit 1 at 127.0.0.9:502: 10 answers to 10 requests", err)
        self.assertEqual(len(self.paired_by_tshark(path)), 10)

        # Without a later answer or a close, the last request waits to the end of the file.
        pcap.segment(20.0, 40001, True, mbap(99, READ))
        _, rows, err = self.sniff(pcap, "--timeout", "5000")
        self.assertEqual([r["error"] for r in rows], [None] * 10 + ["no answer"])
        self.assertIn("11 requests: 10 answered (0 late), 1 without an answer", err)

    def test_repeated_transaction_ids_are_paired_in_order(self):
        writes = [bytes([16, 0x08, i, 0, 1, 2, 0, i + 1]) for i in range(3)]
        echoes = [bytes([16, 0x08, i, 0, 1]) for i in range(3)]
        pcap = Pcap()
        self.open(pcap, 40002)
        pcap.segment(1.0, 40002, True, b"".join(mbap(7, w) for w in writes))
        pcap.segment(1.01, 40002, False, b"".join(mbap(7, e) for e in echoes))
        path, rows, _ = self.sniff(pcap)
        self.assertEqual([(r["address"], r["value"], r["error"]) for r in rows],
                         [("%%QW%d" % (2 * i), str(i + 1), None) for i in range(3)])
        self.assertEqual(len(self.paired_by_tshark(path)), 3)

    def test_bytes_that_are_not_modbus_make_no_transaction_and_no_finding(self):
        hello = bytearray(b"\x16\x03\x01\x00\xc0\x01\x00\x00\xbc\x03\x03" + bytes(range(32)))
        hello += b"\x12\x34\x00\x00\x00\x06\x00\x10\x00\x01\x00\x02"  # looks like a header
        hello += bytes(197 - len(hello))
        rpc = b"\x80\x00\x00\x28" + b"\x00\x00\x00\x00\x00\x06\x01\x00\x00\x00" + bytes(30)
        pcap = Pcap()
        self.open(pcap, 40003)
        pcap.segment(1.0, 40003, True, bytes(hello))
        pcap.segment(1.1, 40003, False, b"\x15\x03\x03\x00\x02\x02\x28")
        self.open(pcap, 40004, time=2.0)
        pcap.segment(2.1, 40004, True, rpc)
        tags = os.path.join(self.folder, "tags.txt")
        with open(tags, "w") as f:
            f.write("%QW0\tSpeed\n")
        _, rows, err = self.sniff(pcap, "--tags", tags)
        self.assertEqual([r["function"] for r in rows], [None] * len(rows), rows)
        self.assertTrue(all(" bytes not Modbus, from the " in r["error"] for r in rows), rows)
        self.assertTrue(all(r["finding"] is None for r in rows), rows)
        self.assertIn("0 requests: ", err)

    def test_mask_write_and_read_write_multiple_show_their_content(self):
        mask = bytes([22, 0x08, 0x00, 0xFF, 0x00, 0x00, 0x12])
        both = bytes([23, 0x08, 0x00, 0, 2, 0x08, 0x0A, 0, 1, 2, 0, 9])
        zero = bytes([23, 0x08, 0x00, 0, 0, 0x08, 0x0A, 0, 1, 2, 0, 9])
        pcap = Pcap()
        self.open(pcap, 40005)
        pcap.segment(1.0, 40005, True, mbap(1, mask))
        pcap.segment(1.01, 40005, False, mbap(1, mask))
        pcap.segment(1.1, 40005, True, mbap(2, both))
        pcap.segment(1.11, 40005, False, mbap(2, bytes([23, 4, 0, 5, 0, 6])))
        pcap.segment(1.2, 40005, True, mbap(3, zero))
        pcap.segment(1.21, 40005, False, mbap(3, bytes([0x97, 3])))
        path, rows, _ = self.sniff(pcap)
        self.assertEqual([(r["function"], r["number"], r["address"], r["value"], r["error"]) for r in rows], [
            ("22", "2049", "%QW0", "AND 0xFF00, OR 0x0012", None),
            ("23", "read 2049-2050, write 2059", "read %QW0..%QW2, write %QW20", "read 5 6; wrote 9", None),
            ("23", "read -, write 2059", "read -, write %QW20", "wrote 9",
             "a malformed request; the device: exception 3: illegal data value"),
        ])
        self.assertEqual([int(r[0]) for r in tshark(path, "modbus && tcp.dstport == 502", "modbus.func_code")],
                         [22, 23, 23])

    def test_each_row_has_its_requests_own_time_across_a_gap(self):
        # The client's first segment is missing until its retransmission 21 s later; the
        # nine requests behind it keep their own times.
        pcap = Pcap()
        self.open(pcap, 40006)
        first = mbap(1, READ)
        for t in range(1, 10):
            pcap.segment(1.0 + 2 * t, 40006, True, mbap(t + 1, READ), sequence=1000 + len(first) * t)
        pcap.segment(21.0, 40006, True, first, sequence=1000)
        pcap.segment(21.5, 40006, False, b"".join(mbap(t + 1, ANSWER) for t in range(10)))
        path, rows, err = self.sniff(pcap)
        self.assertEqual(len(rows), 10, rows)
        times = sorted(r["time"] for r in rows)
        self.assertEqual(len(set(times)), 10, times)
        self.assertTrue(all(r["latency_ms"] >= 0 for r in rows), rows)
        self.assertIn("10 answered", err)
        # tshark skips a segment it takes for a retransmission, unless told not to analyse.
        requests = tshark(path, "modbus && tcp.dstport == 502", "frame.time_epoch",
                          options=("-o", "tcp.analyze_sequence_numbers:FALSE"))
        stamped = [datetime.datetime.fromtimestamp(float(r[0]), datetime.timezone.utc)
                   .strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z" for r in requests]
        self.assertEqual(times, sorted(stamped))

    def test_rtu_over_tcp_is_decoded_when_told_or_guessed(self):
        pcap = Pcap()
        self.open(pcap, 40007, server_port=1502)
        for t in range(3):
            pcap.segment(1.0 + t, 40007, True, rtu(READ), server_port=1502)
            pcap.segment(1.0 + t + 0.01, 40007, False, rtu(ANSWER), server_port=1502)
        for args, said in ((["--framing", "rtu"], False), ([], True)):
            path, rows, err = self.sniff(pcap, "--port", "1502", *args)
            self.assertEqual([(r["unit"], r["function"], r["value"]) for r in rows], [(1, "03", "1234")] * 3)
            self.assertEqual("RTU frames over TCP" in err, said, err)
        # tshark decodes it too, when told.
        run = subprocess.run(["tshark", "-r", path, "-d", "tcp.port==1502,mbrtu", "-Y", "modbus",
                              "-T", "fields", "-e", "modbus.func_code"], capture_output=True, text=True)
        self.assertEqual(run.stdout.split(), ["3"] * 6)

    def test_an_unsolicited_exception_and_a_retransmission_with_other_bytes_are_reported(self):
        pcap = Pcap()
        self.open(pcap, 40008)
        pcap.segment(1.0, 40008, False, mbap(5, bytes([0x83, 2])))
        pcap.segment(1.1, 40008, True, mbap(6, READ))
        changed = bytearray(mbap(6, READ))
        changed[-1] = 9
        pcap.segment(1.2, 40008, True, bytes(changed), sequence=1000)
        pcap.segment(1.3, 40008, False, mbap(6, ANSWER))
        _, rows, err = self.sniff(pcap)
        self.assertEqual([(r["function"], r["error"]) for r in rows], [
            ("03", "an answer to no request heard: exception 2: illegal data address"),
            ("03", None),
            (None, "1 retransmitted segment from the client carried bytes other than the first "
                   "copy, which was kept"),
        ])
        self.assertIn("1 requests: 1 answered (0 late), 0 without an answer, 0 broadcasts, 0 "
                      "malformed; 1 answers to no request heard", err)

    def test_reassembly_memory_is_bounded_and_says_so(self):
        pcap = Pcap()
        for port in range(41000, 41300):
            self.open(pcap, port)
            for i in range(1, 9):  # behind a hole of 4 KB
                pcap.segment(1.0, port, True, bytes(4096), sequence=1000 + 4096 * i)
        _, rows, err = self.sniff(pcap, "--max-memory", "1")
        self.assertIn("--max-memory", err)
        self.assertTrue(any("to keep within --max-memory" in r["error"] for r in rows))


    def test_modbus_over_udp_is_paired_as_tshark_pairs_it(self):
        # A poll over UDP whose second answer is lost: the client sends it again under its
        # id. A datagram that is no Modbus, then a write; and TCP on the same ports beside.
        write = bytes([6, 0x08, 0, 0, 5])
        pcap = Pcap()
        pcap.datagram(1.0, 40001, True, mbap(1, READ))
        pcap.datagram(1.001, 40001, False, mbap(1, ANSWER))
        pcap.datagram(2.0, 40001, True, mbap(2, READ))
        pcap.datagram(3.0, 40001, True, mbap(2, READ))
        pcap.datagram(3.001, 40001, False, mbap(2, ANSWER))
        pcap.datagram(4.0, 40001, True, b"\x16\x03\x01\x00\x05hello")
        pcap.datagram(5.0, 40001, True, mbap(3, write))
        pcap.datagram(5.002, 40001, False, mbap(3, write))
        self.open(pcap, 40001, time=6.0)
        pcap.segment(6.1, 40001, True, mbap(1, READ))
        pcap.segment(6.2, 40001, False, mbap(1, ANSWER))
        path, rows, err = self.sniff(pcap)
        udp = [r for r in rows if r["client"] == "udp://127.0.0.1:40001"]
        self.assertEqual([(r["time"][17:23], r["value"], r["error"]) for r in udp],
                         [("01.000", "1234", None), ("02.000", None, "no answer; sent again"),
                          ("03.000", "1234", None), ("04.000", None, udp[3]["error"]),
                          ("05.000", "5", None)])
        self.assertIn("10 bytes not Modbus, from the client", udp[3]["error"])
        self.assertEqual([r["server"] for r in rows if r not in udp], ["127.0.0.9:502"])
        self.assertIn("unit 1 at udp://127.0.0.9:502: 3 answers to 4 requests", err)
        # tshark's mbudp pairs each answer with the same request: frames 1, 4 and 7.
        self.assertEqual(tshark(path, "mbudp && modbus.request_frame", "modbus.request_frame"),
                         [["1"], ["4"], ["7"]])


    def climb(self):
        """A master reads %QW0 (Speed) every second while it climbs, and writes %QW2 (Set)
        once; an exception and an unanswered read prove nothing. The capture and its tags."""
        pcap = Pcap()
        self.open(pcap, 40010)
        for t, speed in enumerate((100, 200, 300)):
            pcap.segment(1.0 + t, 40010, True, mbap(t + 1, READ))
            pcap.segment(1.0 + t + 0.01, 40010, False, mbap(t + 1, bytes([3, 2]) + struct.pack(">H", speed)))
        write = bytes([6, 0x08, 0x01, 0, 7])
        pcap.segment(2.5, 40010, True, mbap(9, write))
        pcap.segment(2.51, 40010, False, mbap(9, write))
        pcap.segment(4.0, 40010, True, mbap(10, READ))
        pcap.segment(4.01, 40010, False, mbap(10, bytes([0x83, 2])))
        path = os.path.join(self.folder, "climb.pcap")
        pcap.write(path)
        tags = os.path.join(self.folder, "climb.tags")
        with open(tags, "w") as f:
            f.write("%QW0\tSpeed\n%QW2\tSet\n")
        return path, tags

    def test_a_capture_plays_back_as_the_plc_by_a_tag_list(self):
        path, tags = self.climb()
        replay = subprocess.Popen([PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", "--replay", path,
                                   "--tags", tags, "--speed", "4"],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (replay.kill(), replay.wait(), replay.stderr.close()))
        target = replay.stderr.readline().split("listening on ")[1].strip()
        seen, deadline = [], time.monotonic() + 30
        while (not seen or seen[-1] != ("300", "7")) and time.monotonic() < deadline:
            run = subprocess.run([PLC2MODBUS, "read", target, "%QW0", "%QW2"],
                                 capture_output=True, text=True, timeout=30)
            values = tuple(line.split("\t")[3] for line in run.stdout.splitlines())
            if not seen or seen[-1] != values:
                seen.append(values)
            time.sleep(0.02)
        self.assertEqual(seen[-1], ("300", "7"))
        self.assertEqual([s for s in seen if s[0] != "0"], sorted(s for s in seen if s[0] != "0"))
        refused = subprocess.run([PLC2MODBUS, "serve", "--replay", path], capture_output=True,
                                 text=True, timeout=30)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("a capture plays back by the tags of --tags LIST", refused.stderr)

    def test_a_view_steps_through_a_captures_values(self):
        path, tags = self.climb()
        view = subprocess.Popen([PLC2MODBUS, "view", "--pcap", path, "--tags", tags, "--speed",
                                 "4", "--interval", "50"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (view.kill(), view.wait(), view.stdout.close(),
                                 view.stderr.close()))
        address = view.stdout.readline().strip()
        if not address:
            self.skipTest("view: " + view.stderr.read().strip())
        parts = urllib.parse.urlsplit(address)
        seen, deadline = [], time.monotonic() + 30
        while (not seen or seen[-1] != (300, 7)) and time.monotonic() < deadline:
            connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
            connection.request("GET", "/state?" + parts.query)
            values = json.loads(connection.getresponse().read())["values"]
            connection.close()
            got = tuple(next((v["value"] for k, v in values.items() if k.endswith("/" + name)),
                             None) for name in ("Speed", "Set"))
            if not seen or seen[-1] != got:
                seen.append(got)
            time.sleep(0.02)
        self.assertEqual(seen[-1], (300, 7))
        speeds = [s[0] for s in seen if s[0] is not None]
        self.assertEqual(speeds, sorted(speeds))


if __name__ == "__main__":
    unittest.main()
