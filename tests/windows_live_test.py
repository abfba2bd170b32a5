"""plc2modbus.exe under Wine against the Linux program, over TCP and over RTU on a COM port.

The Windows read and write talk to a Linux serve, and a Linux read and write to the
Windows serve, over loopback, in Modbus TCP, RTU and ASCII over TCP and Modbus/TCP
Security; the Windows scan and gateway work against a Linux serve, and the Windows sniff
hears a Linux master and serve through a tap on a pseudo-terminal line; over a socat
pseudo-terminal pair, one end mapped to COM5 in the Wine prefix,
the Windows read and write reach a Linux serve --rtu, and the Linux read and write and
mbpoll a Windows serve --rtu, in RTU and in ASCII. A Windows watch records a Linux serve
and a Windows serve plays the recording back. The Windows view serves a Linux serve's
tags, a plant file and a recording, opened by the Linux Chromium. Every value is checked
both ways. The prefix is the test's own.

    windows_live_test.py WINE PLC2MODBUS.EXE LINUX_PLC2MODBUS
"""
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

WINE = EXE = LINUX = None
PREFIX = None


def run(command, *args, stdin=""):
    return subprocess.run([*command, *args], input=stdin, capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))


def windows(*args, stdin=""):
    return run([WINE, EXE], *args, stdin=stdin)


def linux(*args, stdin=""):
    return run([LINUX], *args, stdin=stdin)


def map_com_port(name, path):
    """The Wine prefix's COM port `name` made the terminal at `path`."""
    com = os.path.join(PREFIX, "dosdevices", name)
    if os.path.lexists(com):
        os.remove(com)
    os.symlink(os.path.realpath(path), com)


def values(output):
    return [line.split("\t")[3] for line in output.splitlines()]


