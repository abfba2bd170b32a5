"""plc2modbus gateway between Modbus masters nobody here wrote (pymodbus, mbpoll) and devices:
the simulated PLC on a serial line, pymodbus's TCP server, a silent line, a port nobody
listens on. Everything on loopback and pseudo-terminals.

    gateway_test.py PLC2MODBUS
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
from lines_test import log_of, logged, serve, tcp_port
from live_test import HERE, PYTHON, Peer, free_port, holding, plc2modbus, rows, serial_line
from pymodbus.client import ModbusTcpClient
from pymodbus.transaction import ModbusRtuFramer

DEVICE = os.path.join(HERE, "peers", "modbus_device.py")


def gateway(test, *args):
    """A gateway started with args: its address and its log's file."""
    return serve(test, *args, command="gateway")


def eight_masters(address):
    """Eight masters at once, each writing and reading back a register of its own: what
    went wrong."""
    failures = []

    def master(n):
        client = ModbusTcpClient("127.0.0.1", tcp_port(address), timeout=10)
        try:
            client.connect()
            for value in range(5):
                client.write_register(2050 + n, 100 * n + value, slave=1)
                got = client.read_holding_registers(2050 + n, 1, slave=1).registers
                if got != [100 * n + value]:
                    failures.append((n, value, got))
        except Exception as error:  # noqa: BLE001 - any failure fails the test
            failures.append((n, repr(error)))
        finally:
            client.close()

    masters = [threading.Thread(target=master, args=(n,)) for n in range(8)]
    for m in masters:
        m.start()
    for m in masters:
        m.join()
    return failures


def pipelined(address, requests, unit=1, read_answers=True, seconds=20):
    """Function 6 writes of %MW0=1 sent at once over one raw socket: the exception codes
    (0 for a good echo) of the answers read back, or none when not read."""
    frames = b"".join(struct.pack(">HHHBBHH", n & 0xFFFF, 0, 6, unit, 6, 16384, 1)
                      for n in range(requests))
    with socket.create_connection(("127.0.0.1", tcp_port(address)), timeout=seconds) as s:
        s.sendall(frames)
        if not read_answers:
            return []
        codes, data = [], b""
        while len(codes) < requests:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            while len(data) >= 8 and len(data) >= 6 + struct.unpack(">H", data[4:6])[0]:
                length = 6 + struct.unpack(">H", data[4:6])[0]
                function = data[7]
                codes.append(data[8] if function & 0x80 else 0)
                data = data[length:]
        return codes


def raw_write(address, unit, wire, value):
    """One function 6 write to `unit`: the answer's PDU."""
    with socket.create_connection(("127.0.0.1", tcp_port(address)), timeout=10) as s:
        s.sendall(struct.pack(">HHHBBHH", 1, 0, 6, unit, 6, wire, value))
        answer = s.recv(260)
        return answer[7:]


class HoldingDevice:
    """A Modbus TCP device that holds its answers until `batch` requests wait or none more
    came for a second, then echoes them all: the most it ever held is how many the gateway
    had at it at once."""

    def __init__(self, batch):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.most_held = 0
        self.batch = batch
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            data, held = b"", []
            while True:
                connection.settimeout(1 if held else 30)
                try:
                    chunk = connection.recv(4096)
                except socket.timeout:
                    chunk = None
                if chunk == b"":
                    return
                data += chunk or b""
                while len(data) >= 6 and len(data) >= 6 + struct.unpack(">H", data[4:6])[0]:
                    length = 6 + struct.unpack(">H", data[4:6])[0]
                    held.append(data[:length])
                    data = data[length:]
                self.most_held = max(self.most_held, len(held))
                if held and (chunk is None or len(held) >= self.batch):
                    connection.sendall(b"".join(held))  # a write's answer is its echo
                    held = []

    def close(self):
        self.listener.close()


