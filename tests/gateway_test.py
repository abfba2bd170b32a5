"""plc2modbus gateway between Modbus masters nobody here wrote (pymodbus, mbpoll) and devices:
the simulated PLC on a serial line, pymodbus's TCP server, a silent line, a port nobody
listens on. Everything on loopback and pseudo-terminals.

    gateway_test.py PLC2MODBUS
"""
import os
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


class ToDevices(unittest.TestCase):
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
