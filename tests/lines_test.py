"""The lines met on site, each against a peer nobody here wrote: RTU and ASCII frames over
TCP and on serial lines (pymodbus), Modbus/TCP Security (socat's OpenSSL in front of
pymodbus and of our server, mbpoll through it), an adapter that echoes, device
identification both ways, and the frame trace.

    lines_test.py PLC2MODBUS
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import live_test as live
from live_test import HERE, PYTHON, Peer, free_port, holding, plc2modbus, rows, serial_line
from pymodbus.client import ModbusSerialClient, ModbusTcpClient, ModbusUdpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer

DEVICE = os.path.join(HERE, "peers", "modbus_device.py")
IDENTITY = {0: "Peer Vendor", 1: "PD-7", 2: "3.1", 3: "http://peer.invalid", 4: "Peer Device",
            5: "Model 7", 6: "tests"}


def serve(test, *args, command="serve"):
    """Our simulated PLC (or another of our servers), started with args; its address
    (HOST:PORT) once it listens, and its log's file."""
    log = tempfile.NamedTemporaryFile(mode="w+", delete=False)
    test.addCleanup(os.unlink, log.name)
    process = subprocess.Popen([live.PLC2MODBUS, command, *args], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=log)
    log.close()  # the server writes its own copy
    test.addCleanup(lambda: (process.kill(), process.wait(), process.stdin.close()))
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        with open(log.name) as f:
            text = f.read()
        if "listening on" in text:
            line = text.split("listening on ", 1)[1].split("\n")[0]
            return line.split("://")[-1].split(" ")[0], log.name
        if process.poll() is not None:
            raise RuntimeError("serve ended: " + text)
        time.sleep(0.05)
    raise RuntimeError("serve did not listen")


def log_of(name):
    with open(name) as f:
        return f.read()


def logged(name, text, seconds=10):
    """True once the server's log holds text: it writes its log when it can, after acting."""
    deadline = time.monotonic() + seconds
    while text not in log_of(name):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def tcp_port(address):
    return int(address.rsplit(":", 1)[1])


class LossyUdpDevice:
    """A Modbus/UDP device that drops the first datagram of each transaction and answers its
    repeat: what a lossy link does to a request. It counts what it carried out."""

    def __init__(self, test):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.seen, self.done = set(), []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        test.addCleanup(self.socket.close)

    def serve(self):
        registers = {}
        while True:
            try:
                request, peer = self.socket.recvfrom(512)
            except OSError:
                return
            tid, _, _, unit, function, wire, value = struct.unpack(">HHHBBHH", request[:12])
            if (peer, tid) not in self.seen:  # the first copy is lost
                self.seen.add((peer, tid))
                continue
            if function == 6:
                registers[wire] = value
                self.done.append((wire, value))
                pdu = request[7:12]
            else:
                pdu = struct.pack(">BBH", 3, 2, registers.get(wire, 0))
            self.socket.sendto(struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu, peer)