class ToDevices(unittest.TestCase):
    def test_a_master_that_leaves_takes_its_queue_and_none_holds_more_than_its_bound(self):
        a, b = serial_line(self)
        serve(self, "--rtu", a, "--parity", "none")
        address, log = gateway(self, "--listen", "127.0.0.1:0", "--parity", "none", b)
        # Thousands of writes of 1, and gone: what was not sent yet is dropped, so a later
        # write of 2 stays.
        pipelined(address, 5000, read_answers=False)
        self.assertTrue(logged(log, "of its requests not sent and dropped"), log_of(log)[-2000:])
        plc2modbus("write", address, "%MW0=2")
        for _ in range(3):
            self.assertEqual(rows(plc2modbus("read", address, "%MW0").stdout)[0][3], "2")
        # One that stays gets server busy past its bound, at once.
        port = free_port()
        silent = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port),
                       "silent"], port)
        self.addCleanup(silent.stop)
        stalled, _ = gateway(self, "--listen", "127.0.0.1:0", "--timeout", "200", "-q",
                             "127.0.0.1:%d" % port)
        codes = pipelined(stalled, 1000)
        self.assertEqual(len(codes), 1000)
        self.assertGreater(codes.count(6), 500)
        self.assertEqual(set(codes), {6, 11})

    def test_unit_0_is_a_broadcast_only_on_a_serial_line_and_only_when_asked(self):
        a, b = serial_line(self)
        plc, plc_log = serve(self, "--rtu", a, "--parity", "none")
        address, log = gateway(self, "--listen", "127.0.0.1:0", "--parity", "none", b)
        self.assertEqual(raw_write(address, 0, 16384, 5), bytes([0x86, 10]))
        self.assertTrue(logged(log, "not sent without --broadcast"), log_of(log))
        self.assertEqual(rows(plc2modbus("read", address, "%MW0").stdout)[0][3], "0")
        c, d = serial_line(self)
        serve(self, "--rtu", c, "--parity", "none")
        sending, log = gateway(self, "--listen", "127.0.0.1:0", "--parity", "none",
                               "--broadcast", d)
        self.assertEqual(raw_write(sending, 0, 16384, 5), bytes([6, 0x40, 0, 0, 5]))
        self.assertTrue(logged(log, "broadcast; nothing confirms it"), log_of(log))
        self.assertEqual(rows(plc2modbus("read", sending, "%MW0").stdout)[0][3], "5")
        # On Modbus/TCP unit 0 is no broadcast: it passes unchanged and is answered.
        device, _ = serve(self, "--listen", "127.0.0.1:0")
        tcp, _ = gateway(self, "--listen", "127.0.0.1:0", device)
        self.assertEqual(raw_write(tcp, 0, 16384, 7), bytes([6, 0x40, 0, 0, 7]))

    def test_a_device_that_stalls_its_handshake_costs_every_master_one_attempt(self):
        # A device that takes the connection and never says a word: its TLS handshake
        # stalls until the gateway gives up.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        accepted = []

        def accept():
            while True:
                try:
                    accepted.append(listener.accept()[0])
                except OSError:
                    return

        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [c.close() for c in accepted])
        address, log = gateway(self, "--listen", "127.0.0.1:0", "--timeout", "4000",
                               "tls://127.0.0.1:%d" % listener.getsockname()[1])
        answers = []

        def master():
            client = ModbusTcpClient("127.0.0.1", tcp_port(address), timeout=20)
            client.connect()
            answers.append(client.read_holding_registers(2048, 1, slave=1))
            client.close()

        masters = [threading.Thread(target=master) for _ in range(8)]
        for m in masters:
            m.start()
        for m in masters:
            m.join()
        self.assertEqual([getattr(a, "exception_code", None) for a in answers], [10] * 8,
                         log_of(log))
        # One attempt served every master that waited for it, and the loop went on
        # meanwhile: every master was taken in while the handshake stalled.
        self.assertEqual(len(accepted), 1, log_of(log))

    def test_trace_shows_the_master_and_the_device(self):
        device, _ = serve(self, "--listen", "127.0.0.1:0", "--set", "%QW0=5")
        for pipe in ((), ("--pause", "1")):  # side by side, and one at a time
            with self.subTest(pipe=pipe):
                address, log = gateway(self, "--listen", "127.0.0.1:0", "--trace", *pipe, device)
                self.assertEqual(rows(plc2modbus("read", address, "%QW0").stdout)[0][3], "5")
                for side in ("Z < 00 01 00 00 00 06 01 03 08 00 00 01", "Z > 00 01 00 00 00 05",
                             "device ", "Z > ", "unit 1 -> 0005"):
                    self.assertTrue(logged(log, side), log_of(log))
                traced = [line for line in log_of(log).splitlines() if line.startswith("device ")]
                self.assertEqual([line.split()[2] for line in traced], [">", "<"], traced)

    def test_a_device_that_was_there_and_is_gone_is_unreachable_not_silent(self):
        plc = subprocess.Popen([live.PLC2MODBUS, "serve", "--listen", "127.0.0.1:0"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (plc.kill(), plc.wait(), plc.stdin.close(), plc.stderr.close()))
        device = plc.stderr.readline().split("listening on ", 1)[1].split()[0]
        for pipe in ((), ("--pause", "1")):  # side by side, and one at a time
            with self.subTest(pipe=pipe):
                address, log = gateway(self, "--listen", "127.0.0.1:0", *pipe, device)
                self.assertEqual(rows(plc2modbus("read", address, "%QW0").stdout)[0][3], "0")
        plc.kill()
        plc.wait()
        for pipe in ((), ("--pause", "1")):
            with self.subTest(pipe=pipe):
                address, log = gateway(self, "--listen", "127.0.0.1:0", *pipe, device)
                self.assertIn("exception 10", plc2modbus("read", address, "%QW0").stdout)

    def test_masters_reach_a_serial_plc_and_each_gets_its_own_answers(self):
        a, b = serial_line(self)
        serve(self, "--rtu", a, "--parity", "none", "--set", "%QW0=1234")
        address, log = gateway(self, "--listen", "127.0.0.1:0", "--parity", "none", b)
        self.assertEqual(rows(plc2modbus("read", address, "%QW0").stdout)[0][3], "1234")
        self.assertEqual(live.mbpoll(tcp_port(address), "4", 2049), ["1234"])
        self.assertEqual(eight_masters(address), [])
        self.assertTrue(logged(log, "write 06 2052 (%QW6) = 104 -> answered"), log_of(log))

    def test_masters_reach_a_tcp_device_side_by_side_and_each_gets_its_own_answers(self):
        device, _ = serve(self, "--listen", "127.0.0.1:0")
        address, log = gateway(self, "--listen", "127.0.0.1:0", device)
        self.assertEqual(eight_masters(address), [])
        # A late answer, whose request was given up, is never taken for a later one: the
        # device's answers carry the gateway's own transaction ids.
        port = free_port()
        late = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port),
                     "drip"], port)
        self.addCleanup(late.stop)
        dripping, log = gateway(self, "--listen", "127.0.0.1:0", "--timeout", "300",
                                "127.0.0.1:%d" % port)
        for item in ("%QW0", "%QW2"):
            self.assertIn("exception 11", plc2modbus("read", dripping, item).stdout)
        self.assertTrue(logged(log, "gateway target device failed to respond (timeout)"),
                        log_of(log))

    def test_in_flight_bounds_the_requests_at_a_tcp_device_at_once(self):
        for in_flight, wanted in ((None, 3), ("1", 1)):
            with self.subTest(in_flight=in_flight):
                device = HoldingDevice(3)
                self.addCleanup(device.close)
                address, _ = gateway(self, "--listen", "127.0.0.1:0", "--timeout", "5000",
                                     *(["--in-flight", in_flight] if in_flight else []),
                                     "127.0.0.1:%d" % device.port)
                self.assertEqual(pipelined(address, 3), [0, 0, 0])
                self.assertEqual(device.most_held, wanted)

    def test_a_pymodbus_device_over_tcp_and_rtu_frames_on_the_client_side(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "tcp", str(port)], port)
        self.addCleanup(device.stop)
        address, _ = gateway(self, "--listen", "rtu+tcp://127.0.0.1:0", "127.0.0.1:%d" % port)
        client = ModbusTcpClient("127.0.0.1", tcp_port(address), framer=ModbusRtuFramer, timeout=5)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        self.assertEqual(client.read_holding_registers(2048, 2, slave=1).registers,
                         [holding(2048), holding(2049)])

    def test_the_lists_rights_guard_every_write_function(self):
        address, _ = serve(self, "--listen", "127.0.0.1:0", "--set", "%QW0=5", "--set", "%QW2=6")
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as tags:
            tags.write("%QW0:u16;access=ro\tSetpoint\n%QW2\tFree\n")
        self.addCleanup(os.unlink, tags.name)
        guarded, log = gateway(self, "--listen", "127.0.0.1:0", "--only-listed", "--tags",
                               tags.name, address)
        client = ModbusTcpClient("127.0.0.1", tcp_port(guarded), timeout=10)
        client.connect()
        self.addCleanup(client.close)
        # 06, 16, 22 and 23 on the read-only tag; 16 across both; 06 where the list has nothing.
        refused = [client.write_register(2048, 9, slave=1),
                   client.write_registers(2048, [9], slave=1),
                   client.mask_write_register(2048, 0xFF00, 0x0001, slave=1),
                   client.readwrite_registers(read_address=2050, read_count=1,
                                              write_address=2048, write_registers=[9], slave=1),
                   client.write_registers(2048, [9, 9], slave=1),
                   client.write_register(2060, 9, slave=1)]
        self.assertEqual([getattr(r, "exception_code", None) for r in refused], [1] * 6)
        self.assertFalse(client.write_register(2049, 7, slave=1).isError())  # %QW2, listed
        self.assertEqual([r[3] for r in rows(plc2modbus("read", address, "%QW0", "%QW2").stdout)],
                         ["5", "7"])
        self.assertTrue(logged(log, "Setpoint -> refused: it writes Setpoint, which the list "
                                    "makes read-only"), log_of(log))
        self.assertTrue(logged(log, "-> refused: it writes where the list names no variable"),
                        log_of(log))

    def test_read_only_silent_and_unreachable_devices(self):
        address, _ = serve(self, "--listen", "127.0.0.1:0", "--set", "%QW0=5")
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as tags:
            tags.write("%QW0:u16\tSpeed\tmotor speed\n%MW10:f32\tLevel\n%QW2\n")
        self.addCleanup(os.unlink, tags.name)
        read_only, log = gateway(self, "--listen", "127.0.0.1:0", "--read-only", "--tags",
                                 tags.name, address)
        wrote = plc2modbus("write", read_only, "%QW0=9")
        self.assertIn("exception 1", wrote.stdout)
        self.assertEqual(rows(plc2modbus("read", address, "%QW0").stdout)[0][3], "5")
        self.assertTrue(logged(log, "write 06 2049 (%QW0) = 9 Speed -> refused: the gateway is "
                                    "read-only"), log_of(log))
        plc2modbus("read", read_only, "%MW10:f32", "%MW12")
        self.assertTrue(logged(log, "read 03 16390-16391 (%MW10..%MW12) Level -> answered"),
                        log_of(log))
        a, b = serial_line(self)  # nothing answers on this line
        silent, _ = gateway(self, "--listen", "127.0.0.1:0", "--timeout", "200", "--parity",
                            "none", b)
        self.assertIn("exception 11", plc2modbus("read", silent, "%QW0").stdout)
        gone, _ = gateway(self, "--listen", "127.0.0.1:0", "127.0.0.1:%d" % free_port())
        self.assertIn("exception 10", plc2modbus("read", gone, "%QW0").stdout)


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
