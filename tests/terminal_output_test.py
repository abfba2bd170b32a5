"""What a terminal shows is never acted on: control characters in names and comments reach
a file or a pipe as the input has them, and a terminal or a log as \\x1b.

    terminal_output_test.py PLC2MODBUS
"""
import os
import pty
import subprocess
import sys
import tempfile
import unittest

PLC2MODBUS = None
ESCAPES = "\x1b]0;pwned\x07\x1b[2J\x9b"  # retitle, bell, clear; a C1 control (CSI)


def run_on_terminal(*args, terminal="stdout", timeout=30):
    """One stream on a pseudo-terminal (standard output unless told), the other on a pipe:
    the status, what the terminal showed and what the pipe got, both as written."""
    master, slave = pty.openpty()
    streams = {"stdout": slave, "stderr": subprocess.PIPE} if terminal == "stdout" else \
        {"stdout": subprocess.PIPE, "stderr": slave}
    process = subprocess.Popen([PLC2MODBUS, *args], **streams)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    piped = process.stderr if terminal == "stdout" else process.stdout
    status = process.wait(timeout=timeout)
    with piped:
        return status, shown, piped.read()


class ImportedNames(unittest.TestCase):
    def setUp(self):
        self.file = tempfile.NamedTemporaryFile("w", suffix=".csv", encoding="utf-8", delete=False)
        self.file.write("name,address,comment\nSpeed,%MW0," + ESCAPES + "\nY" + ESCAPES + ",%QX0.8,\n")
        self.file.close()

    def tearDown(self):
        os.unlink(self.file.name)

    def test_a_pipe_gets_the_data_and_a_terminal_and_the_log_see_it_escaped(self):
        piped = subprocess.run([PLC2MODBUS, "import", self.file.name], capture_output=True)
        self.assertEqual(piped.returncode, 1)
        self.assertIn(("%MW0:u16\tSpeed\t" + ESCAPES + "\n").encode(), piped.stdout)
        status, shown, log = run_on_terminal("import", self.file.name)
        self.assertEqual(status, 1)
        for text in (shown, log):
            self.assertNotIn(b"\x1b", text)
            self.assertNotIn(b"\x07", text)
            self.assertNotIn("\x9b".encode(), text)
        self.assertIn(b"\\x1b]0;pwned\\x07\\x1b[2J\\u009b", shown)
        self.assertIn(b"line 3, Y\\x1b]0;pwned\\x07\\x1b[2J\\u009b: bit 8 is past 7", log)


if __name__ == "__main__":
    PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