class Udp(unittest.TestCase):
    def test_a_pymodbus_device_over_udp(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "udp", str(port)])
        self.addCleanup(device.stop)
        target = "udp://127.0.0.1:%d" % port
        live.until_answering(self, target)
        run = plc2modbus("read", target, "%QW0", "03:1", "01:1")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([r[3] for r in rows(run.stdout)], [str(holding(2048)), str(holding(0)), "1"])
        self.assertEqual(plc2modbus("write", target, "03:2=77").returncode, 0)
        self.assertEqual(rows(plc2modbus("read", target, "03:2").stdout)[0][3], "77")
        self.assertIn("Pymodbus", plc2modbus("identify", target).stdout)

    def test_reads_are_sent_again_and_writes_only_when_asked(self):
        device = LossyUdpDevice(self)
        target = "udp://127.0.0.1:%d" % device.port
        run = plc2modbus("write", "--timeout", "200", target, "03:1=5")
        self.assertEqual(run.returncode, 4, run.stdout)  # its answer lost: never sent twice
        self.assertIn("timeout", run.stdout)
        self.assertEqual(device.done, [])
        run = plc2modbus("write", "--timeout", "200", "--retry-writes", target, "03:1=5")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(device.done, [(0, 5)])
        run = plc2modbus("read", "--timeout", "200", target, "03:1")
        self.assertEqual(rows(run.stdout)[0][3:], ["5", ""])
        run = plc2modbus("read", "--timeout", "200", "--retries", "0", target, "03:1")
        self.assertIn("timeout", rows(run.stdout)[0][4])
        self.assertEqual(plc2modbus("read", "--retries", "1", "127.0.0.1:1", "%QW0").returncode, 2)


    def test_our_server_and_gateway_answer_pymodbus_over_udp(self):
        address, log = serve(self, "--listen", "127.0.0.1:0", "--listen-udp", "127.0.0.1:0",
                             "--set", "%MW0=77")
        self.assertTrue(logged(log, "listening on udp://"))
        udp = log_of(log).split("listening on udp://", 1)[1].split("\n")[0]
        client = ModbusUdpClient("127.0.0.1", port=tcp_port(udp), timeout=5)
        self.addCleanup(client.close)
        self.assertTrue(client.connect())
        self.assertEqual(client.read_holding_registers(16384, 1, slave=1).registers, [77])
        self.assertFalse(client.write_register(16385, 5, slave=1).isError())
        # What came over UDP is the memory TCP reads: one PLC behind both.
        self.assertEqual(rows(plc2modbus("read", address, "%MW2").stdout)[0][3], "5")

        # A write sent again under its transaction id (its answer lost on the way) is
        # answered again and not carried out again: the later write over TCP stays.
        raw = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(raw.close)
        raw.settimeout(5)
        write = struct.pack(">HHHBBHH", 9, 0, 6, 1, 6, 16385, 1)
        raw.sendto(write, ("127.0.0.1", tcp_port(udp)))
        first = raw.recv(512)
        self.assertEqual(plc2modbus("write", address, "%MW2=2").returncode, 0)
        raw.sendto(write, ("127.0.0.1", tcp_port(udp)))
        self.assertEqual(raw.recv(512), first)
        self.assertEqual(rows(plc2modbus("read", address, "%MW2").stdout)[0][3], "2")
        self.assertTrue(logged(log, "repeated transaction 9: answered again"))
        raw.sendto(b"\x00\x01junk", ("127.0.0.1", tcp_port(udp)))
        self.assertTrue(logged(log, "bytes that are not one Modbus/TCP request, dropped"))

        # The gateway on UDP in front of the same PLC on TCP; and udp:// on both sides.
        front, gateway_log = serve(self, "127.0.0.1:%d" % tcp_port(address), "--listen",
                                   "udp://127.0.0.1:0", command="gateway")
        through = ModbusUdpClient("127.0.0.1", port=tcp_port(front), timeout=5)
        self.addCleanup(through.close)
        self.assertTrue(through.connect())
        self.assertEqual(through.read_holding_registers(16384, 2, slave=1).registers, [77, 2])
        self.assertEqual(rows(plc2modbus("read", "udp://" + front, "%MW0").stdout)[0][3], "77")
        back, _ = serve(self, "udp://" + udp, "--listen", "udp://127.0.0.1:0", command="gateway")
        self.assertEqual(rows(plc2modbus("read", "udp://" + back, "%MW2").stdout)[0][3], "2")
        self.assertIn("udp://127.0.0.1:", log_of(gateway_log))


class RtuOverTcp(unittest.TestCase):
    def test_read_and_write_a_device_that_speaks_rtu_frames_over_tcp(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "rtu-tcp", str(port)], port)
        self.addCleanup(device.stop)
        target = "rtu+tcp://127.0.0.1:%d" % port
        # A pause before each request and after connecting changes no value.
        run = plc2modbus("read", "--pause", "5", "--connect-delay", "20", target, "%QW0",
                         "%MW10:f32")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([r[3] for r in rows(run.stdout)], [str(holding(2048)), "1.5"])
        self.assertEqual(plc2modbus("write", target, "%QW2=4321").returncode, 0)
        self.assertEqual(rows(plc2modbus("read", target, "%QW2").stdout)[0][3], "4321")

    def test_modbus_tcp_to_an_rtu_device_is_a_bad_answer_never_a_value(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "rtu-tcp", str(port)], port)
        self.addCleanup(device.stop)
        run = plc2modbus("read", "--timeout", "500", "127.0.0.1:%d" % port, "%QW0")
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(rows(run.stdout)[0][3], "")

    def test_our_server_answers_pymodbus_over_rtu_frames(self):
        address, _ = serve(self, "--listen", "rtu+tcp://127.0.0.1:0", "--set", "%QW0=1234")
        client = ModbusTcpClient("127.0.0.1", tcp_port(address), framer=ModbusRtuFramer, timeout=2)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        self.assertEqual(client.read_holding_registers(2048, 2, slave=1).registers, [1234, 0])
        client.write_register(2049, 77, slave=1)
        self.assertEqual(rows(plc2modbus("read", "rtu+tcp://" + address, "%QW2").stdout)[0][3], "77")