class Serve:
    """serve (Linux or Windows) on a free loopback port, until stopped."""

    def __init__(self, command, *args, listen="127.0.0.1:0", verb="serve"):
        self.process = subprocess.Popen([*command, verb, "--listen", listen, *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True,
                                        env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))
        line = self.process.stderr.readline()
        match = re.search(r"listening on ([a-z+]+://)?127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("serve said: " + line)
        self.target = (match.group(1) or "") + "127.0.0.1:" + match.group(2)

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stderr.close()


SET = ["--set=%QW0=1234", "--set=%MW10:f32:CDAB=1.5", "--set=%MW20:LINT=-9000000000",
       "--set=%QX0.1=1", "--set=%IW4:INT=-7"]
READ = ["%QW0", "%MW10:f32:CDAB", "%MW20:LINT", "%QX0.1", "%IW4:INT"]
SHOWN = ["1234", "1.5", "-9000000000", "1", "-7"]


class OverTcp(unittest.TestCase):
    def test_windows_reads_and_writes_a_linux_serve(self):
        server = Serve([LINUX], *SET)
        try:
            got = windows("read", server.target, *READ)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(values(got.stdout), SHOWN)
            # The same bytes as the Linux read, LF line ends and all.
            self.assertEqual(got.stdout, linux("read", server.target, *READ).stdout)
            wrote = windows("write", server.target, "%QW2=4321", "%MW30:f64:DCBA=2.25")
            self.assertEqual(wrote.returncode, 0, wrote.stderr)
            self.assertEqual(values(linux("read", server.target, "%QW2", "%MW30:f64:DCBA").stdout),
                             ["4321", "2.25"])
        finally:
            server.stop()

    def test_linux_reads_and_writes_a_windows_serve(self):
        server = Serve([WINE, EXE], *SET)
        try:
            got = linux("read", server.target, *READ)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(values(got.stdout), SHOWN)
            self.assertEqual(linux("write", server.target, "%QW2=99").returncode, 0)
            self.assertEqual(values(windows("read", server.target, "%QW2").stdout), ["99"])
            # Control lines on standard input while it serves.
            server.process.stdin.write("%QW4=555\n")
            server.process.stdin.flush()
            deadline = time.monotonic() + 10
            while values(linux("read", server.target, "%QW4").stdout) != ["555"]:
                self.assertLess(time.monotonic(), deadline, "the control line was not applied")
                time.sleep(0.2)
        finally:
            server.stop()


class Scan(unittest.TestCase):
    def test_windows_scans_a_linux_serve(self):
        server = Serve([LINUX], "--identity", "VendorName=Acme", "--unit", "5")
        try:
            got = windows("scan", "--units", "4-6", server.target)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual([line.split("\t")[0] for line in got.stdout.splitlines()], ["5"])
            self.assertEqual(got.stdout.split("\t")[2], "Acme")
            found = windows("scan", "--units", "5", "--registers", server.target)
            self.assertEqual(found.stdout.count("\n"), 1 + 65536 + 14336 + 49152, found.stderr)
        finally:
            server.stop()


class Gateway(unittest.TestCase):
    def test_a_windows_gateway_in_front_of_a_linux_serve(self):
        server = Serve([LINUX], *SET)
        gateway = None
        try:
            gateway = Serve([WINE, EXE], server.target, verb="gateway")
            got = linux("read", gateway.target, *READ)
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
            self.assertEqual(values(got.stdout), SHOWN)
        finally:
            if gateway:
                gateway.stop()
            server.stop()


class OverOtherLines(unittest.TestCase):
    """RTU and ASCII frames over TCP and Modbus/TCP Security, each way."""

    @classmethod
    def setUpClass(cls):
        from lines_test import make_certificates
        cls.file = staticmethod(make_certificates(tempfile.mkdtemp()))

    def test_each_line_both_ways(self):
        tls_server = ["--cert", self.file("server.pem"), "--key", self.file("server.key"),
                      "--ca", self.file("ca.pem")]
        tls_client = ["--ca", self.file("ca.pem"), "--cert", self.file("client.pem"), "--key",
                      self.file("client.key")]
        lines = (("rtu+tcp://127.0.0.1:0", [], []), ("ascii+tcp://127.0.0.1:0", [], []),
                 ("tls://127.0.0.1:0", tls_server, tls_client))
        for listen, served, client in lines:
            for serving, reading in (([LINUX], windows), ([WINE, EXE], linux)):
                with self.subTest(listen=listen, windows_serves=serving != [LINUX]):
                    server = Serve(serving, *SET, *served, listen=listen)
                    try:
                        got = reading("read", *client, server.target, *READ)
                        self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
                        self.assertEqual(values(got.stdout), SHOWN)
                        wrote = reading("write", *client, server.target, "%QW2=4321")
                        self.assertEqual(wrote.returncode, 0, wrote.stdout + wrote.stderr)
                    finally:
                        server.stop()
        # A server certificate from a CA the Windows client was not given is refused.
        server = Serve([LINUX], *tls_server, listen="tls://127.0.0.1:0")
        try:
            refused = windows("read", "--ca", self.file("other-ca.pem"), server.target, "%QW0")
            self.assertEqual(refused.returncode, 4)
            self.assertIn("not trusted", refused.stderr)
        finally:
            server.stop()


class SocketErrors(unittest.TestCase):
    """Winsock's errors are told with their reason, in the words Linux uses for the cause."""

    def test_a_refused_connection_and_a_used_port_say_why(self):
        import socket
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            # Winsock refuses a port another socket holds as WSAEACCES where Linux says
            # EADDRINUSE; either way the reason is told, and a free port offered.
            for command, reason in ((windows, "(Address already in use|Permission denied)"),
                                    (linux, "Address already in use")):
                served = command("serve", "--listen", "127.0.0.1:%d" % port)
                self.assertEqual(served.returncode, 4, served.stderr)
                self.assertRegex(served.stderr, r"cannot listen on 127\.0\.0\.1:%d: %s; try another "
                                 r"port, such as --listen 127\.0\.0\.1:\d+" % (port, reason))
        # The port is free again and nobody listens on it.
        refused = windows("read", "127.0.0.1:%d" % port, "%QW0")
        self.assertEqual(refused.returncode, 4)
        self.assertEqual(refused.stdout, linux("read", "127.0.0.1:%d" % port, "%QW0").stdout)
        self.assertIn("not connected: Connection refused", refused.stdout)


class OverRtu(unittest.TestCase):
    def test_windows_reads_and_writes_a_linux_serve_on_a_com_port(self):
        for framing in ("rtu", "ascii"):
            with self.subTest(framing=framing):
                self.over_a_com_port(windows_serves=False, framing=framing)

    def test_linux_and_mbpoll_read_a_windows_serve_on_a_com_port(self):
        for framing in ("rtu", "ascii"):
            with self.subTest(framing=framing):
                self.over_a_com_port(windows_serves=True, framing=framing)

    def over_a_com_port(self, windows_serves, framing):
        line_options = ["--parity", "none", "--framing", framing]
        work = tempfile.mkdtemp()
        a, b = os.path.join(work, "a"), os.path.join(work, "b")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = None
        try:
            deadline = time.monotonic() + 10
            while not (os.path.exists(a) and os.path.exists(b)):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            map_com_port("com5", b)
            if windows_serves:
                server = subprocess.Popen([WINE, EXE, "serve", "--rtu", "COM5", *line_options, *SET],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, text=True,
                                          env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))
                self.assertIn("listening on COM5", server.stderr.readline())
                client, line = linux, a
            else:
                server = subprocess.Popen([LINUX, "serve", "--rtu", a, *line_options, *SET],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.5)
                client, line = windows, "COM5"
            got = client("read", *line_options, line, *READ)
            self.assertEqual(got.returncode, 0, got.stderr)
            self.assertEqual(values(got.stdout), SHOWN)
            wrote = client("write", *line_options, line, "%QW2=2222")
            self.assertEqual(wrote.returncode, 0, wrote.stderr)
            self.assertEqual(values(client("read", *line_options, line, "%QW2").stdout),
                             ["2222"])
            if windows_serves and framing == "rtu":  # a peer nobody here wrote
                polled = subprocess.run(["mbpoll", "-m", "rtu", "-b", "19200", "-P", "none", "-a", "1",
                                         "-t", "4", "-r", "2049", "-c", "3", "-1", "-q", a],
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual([l.split("\t")[1] for l in polled.stdout.splitlines() if l.startswith("[")],
                                 ["1234", "2222", "0"])
        finally:
            if server:
                server.kill()
                server.wait()
                if server.stderr:
                    server.stderr.close()
            socat.kill()
            socat.wait()
            shutil.rmtree(work, ignore_errors=True)


class History(unittest.TestCase):
    def test_windows_records_an_afternoon_and_plays_it_back_as_the_plc(self):
        work = tempfile.mkdtemp()
        recording = os.path.join(work, "plant.sqlite")
        server = Serve([LINUX], "--set=%MW0=7")
        try:
            watch = subprocess.Popen(
                [WINE, EXE, "watch", "--record", recording, "--interval", "100", "--samples",
                 "30", server.target, "%MW0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True, env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))
            self.assertIn("\t7", watch.stdout.readline())
            server.process.stdin.write("%MW0=8\n")
            server.process.stdin.flush()
            out, err = watch.communicate(timeout=120)
            self.assertEqual(watch.returncode, 0, err)
            self.assertIn("\t8", out)
        finally:
            server.stop()
        # What the Windows SQLite wrote, as Linux's reads it.
        with sqlite3.connect(recording) as db:
            rows = db.execute("SELECT value FROM changes ORDER BY id").fetchall()
        self.assertEqual([v for v, in rows], ["7", "8"])
        replay = Serve([WINE, EXE], "--replay", recording)
        try:
            deadline = time.monotonic() + 60
            while values(linux("read", replay.target, "%MW0").stdout) != ["8"]:
                self.assertLess(time.monotonic(), deadline, "the recording did not play")
                time.sleep(0.2)
        finally:
            replay.stop()
            shutil.rmtree(work, ignore_errors=True)


class View(unittest.TestCase):
    """The Windows view, opened by the Linux Chromium over loopback."""

    def view(self, *args):
        process = subprocess.Popen([WINE, EXE, "view", *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))
        self.addCleanup(lambda: (process.kill(), process.wait(), process.stdout.close(),
                                 process.stderr.close()))
        address = process.stdout.readline().strip()
        if not address.startswith("http://127.0.0.1:"):
            raise AssertionError("view said: " + address + process.stderr.read())
        return address

    def state(self, address, wanted):
        """The first value of the view's state that `wanted` takes, within a minute."""
        import json
        import urllib.request
        url = address.replace("/?", "/state?")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with urllib.request.urlopen(url, timeout=20) as answer:
                values = json.loads(answer.read())["values"]
            found = [v for v in values.values() if wanted(v)]
            if found:
                return found[0]
            time.sleep(0.2)
        self.fail("the view never showed it: %s" % values)

    def test_a_device_a_plant_file_and_a_recording(self):
        import json
        import urllib.request
        import browsers
        from selenium.webdriver.common.by import By
        server = Serve([LINUX], "--set=%MW0=5", "--set=%MW2:s16=-3")
        self.addCleanup(server.stop)
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        tags = os.path.join(work, "press.tags")
        with open(tags, "w") as f:
            f.write("%MW0\tLevel\n%MW2:s16;unit=°C\tTemp\n")
        address = self.view(server.target, "-i", tags, "--interval", "200", "--allow-write")
        driver = browsers.chromium()
        self.addCleanup(driver.quit)
        driver.get(address)

        def shown():
            cells = {}
            for tr in driver.find_elements(By.CSS_SELECTOR, "#tags tbody tr"):
                cells[tr.find_element(By.CSS_SELECTOR, "td.name").text] = tr.find_element(
                    By.CSS_SELECTOR, "td.value").text
            return cells
        deadline = time.monotonic() + 60
        while shown() != {"Level": "5", "Temp": "-3"}:
            self.assertLess(time.monotonic(), deadline, shown())
            time.sleep(0.2)
        # A write from the page's origin reaches the Linux device, with write's checks.
        port = address.split(":")[2].split("/")[0]
        request = urllib.request.Request(
            address.replace("/?", "/write?"), method="POST",
            data=json.dumps({"device": server.target, "tag": "Level", "value": "9"}).encode(),
            headers={"Origin": "http://127.0.0.1:" + port, "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            self.assertEqual(json.loads(answer.read()), {"ok": True})
        self.assertEqual(values(linux("read", server.target, "%MW0").stdout), ["9"])
        # Every device of a plant file.
        plant = os.path.join(work, "hall.toml")
        with open(plant, "w") as f:
            f.write('[mqtt]\nbroker = "mqtt://127.0.0.1"\n[[device]]\nname = "press"\n'
                    'target = "%s"\ntags = "press.tags"\n' % server.target)
        address = self.view("--bridge", plant)
        self.assertEqual(self.state(address, lambda v: v.get("address") == "%MW2")["value"], -3)
        # A recording, made by the Windows watch.
        recording = os.path.join(work, "plant.sqlite")
        windows("watch", "--record", recording, "--samples", "2", "--interval", "100",
                server.target, "%MW0")
        address = self.view("--replay", recording)
        self.assertEqual(self.state(address, lambda v: v.get("value") is not None)["value"], 9)


class Sniff(unittest.TestCase):
    def test_a_windows_tap_hears_a_linux_master_and_serve(self):
        work = tempfile.mkdtemp()
        master, device, tap = (os.path.join(work, n) for n in ("master", "device", "tap"))
        relay = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "peers",
                                                               "serial_tap.py"), master, device, tap])
        server = sniffer = None
        try:
            deadline = time.monotonic() + 10
            while not os.path.exists(tap):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            map_com_port("com6", tap)
            server = subprocess.Popen([LINUX, "serve", "--rtu", device, "--parity", "none", *SET],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            sniffer = subprocess.Popen([WINE, EXE, "sniff", "--rtu", "COM6", "--parity", "none"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                       env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"))
            time.sleep(3)  # Wine starts, and the tap opens its line
            got = linux("read", "--parity", "none", master, "%QW0")
            self.assertEqual(values(got.stdout), ["1234"], got.stderr)
            # Each row is written as its exchange ends.
            row = sniffer.stdout.readline().rstrip("\n").split("\t")
            self.assertEqual(row[2:8], ["COM6", "1", "03", "2049", "%QW0", "1234"])
        finally:
            for process in (sniffer, server, relay):
                if process:
                    process.kill()
                    process.wait()
            if sniffer:
                sniffer.stdout.close()
            shutil.rmtree(work, ignore_errors=True)

    def test_captures_and_the_bridge_are_linux_only(self):
        got = windows("sniff", "--pcap", "plant.pcap")
        self.assertEqual(got.returncode, 4)
        self.assertIn("captures are read on Linux only", got.stderr)
        with tempfile.NamedTemporaryFile(suffix=".pcap") as capture, \
                tempfile.NamedTemporaryFile("w", suffix=".tags") as tags:
            capture.write(bytes.fromhex("d4c3b2a1020004000000000000000000ffff000001000000"))
            capture.flush()
            tags.write("%MW0\tLevel\n")
            tags.flush()
            got = windows("serve", "--listen", "127.0.0.1:0", "--replay", capture.name,
                          "--tags", tags.name)
        self.assertEqual(got.returncode, 2)
        self.assertIn("captures are read on Linux only", got.stderr)
        got = windows("bridge", "hall.toml")
        self.assertEqual(got.returncode, 2)
        self.assertIn("bridge runs on Linux only", got.stderr)


if __name__ == "__main__":
    WINE, EXE, LINUX = sys.argv[1:4]
    del sys.argv[1:4]
    PREFIX = tempfile.mkdtemp()
    subprocess.run([WINE, "wineboot", "--init"], env=dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all"),
                   capture_output=True, timeout=120)
    try:
        unittest.main(verbosity=2)
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIX))
        shutil.rmtree(PREFIX, ignore_errors=True)
