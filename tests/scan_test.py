"""plc2modbus scan against simulated PLCs, pymodbus's server and a silent serial line, all on
loopback: units and hosts found or not, who they are, the areas they serve, and every
entity that answers as a tag list that check takes.

    scan_test.py PLC2MODBUS
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

import live_test as live
import terminal_output_test as terminal
from lines_test import logged, serve
from live_test import HERE, PYTHON, Peer, free_port, plc2modbus, rows, serial_line

DEVICE = os.path.join(HERE, "peers", "modbus_device.py")
IDENTITY = ["--identity", "VendorName=Acme", "--identity", "ProductCode=P1", "--identity",
            "MajorMinorRevision=2.0"]


def free_port_on_every_host():
    """A port free on 127.0.0.1 to 127.0.0.8 alike."""
    while True:
        port = free_port()
        try:
            for n in range(1, 9):
                with socket.socket() as s:
                    s.bind(("127.0.0.%d" % n, port))
            return port
        except OSError:
            continue


class Units(unittest.TestCase):
    def test_the_units_that_answer_and_who_they_are(self):
        address, _ = serve(self, "--listen", "127.0.0.1:0", *IDENTITY)
        run = plc2modbus("scan", address)
        self.assertEqual(run.returncode, 0, run.stderr)
        found = rows(run.stdout)
        self.assertEqual([r[0] for r in found], ["1", "255"])  # over TCP, by default
        self.assertEqual(found[0][2:], ["Acme", "P1", "2.0", "%IW %IX %QW %QX %MW %MX"])
        float(found[0][1])  # the round trip, in ms

    def test_a_server_for_another_unit_and_a_line_that_stays_silent(self):
        address, _ = serve(self, "--listen", "127.0.0.1:0", "--unit", "9")
        # Exception 11 from every other unit: a gateway with nothing behind it.
        run = plc2modbus("scan", "--units", "1-3", address)
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertIn("no device answered at %s among units 1-3; a gateway passes on the unit "
                      "ids of the devices behind it: try --units 1-247" % address, run.stderr)
        run = plc2modbus("scan", "--units", "7-9", "--all", "--format", "csv", address)
        self.assertEqual(run.returncode, 0, run.stderr)
        found = [line.split(",") for line in run.stdout.splitlines()]
        self.assertEqual(found[0][:2], ["unit", "rtt_ms"])
        self.assertEqual([(r[0], r[1] != "") for r in found[1:]],
                         [("7", False), ("8", False), ("9", True)])
        a, b = serial_line(self)
        run = plc2modbus("scan", "--units", "1-10", "--timeout", "50", "--parity", "none", b)
        self.assertEqual((run.returncode, run.stdout), (1, ""), run.stderr)
        self.assertIn("among units 1-10; check the baud rate", run.stderr)
        self.assertNotIn("scan: ", run.stderr)  # no progress where no person reads it

    def test_a_long_scan_shows_its_progress_on_a_terminal(self):
        a, b = serial_line(self)
        terminal.PLC2MODBUS = live.PLC2MODBUS
        status, shown, _ = terminal.run_on_terminal("scan", "--timeout", "10", "--parity", "none",
                                                    b, terminal="stderr", timeout=120)
        self.assertEqual(status, 1)
        self.assertRegex(shown.decode(), r"plc2modbus: scan: \d+ of 247 units asked, 0 found")
        self.assertIn("no device answered at", shown.decode())

    def test_targets_that_cannot_be_opened_or_understood(self):
        run = plc2modbus("scan", "127.0.0.1:%d" % free_port())
        self.assertEqual(run.returncode, 4)
        self.assertIn("Connection refused", run.stderr)
        self.assertEqual(plc2modbus("scan", "/dev/plc2modbus-no-such-port").returncode, 4)
        for bad in (["--units", "0-300", "127.0.0.1"], ["--units", "5-1", "127.0.0.1"],
                    ["127.0.0.1/8:502"], ["127.0.0.9-127.0.0.1"],
                    ["--registers", "--format", "json", "127.0.0.1"]):
            with self.subTest(bad=bad):
                self.assertEqual(plc2modbus("scan", *bad).returncode, 2)


class Hosts(unittest.TestCase):
    def test_a_range_of_hosts_asked_at_once(self):
        port = free_port_on_every_host()
        for args in (["--listen", "127.0.0.1:%d" % port, *IDENTITY],
                     ["--listen", "127.0.0.3:%d" % port, "--unit", "5"]):
            serve(self, *args)
        device = Peer([PYTHON, DEVICE, "tcp", str(port), "--host", "127.0.0.5", "--identity"])
        self.addCleanup(device.stop)
        live.wait_for_port(port, device.process, host="127.0.0.5")
        run = plc2modbus("scan", "--units", "1,5", "--parallel", "4",
                         "127.0.0.1-127.0.0.8:%d" % port)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([(r[0], r[1], r[3]) for r in rows(run.stdout)],
                         [("127.0.0.1:%d" % port, "1", "Acme"),
                          ("127.0.0.1:%d" % port, "5", "Acme"),  # it answers every unit
                          ("127.0.0.3:%d" % port, "5", ""),
                          ("127.0.0.5:%d" % port, "1", "Peer Vendor"),
                          ("127.0.0.5:%d" % port, "5", "Peer Vendor")])
        block = plc2modbus("scan", "--units", "1", "127.0.0.0/29:%d" % port)
        self.assertEqual([r[0] for r in rows(block.stdout)],
                         ["127.0.0.1:%d" % port, "127.0.0.5:%d" % port])


class Registers(unittest.TestCase):
    def test_a_devices_own_map_as_a_draft_of_plain_items(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "tcp", str(port)], port)
        self.addCleanup(device.stop)
        run = plc2modbus("scan", "--registers", "--plain", "2", "--units", "1",
                         "127.0.0.1:%d" % port)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], "# unit 1 at 127.0.0.1:%d ( Pymodbus )" % port)
        self.assertEqual(lines[1:], ["01:1\t\t1", "01:2\t\t0", "02:1\t\t1", "02:2\t\t0",
                                     "03:1:u16\t\t11", "03:2:u16\t\t18",
                                     "04:1:u16\t\t1", "04:2:u16\t\t4"])
        # The draft reads back as a tag list.
        again = plc2modbus("read", "127.0.0.1:%d" % port, stdin="\n".join(lines[1:]))
        self.assertEqual([r[3] for r in rows(again.stdout)], ["1", "0", "1", "0", "11", "18", "1", "4"])
        self.assertEqual(plc2modbus("scan", "--plain", "2", "127.0.0.1:%d" % port).returncode, 2)

    def test_every_entity_that_answers_with_the_fewest_requests(self):
        address, log = serve(self, "--listen", "127.0.0.1:0", "--set", "%QW0=1234", "--set",
                             "%MW2=9")
        run = plc2modbus("scan", "--units", "1", "--registers", address)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertTrue(lines[0].startswith("# unit 1 at " + address))
        # The words stand for the bits of their areas.
        for line in ("%QW0:u16\t\t1234", "%MW2:u16\t\t9", "%IW0:u16\t\t0"):
            self.assertTrue(line in lines, line)
        self.assertFalse([line for line in lines if line.startswith(("%IX", "%QX", "%MX"))][:3])
        # The whole memory as words: 65536 inputs, 14336 outputs and 49152 memory registers,
        # in ceil(n / 125) reads each.
        self.assertEqual(len(lines) - 1, 65536 + 14336 + 49152)
        # The last read, once serve has logged it: its log is written when it can.
        self.assertTrue(logged(log, "read 03 65510-65536"))
        reads = [line for line in open(log).read().splitlines() if " read 0" in line]
        least = 525 + 115 + 394
        probes = 6  # the first entity of each area
        self.assertEqual(len(reads), least + probes)
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(run.stdout)
        self.addCleanup(os.unlink, f.name)
        self.assertEqual(plc2modbus("check", f.name, timeout=120).returncode, 0)

    def test_a_missing_register_is_found_by_halves(self):
        port = free_port()
        device = Peer([PYTHON, DEVICE, "tcp", str(port), "--hole", "2100"], port)
        self.addCleanup(device.stop)
        run = plc2modbus("scan", "--units", "1", "--registers", "127.0.0.1:%d" % port, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        found = {line.split("\t")[0] for line in run.stdout.splitlines()[1:]}
        self.assertFalse("%QW104:u16" in found)  # holding register 2101, wire 2100
        self.assertTrue({"%QW102:u16", "%QW106:u16", "%QW0:u16"} <= found)


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