class Ascii(unittest.TestCase):
    def test_read_a_serial_device_that_speaks_ascii(self):
        a, b = serial_line(self)
        device = Peer([PYTHON, DEVICE, "ascii", a])
        self.addCleanup(device.stop)
        live.until_answering(self, b, "--framing", "ascii", "--parity", "none")
        for rts in ([], ["--rts", "up", "--rts-delay", "200"]):
            with self.subTest(rts=rts):
                run = plc2modbus("read", "--framing", "ascii", "--parity", "none", *rts, b,
                                 "%QW0", "%IW20:f32")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([r[3] for r in rows(run.stdout)], [str(holding(2048)), "-0.25"])

    def test_our_ascii_server_answers_pymodbus_and_ascii_over_tcp_answers_us(self):
        a, b = serial_line(self)
        serve(self, "--rtu", a, "--framing", "ascii", "--parity", "none", "--set", "%QW0=4660")
        client = ModbusSerialClient(b, framer=ModbusAsciiFramer, baudrate=19200, parity="N",
                                    timeout=2)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        self.assertEqual(client.read_holding_registers(2048, 1, slave=1).registers, [4660])
        address, _ = serve(self, "--listen", "ascii+tcp://127.0.0.1:0", "--set", "%QW0=99")
        self.assertEqual(rows(plc2modbus("read", "ascii+tcp://" + address, "%QW0").stdout)[0][3],
                         "99")


def make_certificates(folder):
    """A CA, a server certificate for localhost and 127.0.0.1, a client certificate, and a
    second CA that signed none of them."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=" + ca)
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    with open(os.path.join(folder, "elsewhere.ext"), "w") as f:
        f.write("subjectAltName=DNS:plc.invalid\n")
    for name, ext in (("server", "server.ext"), ("client", None), ("elsewhere", "elsewhere.ext")):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
            name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
        run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2",
            *(["-extfile", ext] if ext else []))
    return lambda name: os.path.join(folder, name)


class Tls(unittest.TestCase):
    def setUp(self):
        self.file = make_certificates(tempfile.mkdtemp())

    def tls_front(self, plain_port, *verify):
        """socat's OpenSSL server in front of a plain Modbus TCP port; its port."""
        port = free_port()
        front = Peer(["socat", "OPENSSL-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,cert=%s,key=%s,%s"
                      % (port, self.file("server.pem"), self.file("server.key"), ",".join(verify)),
                      "TCP:127.0.0.1:%d" % plain_port], port)
        self.addCleanup(front.stop)
        return port

    def test_a_file_that_cannot_be_used_is_a_usage_error_before_anything_connects(self):
        bad = self.file("ca.pem") + ".bad"
        with open(bad, "w") as f:
            f.write("not a certificate\n")
        for options in (["--ca", bad], ["--ca", bad + ".missing"],
                        ["--cert", bad, "--key", self.file("client.key")],
                        ["--cert", self.file("client.pem"), "--key", self.file("server.key")]):
            with self.subTest(options=options):
                for command in (["read"], ["identify"]):
                    run = plc2modbus(*command, *options, "tls://127.0.0.1:%d" % free_port(),
                                     *(["%QW0"] if command == ["read"] else []))
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn("plc2modbus: ", run.stderr)
                    self.assertNotIn("not connected", run.stderr)

    def test_a_device_behind_tls_that_asks_for_our_certificate(self):
        plain = free_port()
        device = Peer([PYTHON, DEVICE, "tcp", str(plain)], plain)
        self.addCleanup(device.stop)
        port = self.tls_front(plain, "cafile=" + self.file("ca.pem"), "verify=1")
        own = ["--cert", self.file("client.pem"), "--key", self.file("client.key")]
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                run = plc2modbus("read", "--ca", self.file("ca.pem"), *own,
                                 "tls://%s:%d" % (host, port), "%QW0")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(rows(run.stdout)[0][3], str(holding(2048)))
        cases = (
            ("an unknown CA", ["--ca", self.file("other-ca.pem"), *own], "not trusted"),
            ("no client certificate", ["--ca", self.file("ca.pem")], "certificate"),
        )
        for name, options, reason in cases:
            with self.subTest(name):
                run = plc2modbus("read", "--timeout", "2000", *options,
                                 "tls://127.0.0.1:%d" % port, "%QW0")
                self.assertEqual(run.returncode, 4, run.stdout + run.stderr)
                self.assertIn(reason, run.stderr)
                self.assertEqual(rows(run.stdout)[0][3], "")

    def test_a_server_certificate_for_another_name_is_refused(self):
        address, _ = serve(self, "--listen", "tls://127.0.0.1:0", "--cert",
                           self.file("elsewhere.pem"), "--key", self.file("elsewhere.key"))
        run = plc2modbus("read", "--ca", self.file("ca.pem"), "tls://" + address, "%QW0")
        self.assertEqual(run.returncode, 4)
        self.assertIn("mismatch", run.stderr)

    def test_mbpoll_through_tls_reads_our_server_and_a_client_without_our_ca_is_refused(self):
        address, log = serve(self, "--listen", "tls://127.0.0.1:0", "--cert",
                             self.file("server.pem"), "--key", self.file("server.key"), "--ca",
                             self.file("ca.pem"), "--set", "%QW0=2468")
        bridge_port = free_port()
        bridge = Peer(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % bridge_port,
                       "OPENSSL:%s,cafile=%s,cert=%s,key=%s" % (
                           address, self.file("ca.pem"), self.file("client.pem"),
                           self.file("client.key"))], bridge_port)
        self.addCleanup(bridge.stop)
        self.assertEqual(live.mbpoll(bridge_port, "4", 2049), ["2468"])
        run = plc2modbus("read", "--ca", self.file("ca.pem"), "tls://" + address, "%QW0")
        self.assertEqual(run.returncode, 4, run.stdout)
        self.assertTrue(logged(log, "closed"), log_of(log))

    def test_a_client_that_never_finishes_its_handshake_loses_its_slot(self):
        import socket
        address, log = serve(self, "--listen", "tls://127.0.0.1:0", "--cert",
                             self.file("server.pem"), "--key", self.file("server.key"))
        with socket.create_connection(("127.0.0.1", tcp_port(address))) as silent:
            silent.settimeout(10)
            self.assertEqual(silent.recv(16), b"")  # closed by the server, not by the timeout
        self.assertTrue(logged(log, "did not finish its TLS handshake, closed"), log_of(log))

    def test_tls_options_that_would_not_secure_anything_are_refused(self):
        for args in (["--ca", self.file("ca.pem"), "127.0.0.1:1502", "%QW0"],
                     ["--cert", self.file("client.pem"), "tls://127.0.0.1:1502", "%QW0"]):
            with self.subTest(args=args):
                self.assertEqual(plc2modbus("read", *args).returncode, 2)
        self.assertEqual(plc2modbus("serve", "--listen", "tls://127.0.0.1:0").returncode, 2)


