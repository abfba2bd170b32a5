"""Inputs that never end take bounded memory: an endless line in a tag list, a check, a
live command's list and the simulated PLC's standard input.

    bounded_input_test.py PLC2MODBUS
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PLC2MODBUS = None
# A sanitized build keeps shadow memory and freed blocks of its own: the bounds there are
# wider, and its multiples of the input are the sanitizer's, not the program's.
SANITIZED = "ASAN_OPTIONS" in os.environ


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


def tag_list(path, size):
    """A plant's worth of tags, many of them on the same registers: `size` bytes."""
    rng, written = random.Random(1), 0
    with open(path, "w") as f:
        while written < size:
            line = rng.choice(["%%IW%d\tAI_%d\n" % (2 * rng.randrange(65536), written),
                               "%%QX%d.%d\tQ_%d\n" % (rng.randrange(1792), rng.randrange(8), written),
                               "%%MW%d\tM_%d\n" % (2 * rng.randrange(49152), written),
                               "%%MX%d.%d\n" % (rng.randrange(6144), rng.randrange(8))])
            f.write(line)
            written += len(line)


class LongLists(unittest.TestCase):
    @unittest.skipIf(SANITIZED, "memory figures of a sanitized build")
    def test_check_holds_no_more_than_a_small_multiple_of_its_list(self):
        # Each run in a process of its own, so that one run's peak is not another's.
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        listed = os.path.join(folder, "tags.txt")
        tag_list(listed, 20_000_000)
        script = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], "
                  "stdout=subprocess.DEVNULL); "
                  "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)")
        for args, most in ((["check", listed], 14), (["check", "--svg", os.path.join(folder, "m.svg"),
                                                      listed], 22)):
            peak = int(subprocess.run([sys.executable, "-c", script, PLC2MODBUS, *args],
                                      capture_output=True, text=True, timeout=300).stdout)
            self.assertLess(peak, most * 20, args)


class EndlessLines(unittest.TestCase):
    def test_every_reader_of_lines_stays_bounded(self):
        for args in (["-i", "/dev/zero"], ["check", "/dev/zero"],
                     ["read", "-i", "/dev/zero", "127.0.0.1:1", "%QW0"],
                     ["serve", "--quiet", "--listen", "127.0.0.1:0"]):
            # Standard input is /dev/zero too: for serve, its control lines.
            self.assertLess(peak_memory_mb(args, "/dev/zero"), 256 if SANITIZED else 64, args)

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
