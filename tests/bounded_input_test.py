"""Inputs that never end take bounded memory: an endless line in a tag list, a check, a
live command's list and the simulated PLC's standard input.

    bounded_input_test.py PLC2MODBUS
"""
import os
import subprocess
import sys
import time
import unittest

PLC2MODBUS = None


def peak_memory_mb(args, stdin, seconds=1.5):
    """The peak resident memory of plc2modbus after reading for `seconds`, in MB."""
    with open(stdin) as source:
        process = subprocess.Popen([PLC2MODBUS, *args], stdin=source, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        with open("/proc/%d/status" % process.pid) as f:
            peak = next(l for l in f if l.startswith("VmHWM:"))
        return int(peak.split()[1]) / 1024
    finally:
        process.kill()
        process.wait()


class EndlessLines(unittest.TestCase):
    def test_every_reader_of_lines_stays_bounded(self):
        for args in (["-i", "/dev/zero"], ["check", "/dev/zero"],
                     ["read", "-i", "/dev/zero", "127.0.0.1:1", "%QW0"],
                     ["serve", "--quiet", "--listen", "127.0.0.1:0"]):
            # Standard input is /dev/zero too: for serve, its control lines.
            self.assertLess(peak_memory_mb(args, "/dev/zero"), 64, args)

    def test_a_long_line_is_named_and_the_rest_converted(self):
        run = subprocess.run([PLC2MODBUS], input=b"%IW0\n" + b"A" * 100000 + b"\n%IW2\n",
                             capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        self.assertEqual([l.split(b"\t")[:3] for l in run.stdout.splitlines()],
                         [[b"%IW0", b"04: INPUT REGISTER", b"1"],
                          [b"", b"", "PLC地址不正确！".encode()],
                          [b"%IW2", b"04: INPUT REGISTER", b"2"]])
        self.assertEqual(run.stderr, b"plc2modbus: line 2 is longer than 65536 bytes; not read\n")


if __name__ == "__main__":
    PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