class Echo(unittest.TestCase):
    def test_an_adapter_that_hears_itself(self):
        master_a, master_b = serial_line(self)
        device_a, device_b = serial_line(self)
        device = Peer([PYTHON, DEVICE, "rtu", device_a])
        relay = Peer([PYTHON, os.path.join(HERE, "peers", "echo_relay.py"), master_a, device_b])
        self.addCleanup(device.stop)
        self.addCleanup(relay.stop)
        live.until_answering(self, master_b, "--echo", "--parity", "none")
        base = ["read", "--parity", "none", "--timeout", "500", master_b]
        run = plc2modbus(*base[:1], "--echo", *base[1:], "%QW0", "%MW10:f32")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([r[3] for r in rows(run.stdout)], [str(holding(2048)), "1.5"])
        run = plc2modbus(*base, "%QW0")
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(rows(run.stdout)[0][3], "", "an echo taken for an answer")

    def test_serial_controls_where_the_driver_has_none(self):
        a, b = serial_line(self)
        run = plc2modbus("read", "--rs485", "--parity", "none", b, "%QW0")
        self.assertEqual(run.returncode, 4)
        self.assertIn("RS-485", run.stderr)
        for args in (["--echo", "127.0.0.1:1502"], ["--rts-delay", "100", b],
                     ["--framing", "ascii", "127.0.0.1:1502"]):
            with self.subTest(args=args):
                self.assertEqual(plc2modbus("read", *args, "%QW0").returncode, 2)


