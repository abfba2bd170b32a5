"""plc2modbus against libmodbus, the C library of Modbus that it no longer uses itself: its
client against serve and through gateway, every function; its server answering read,
write and watch over TCP and over a pseudo-terminal; and the same bytes on its wire whether
a command traces or not.

    libmodbus_test.py PLC2MODBUS CLIENT SERVER
"""
import subprocess
import sys
import threading
import time
import unittest

import live_test as live
from lines_test import serve, tcp_port
from live_test import Peer, free_port, plc2modbus, rows, serial_line

CLIENT = SERVER = None


class LibmodbusServer:
    """The libmodbus server, and every request it took, as hex, a line each."""

    def __init__(self, test, *args):
        self.process = subprocess.Popen([SERVER, *args], stdout=subprocess.PIPE, text=True)
        test.addCleanup(lambda: (self.process.kill(), self.process.wait(),
                                 self.process.stdout.close()))
        assert self.process.stdout.readline().strip() == "listening"
        self.requests, self.lock = [], threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            with self.lock:
                self.requests.append(line.strip())

    def taken(self, count=0, seconds=10):
        """The requests since the last call, once there are `count` of them."""
        deadline = time.monotonic() + seconds
        while True:
            with self.lock:
                if len(self.requests) >= count or time.monotonic() > deadline:
                    taken, self.requests = self.requests, []
                    return taken
            time.sleep(0.01)


class Libmodbus(unittest.TestCase):
    def test_its_client_against_serve_and_through_the_gateway(self):
        device, _ = serve(self, "--listen", "127.0.0.1:0")
        gateway, _ = serve(self, "--listen", "127.0.0.1:0", device, command="gateway")
        for address in (device, gateway):
            with self.subTest(address=address):
                run = subprocess.run([CLIENT, "127.0.0.1", str(tcp_port(address))],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual((run.returncode, run.stdout), (0, "ok\n"))

    def test_its_server_answers_read_write_and_watch_on_every_line(self):
        port = free_port()
        tcp = LibmodbusServer(self, "tcp", str(port))
        a, b = serial_line(self)
        rtu = LibmodbusServer(self, "rtu", a)
        for server, target, line in ((tcp, "127.0.0.1:%d" % port, ()),
                                     (rtu, b, ("--parity", "none"))):
            with self.subTest(target=target):
                # Every register holds its own address: %QW0 is 2048, %MW2 is 16385.
                read = plc2modbus("read", *line, target, "%QW0", "%MW2", "%QX0.1")
                self.assertEqual([r[3] for r in rows(read.stdout)], ["2048", "16385", "1"])
                wrote = plc2modbus("write", *line, target, "%QW2:u32=70000")
                self.assertEqual(rows(wrote.stdout)[0][4], "", wrote.stdout)
                self.assertEqual(rows(plc2modbus("read", *line, target, "%QW2:u32").stdout)[0][3],
                                 "70000")
                watch = plc2modbus("watch", *line, "--interval", "50", "--samples", "2", target,
                                   "%QW0")
                self.assertEqual([r[2] for r in rows(watch.stdout)], ["2048"])
                # One engine: traced or not, the same bytes reach the device, two requests
                # each (the two tags lie too far apart to be read at once).
                server.taken(count=7)  # read 3, write 1, read 1 and watch 2
                plain = plc2modbus("read", *line, target, "%QW0", "%MW2:f32")
                quiet = server.taken(count=2)
                traced = plc2modbus("read", "--trace", *line, target, "%QW0", "%MW2:f32")
                self.assertEqual(plain.stdout, traced.stdout)
                self.assertEqual(server.taken(count=2), quiet)
                self.assertEqual(len(quiet), 2)


if __name__ == "__main__":
    live.PLC2MODBUS, CLIENT, SERVER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