class Identify(unittest.TestCase):
    def test_identify_a_pymodbus_device(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "tcp", str(port), "--identity"], port)
        self.addCleanup(device.stop)
        run = plc2modbus("identify", "--level", "regular", "127.0.0.1:%d" % port)
        self.assertEqual(run.returncode, 0, run.stderr)
        objects = {int(r[0], 16): (r[1], r[2]) for r in rows(run.stdout) if r[0].startswith("0x")}
        self.assertEqual({k: v for k, (_, v) in objects.items()}, IDENTITY)
        self.assertEqual(objects[0][0], "VendorName")
        basic = plc2modbus("identify", "--level", "basic", "127.0.0.1:%d" % port)
        self.assertEqual([r[0] for r in rows(basic.stdout) if r[0].startswith("0x")],
                         ["0x00", "0x01", "0x02"])

    def test_pymodbus_identifies_our_server_and_a_long_identity_is_split(self):
        long_name = "N" * 200
        address, _ = serve(self, "--listen", "127.0.0.1:0", "--identity", "VendorName=Acme",
                           "--identity", "ProductCode=P1", "--identity",
                           "MajorMinorRevision=2.0", "--identity", "ProductName=" + long_name,
                           "--identity", "ModelName=" + long_name,
                           "--identity", "0x80=" + "\x01\x02")
        client = ModbusTcpClient("127.0.0.1", tcp_port(address), timeout=2)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        info = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=1))
        self.assertEqual(info.information, {0: b"Acme", 1: b"P1", 2: b"2.0"})
        run = plc2modbus("identify", "--level", "extended", "--format", "csv", address)
        self.assertEqual(run.returncode, 0, run.stderr)
        values = {r.split(",")[0]: r.split(",")[2] for r in run.stdout.splitlines()[1:]}
        # Both do not fit one answer: the second came after "more follows".
        self.assertEqual((values["0x04"], values["0x05"]), (long_name, long_name))
        self.assertEqual(values["0x80"], "0x0102")

    def test_a_device_without_identification(self):
        address, _ = serve(self, "--listen", "127.0.0.1:0")
        run = plc2modbus("identify", address)
        self.assertEqual(run.returncode, 1)
        self.assertIn("exception 1", run.stderr)
        self.assertEqual(plc2modbus("identify", "--timeout", "300", "127.0.0.1:%d" % free_port())
                         .returncode, 4)

    def test_repeated_objects_are_kept_once_and_an_unknown_run_indicator_is_unknown(self):
        run = plc2modbus("identify", live.hostile(self, "repeating"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(rows(run.stdout), [["0x00", "VendorName", "V"],
                                            ["17", "ServerId", "0x01"],
                                            ["17", "RunIndicator", "unknown"],
                                            ["17", "AdditionalData", "Pump"]])
        self.assertIn("the device sent object 0 again", run.stderr)


class Trace(unittest.TestCase):
    def test_every_frame_in_plc_terms_both_ways(self):
        address, log = serve(self, "--listen", "rtu+tcp://127.0.0.1:0", "--trace", "--set",
                             "%QW0=1234")
        run = plc2modbus("read", "--trace", "rtu+tcp://" + address, "%QW0")
        self.assertEqual(rows(run.stdout)[0][3], "1234")
        sent, got = run.stderr.splitlines()
        self.assertRegex(sent, r"Z > 01 03 08 00 00 01 .. ..  unit 1 read 03 2049 \(%QW0\)$")
        self.assertRegex(got, r"Z < 01 03 02 04 D2 .. ..  unit 1 -> 04D2$")
        self.assertTrue(logged(log, "unit 1 -> 04D2"), log_of(log))
        served = log_of(log)
        self.assertRegex(served, r"Z < 01 03 08 00 00 01 .. ..  unit 1 read 03 2049 \(%QW0\)")
        self.assertRegex(served, r"Z > 01 03 02 04 D2 .. ..  unit 1 -> 04D2")

    def test_a_serial_line_and_plain_tcp_are_traced_too(self):
        a, b = serial_line(self)
        device = Peer([PYTHON, DEVICE, "rtu", a])
        self.addCleanup(device.stop)
        live.until_answering(self, b, "--parity", "none")
        address, _ = serve(self, "--listen", "127.0.0.1:0", "--set", "%QW0=1234")
        for target, options in ((b, ["--parity", "none"]), (address, [])):
            with self.subTest(target=target):
                run = plc2modbus("read", "--trace", *options, target, "%QW0")
                self.assertEqual(run.returncode, 0, run.stderr)
                sent, got = run.stderr.splitlines()
                self.assertIn("  unit 1 read 03 2049 (%QW0)", sent)
                self.assertRegex(got, r"  unit 1 -> [0-9A-F]{4}$")


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
