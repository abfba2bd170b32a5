"""plc2modbus serve, the simulated PLC, with Modbus clients nobody here wrote as the HMI:
mbpoll, pymodbus's client, and plc2modbus read and write.

    serve_test.py PLC2MODBUS
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PLC2MODBUS = None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
from late_rtu_device import crc16  # noqa: E402  (the RTU checksum, as the peers frame it)
PYTHON = "/usr/bin/python3"


class Server:
    """plc2modbus serve on a free loopback port, with its standard input and error at hand."""

    def __init__(self, *args):
        self.process = subprocess.Popen([PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)
        first = self.process.stderr.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", first.strip())
        if not match:
            raise RuntimeError("serve said: " + first + self.process.stderr.read())
        self.port = int(match.group(1))
        self.target = "127.0.0.1:%d" % self.port

    def set(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self, sig=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.process.wait(timeout=10)
        return status, self.process.stderr.read()


def mbpoll(*args):
    run = subprocess.run(["mbpoll", "-1", "-q", *args], capture_output=True, text=True, timeout=30)
    return run.returncode, [l.split("\t")[1].split(" ")[0] for l in run.stdout.splitlines()
                            if l.startswith("[")]


def plc2modbus(*args):
    return subprocess.run([PLC2MODBUS, *args], capture_output=True, text=True, timeout=30)


def read_holding_on(s, wire, count, unit=1):
    """One read of holding registers on a connected socket: the values, or the exception."""
    s.sendall(struct.pack(">HHHBBHH", 7, 0, 6, unit, 3, wire, count))
    header = s.recv(9, socket.MSG_WAITALL)
    if header[7] & 0x80:
        return header[8]
    data = s.recv(header[8], socket.MSG_WAITALL)
    return list(struct.unpack(">%dH" % count, data))


def read_holding(port, wire, count, unit=1):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        return read_holding_on(s, wire, count, unit)


class AtTheMappingsNumbers(unittest.TestCase):
    def setUp(self):
        self.server = Server("--set", "%QW0=1234", "--set", "%MW10:f32=1.5", "--set", "%IW4=7")

    def tearDown(self):
        self.server.stop()

    def test_mbpoll_reads_and_writes_where_the_plc_has_data(self):
        port = str(self.server.port)
        self.assertEqual(mbpoll("-m", "tcp", "-p", port, "-t", "4", "-r", "2049", "-c", "2",
                                "127.0.0.1"), (0, ["1234", "0"]))
        self.assertEqual(mbpoll("-m", "tcp", "-p", port, "-t", "3", "-r", "3", "127.0.0.1"),
                         (0, ["7"]))
        self.assertEqual(mbpoll("-m", "tcp", "-p", port, "-t", "4:float", "-B", "-r", "16390",
                                "127.0.0.1")[1], ["1.5"])
        # Holding register 1 is no PLC data: exception 2, as the PLC answers.
        self.assertEqual(mbpoll("-m", "tcp", "-p", port, "-t", "4", "-r", "1", "127.0.0.1")[0], 1)
        self.assertEqual(read_holding(self.server.port, 0, 1), 2)
        self.assertEqual(read_holding(self.server.port, 2047, 2), 2)  # 2048 and 2049
        self.assertEqual(read_holding(self.server.port, 65535, 1), [0])
        self.assertEqual(read_holding(self.server.port, 65535, 2), 2)  # past 65536
        self.assertEqual(read_holding(self.server.port, 2048, 126), 3)  # too many
        # mbpoll writes coil 2064, which is %QX1.7.
        subprocess.run(["mbpoll", "-m", "tcp", "-p", port, "-t", "0", "-r", "2064", "-1", "-q",
                        "127.0.0.1", "1"], capture_output=True, timeout=30)
        run = plc2modbus("read", self.server.target, "%QX1.7", "%QX1.6")
        self.assertEqual([r.split("\t")[3] for r in run.stdout.splitlines()], ["1", "0"])
        status, log = self.server.stop()
        self.assertEqual(status, 0)
        self.assertIn("unit 1 read 03 2049-2050 (%QW0..%QW2)", log)
        self.assertIn("read 03 1 (-) -> exception 2: illegal data address", log)
        self.assertIn("unit 1 write 05 2064 (%QX1.7) = 1", log)

    def test_pymodbus_client_as_the_hmi(self):
        from pymodbus.client import ModbusTcpClient
        client = ModbusTcpClient("127.0.0.1", port=self.server.port)
        self.assertTrue(client.connect())
        try:
            self.assertEqual(client.read_holding_registers(2048, 1, slave=1).registers, [1234])
            self.assertFalse(client.write_registers(2050, [5, 6], slave=1).isError())
            self.assertTrue(client.read_holding_registers(0, 1, slave=1).isError())
            self.assertTrue(client.read_coils(100, 1, slave=1).isError())
            self.assertFalse(client.read_discrete_inputs(0, 8, slave=1).isError())
            # Mask write and read/write multiple registers, as pymodbus sends them.
            self.assertFalse(client.mask_write_register(2050, 0x00F2, 0x0025, slave=1).isError())
            both = client.readwrite_registers(read_address=2050, read_count=2,
                                              write_address=2051, write_registers=[7], slave=1)
            self.assertEqual(both.registers, [0x0005, 7])
        finally:
            client.close()
        run = plc2modbus("read", self.server.target, "%QW4", "%QW6")
        self.assertEqual([r.split("\t")[3] for r in run.stdout.splitlines()], ["5", "7"])

    def test_standard_input_plays_the_field(self):
        self.server.set("%IX0.3=1")
        self.server.set("%IW0:s16=-5")
        # A tab ends the item, as in a --load file and every tag list: the comment is no value.
        self.server.set("%MW10:string:4=AB\ta comment")
        self.server.set("%QX1.8=1")  # not canonical: answered on standard error, nothing set
        self.server.set("%QW0=\x1b]0;pwned\x07\x1b[2J")  # shown in the log, never acted on
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if mbpoll("-m", "tcp", "-p", str(self.server.port), "-t", "1", "-r", "4",
                      "127.0.0.1")[1] == ["1"]:
                break
            time.sleep(0.05)
        self.assertEqual(mbpoll("-m", "tcp", "-p", str(self.server.port), "-t", "1", "-r", "1",
                                "-c", "4", "127.0.0.1")[1], ["0", "0", "0", "1"])
        self.assertEqual(read_holding(self.server.port, 2057, 1), [0])  # %QX2.0 untouched
        run = plc2modbus("read", self.server.target, "%IW0:s16", "%MW10:string:4")
        self.assertEqual([row.split("\t")[3] for row in run.stdout.splitlines()], ["-5", "AB"])
        status, log = self.server.stop(signal.SIGTERM)
        self.assertEqual(status, 0)
        self.assertIn("not applied: '%QX1.8=1': bit 8 is past 7", log)
        self.assertIn("'%QW0=\\x1b]0;pwned\\x07\\x1b[2J'", log)
        self.assertNotIn("\x1b", log)


class Replay(unittest.TestCase):
    """A plant recorded by watch, played back by serve to a reader that polls it."""

    def test_a_recording_plays_back_in_order_under_its_own_and_another_list(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        recording = os.path.join(folder, "plant.sqlite")
        tags = os.path.join(folder, "plant.tags")
        with open(tags, "w") as f:
            f.write("%MW10:s16;scale=0.1;unit=°C\tTemp\n%QX0.0\tRun\n")
        plant = Server("--set", "%MW10:s16=100")
        self.addCleanup(plant.stop)
        watch = subprocess.Popen([PLC2MODBUS, "watch", "--interval", "20", "--record", recording,
                                  "-i", tags, plant.target], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: watch.poll() is None and watch.kill())
        # The plant changes; each change waits until watch has shown it.
        shown = {}
        for temp, run in (("20", "1"), ("30", "0"), ("40", "1")):
            plant.set("%MW10:s16=" + str(int(temp) * 10))
            plant.set("%QX0.0=" + run)
            while shown.get("Temp") != temp or shown.get("Run") != run:
                columns = watch.stdout.readline().rstrip("\n").split("\t")
                shown[columns[4]] = columns[2]  # by name: time, address, value, error, name
            time.sleep(0.3)
        watch.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait(timeout=10), 0)
        watch.stdout.close()

        def played(*args, item="%MW10:s16"):
            """The values a reader sees, each once, in the order they come, until the end."""
            replay = Server("--replay", recording, *args)
            self.addCleanup(replay.stop)
            values = []
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                run = plc2modbus("read", replay.target, item)
                value = run.stdout.split("\t")[3]
                if not values or values[-1] != value:
                    values.append(value)
                if replay.process.poll() is not None:
                    break
                # Ended, and its last value read once more.
                if values[-1] == ("400" if item == "%MW10:s16" else "4000"):
                    break
                time.sleep(0.02)
            status, log = replay.stop()
            return values, log

        values, _ = played()
        # The values in the order the plant had them, the last one kept: a reader polling
        # at 20 ms may see each, and sees none out of order.
        self.assertEqual(values[-1], "400")
        self.assertEqual(values, sorted(values, key=int))
        self.assertTrue(set(values) <= {"0", "100", "200", "300", "400"}, values)
        # Under another list: Temp at %MW20, in hundredths.
        other = os.path.join(folder, "other.tags")
        with open(other, "w") as f:
            f.write("%MW20:s16;scale=0.01\tTemp\n")
        values, log = played("--tags", other, "--speed", "4", item="%MW20:s16")
        self.assertEqual(values[-1], "4000")
        self.assertIn("the list has no tag Run: its changes are not played", log)
        refused = plc2modbus("serve", "--loop")
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--speed, --loop and --tags are for --replay", refused.stderr)
        refused = plc2modbus("serve", "--replay", tags)
        self.assertEqual(refused.returncode, 2)


class Memory(unittest.TestCase):
    def test_dump_then_load_gives_the_same_memory(self):
        folder = tempfile.mkdtemp()
        dump, again = os.path.join(folder, "dump.txt"), os.path.join(folder, "again.txt")
        with open(os.path.join(folder, "load.txt"), "w") as f:
            f.write("# commissioning values\n%QW0=1234\r\n%MX0.1=1\n%MW20:s32=-2\n%IX8191.7=1\n")
        server = Server("--quiet", "--load", os.path.join(folder, "load.txt"), "--dump", dump)
        plc2modbus("write", server.target, "%QW2=7")
        self.assertEqual(server.stop()[0], 0)
        with open(dump) as f:
            lines = f.read().splitlines()
        self.assertEqual(sorted(lines), sorted(["%QW0:u16=1234", "%QW2:u16=7", "%MX0.1=1",
                                                "%MW20:u16=65535", "%MW22:u16=65534",
                                                "%IX8191.7=1"]))
        server = Server("--quiet", "--load", dump, "--dump", again)
        self.assertEqual(server.stop()[0], 0)
        with open(again) as f:
            self.assertEqual(f.read().splitlines(), lines)

    def test_unit_answers_only_its_own_id(self):
        server = Server("--quiet", "--unit", "3", "--set", "%QW0=5")
        try:
            self.assertEqual(read_holding(server.port, 2048, 1, unit=3), [5])
            self.assertEqual(read_holding(server.port, 2048, 1, unit=1), 11)
        finally:
            self.assertEqual(server.stop()[0], 0)

    def test_bad_settings_and_ports_say_so(self):
        for args in (["--set", "%QW1=1"], ["--set", "%QW0"], ["--load", "/no/such/file"],
                     ["--listen", "127.0.0.1:99999"]):
            run = subprocess.run([PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", *args],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, args)
        server = Server()
        try:
            run = subprocess.run([PLC2MODBUS, "serve", "--listen", server.target],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 4)
            hint = re.search(r"Address already in use; try another port, such as --listen "
                             r"127\.0\.0\.1:(\d+)$", run.stderr.strip())
            self.assertTrue(hint, run.stderr)
            self.assertNotEqual(int(hint.group(1)), server.port)
        finally:
            server.stop()


class ManyClients(unittest.TestCase):
    def test_stalled_and_garbage_clients_stop_no_one(self):
        # The idle timeout outlasts every poll below: a poll that waited on the stalled
        # clients would wait for it, and fail on its socket's timeout first.
        server = Server("--quiet", "--set", "%QW0=1234", "--idle-timeout", "60")
        try:
            stalled = socket.create_connection(("127.0.0.1", server.port))
            stalled.sendall(struct.pack(">HHHB", 1, 0, 6, 1) + b"\x03\x08")  # half a request
            silent = socket.create_connection(("127.0.0.1", server.port))
            garbage = socket.create_connection(("127.0.0.1", server.port))
            garbage.sendall(b"GET / HTTP/1.1\r\nHost: plc\r\n\r\n")
            # MBAP length 6, yet a write multiple that says it carries 4 bytes: dropped.
            liar = socket.create_connection(("127.0.0.1", server.port))
            liar.sendall(struct.pack(">HHHBBHHB", 1, 0, 6, 1, 16, 2048, 2, 4))

            # Neither is Modbus: both are dropped at once.
            for s in (garbage, liar):
                s.settimeout(5)
                self.assertEqual(s.recv(16), b"")
            # 30 pollers besides the stalled and the silent client: 32 at once, the limit.
            pollers = [socket.create_connection(("127.0.0.1", server.port), timeout=20)
                       for _ in range(30)]
            self.assertEqual(read_holding_on(pollers[0], 2048, 1), [1234])  # all accepted
            # One more than the limit is served: the client idle longest, the stalled one,
            # makes room.
            extra = socket.create_connection(("127.0.0.1", server.port), timeout=5)
            self.assertEqual(read_holding_on(extra, 2048, 1), [1234])
            extra.close()

            failures = []

            def poll(s):
                for i in range(50):
                    try:
                        s.sendall(struct.pack(">HHHBBHH", i, 0, 6, 1, 3, 2048, 100))
                        header = s.recv(9, socket.MSG_WAITALL)
                        data = s.recv(200, socket.MSG_WAITALL)
                    except OSError as e:  # a poll that waited on another client
                        failures.append((i, repr(e)))
                        return
                    values = struct.unpack(">100H", data)
                    if struct.unpack(">H", header[:2])[0] != i or values[0] != 1234:
                        failures.append((i, header, values[:2]))

            threads = [threading.Thread(target=poll, args=(s,)) for s in pollers]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=60)
            self.assertEqual(failures, [])
            for s in pollers:
                s.close()

            # The stalled client made room for the extra one; the silent one is still there.
            stalled.settimeout(20)
            self.assertEqual(stalled.recv(16), b"")
            silent.setblocking(False)
            with self.assertRaises(BlockingIOError):
                silent.recv(16)
            stalled.close()
            silent.close()
            for s in (stalled, silent, garbage, liar):
                s.close()
            self.assertEqual(read_holding(server.port, 2048, 1), [1234])  # still up and answering
        finally:
            self.assertEqual(server.stop()[0], 0)


def serial_line(test):
    """Both ends of a socat pseudo-terminal pair, ended with the test."""
    folder = tempfile.mkdtemp()
    a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
    line = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b])
    test.addCleanup(lambda: (line.kill(), line.wait()))
    deadline = time.monotonic() + 10
    while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return a, b


def rtu_frame(unit, function, wire, count):
    body = struct.pack(">BBHH", unit, function, wire, count)
    return body + crc16(body)


class Rtu(unittest.TestCase):
    def setUp(self):
        self.a, self.b = serial_line(self)
        self.server = subprocess.Popen([PLC2MODBUS, "serve", "--rtu", self.a, "--parity", "none",
                                        "--set", "%QW0=4321", "--set", "%IX0.3=1"],
                                       stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertIn("listening on " + self.a, self.server.stderr.readline())

    def stop(self):
        self.server.send_signal(signal.SIGINT)
        self.assertEqual(self.server.wait(timeout=10), 0)
        return self.server.stderr.read()

    def test_mbpoll_in_rtu_mode_over_a_pseudo_terminal(self):
        rtu = ["-m", "rtu", "-b", "19200", "-P", "none", "-a", "1"]
        self.assertEqual(mbpoll(*rtu, "-t", "4", "-r", "2049", self.b), (0, ["4321"]))
        self.assertEqual(mbpoll(*rtu, "-t", "1", "-r", "4", self.b), (0, ["1"]))
        self.assertEqual(mbpoll(*rtu, "-t", "4", "-r", "1", self.b)[0], 1)
        self.stop()

    def test_frames_end_where_the_line_falls_silent(self):
        """A shared line: requests to other units, their answers, cut frames, broadcasts."""
        fd = os.open(self.b, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        import termios
        import tty
        tty.setraw(fd)

        def answer(seconds=0.5):
            got, deadline = b"", time.monotonic() + seconds
            while time.monotonic() < deadline:
                import select
                if select.select([fd], [], [], 0.05)[0]:
                    got += os.read(fd, 256)
            return got

        good = rtu_frame(1, 3, 2048, 1)
        expected = b"\x01\x03\x02\x10\xe1"
        expected += crc16(expected)
        # Another unit's request, then that unit's answer, then ours, each after a pause.
        for _ in range(3):
            os.write(fd, rtu_frame(2, 3, 2048, 1))
            time.sleep(0.05)
            other = b"\x02\x03\x02\x00\x07"
            os.write(fd, other + crc16(other))
            time.sleep(0.05)
            os.write(fd, good)
            self.assertEqual(answer(), expected)
        # A frame cut short, 50 ms of silence, then a good one.
        os.write(fd, good[:5])
        time.sleep(0.05)
        os.write(fd, good)
        self.assertEqual(answer(), expected)
        # A broadcast is never answered, not even with an exception; a broadcast write is
        # carried out all the same.
        os.write(fd, rtu_frame(0, 3, 0, 1))
        self.assertEqual(answer(), b"")
        os.write(fd, rtu_frame(0, 6, 2049, 77))
        self.assertEqual(answer(), b"")
        os.write(fd, rtu_frame(1, 3, 2049, 1))
        reply = b"\x01\x03\x02\x00\x4d"
        self.assertEqual(answer(), reply + crc16(reply))
        # mbpoll and plc2modbus read on the same line, after all that.
        rtu = ["-m", "rtu", "-b", "19200", "-P", "none", "-a", "1"]
        for _ in range(5):
            os.write(fd, rtu_frame(7, 3, 2048, 1))
            time.sleep(0.02)
            self.assertEqual(mbpoll(*rtu, "-t", "4", "-r", "2049", self.b), (0, ["4321"]))
            os.write(fd, rtu_frame(7, 3, 2048, 1))
            time.sleep(0.02)
            run = plc2modbus("read", "--parity", "none", self.b, "%QW0")
            self.assertEqual(run.stdout.split("\t")[3:5], ["4321", "\n"], run.stderr)
        log = self.stop()
        self.assertIn("rtu unit 0 read 03 1 (-) -> exception 2: illegal data address "
                      "(broadcast: not answered)", log)
        self.assertNotIn("unit 7", log)


class Hostile(unittest.TestCase):
    """HMIs and shells that misbehave: none of them may stall the simulated PLC."""

    def start(self, *args, **popen):
        process = subprocess.Popen([PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", *args],
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        first = process.stderr.readline().decode()
        port = int(re.match(r"listening on 127\.0\.0\.1:(\d+)$", first.strip()).group(1))
        return process, port

    def test_a_log_nobody_reads_never_stalls_it(self):
        folder = tempfile.mkdtemp()
        dump = os.path.join(folder, "dump.txt")
        process, port = self.start("--set", "%QW0=1234", "--dump", dump)
        # 40,000 requests, each logged, and not one line of the log read meanwhile.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            for batch in range(400):
                s.sendall(b"".join(struct.pack(">HHHBBHH", i, 0, 6, 1, 3, 2048, 1)
                                   for i in range(100)))
                answers = b""
                while len(answers) < 100 * 11:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "closed at batch %d" % batch)
                    answers += chunk
        # Then the reader catches up, and learns how much it missed.
        log = []
        reader = threading.Thread(target=lambda: log.append(process.stderr.read().decode()))
        reader.start()
        time.sleep(0.5)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=10), 0)
        reader.join(timeout=10)
        dropped = re.search(r"plc2modbus: (\d+) log lines dropped", log[0])
        self.assertTrue(dropped, log[0][-300:])
        self.assertEqual(log[0].count("read 03 2049 (%QW0)") + int(dropped.group(1)), 40000)
        with open(dump) as f:
            self.assertEqual(f.read(), "%QW0:u16=1234\n")

    def test_a_log_reader_that_left_or_a_hangup_still_dumps(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            folder = tempfile.mkdtemp()
            dump = os.path.join(folder, "dump.txt")
            process, port = self.start("--dump", dump)
            process.stderr.close()  # as `serve 2>&1 | head -1`
            self.assertEqual(plc2modbus("write", "127.0.0.1:%d" % port, "%MW4=9").returncode, 0)
            process.send_signal(sig)
            self.assertEqual(process.wait(timeout=10), 0, sig)
            with open(dump) as f:
                self.assertEqual(f.read(), "%MW4:u16=9\n", sig)
            self.assertEqual(os.listdir(folder), ["dump.txt"])

    def test_a_dump_loads_back_under_any_type(self):
        folder = tempfile.mkdtemp()
        first, again = os.path.join(folder, "first.txt"), os.path.join(folder, "again.txt")
        process, port = self.start("--quiet", "--set", "%QW0=65535", "--set", "%MW10:f32=1.5",
                                   "--set", "%QX0.1=1", "--dump", first)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 0)
        with open(first) as f:
            dumped = f.read()
        for kind in ("s16", "hex", "f32", "u32"):
            process, port = self.start("--quiet", "--type", kind, "--load", first, "--dump", again)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=10), 0, kind)
            with open(again) as f:
                self.assertEqual(f.read(), dumped, kind)

    def test_slow_and_half_open_clients_lose_their_slots(self):
        process, port = self.start("--quiet", "--set", "%QW0=1234", "--max-clients", "4")
        request = struct.pack(">HHHBBHH", 1, 0, 6, 1, 3, 2048, 1)
        hmi = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(hmi.close)
        self.assertEqual(read_holding_on(hmi, 2048, 1), [1234])
        half_open = [socket.create_connection(("127.0.0.1", port)) for _ in range(2)]
        for s in half_open:
            s.sendall(request[:5])
        dripping = [socket.create_connection(("127.0.0.1", port)) for _ in range(2)]
        # Every slot is taken; a newcomer is served all the same, and an attacker that never
        # sends a whole request makes room before the HMI at work.
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            self.assertEqual(read_holding_on(s, 2048, 1), [1234])
        self.assertEqual(read_holding_on(hmi, 2048, 1), [1234])
        # A byte a second: still no whole request after 2 s, so closed, as the half-open are.
        closed = []
        for second in range(6):
            for s in dripping:
                if s not in closed:
                    try:
                        s.sendall(request[second:second + 1])
                    except OSError:
                        closed.append(s)
            time.sleep(1)
        for s in half_open + dripping:
            s.settimeout(5)
            try:
                self.assertEqual(s.recv(16), b"")
            except ConnectionResetError:
                pass
            s.close()

    def test_a_full_descriptor_table_locks_no_hmi_out(self):
        import resource

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

        process, port = self.start("--set", "%QW0=1234", "--max-clients", "100",
                                   preexec_fn=few_descriptors)
        clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
        self.addCleanup(lambda: [s.close() for s in clients])
        # (What serve costs meanwhile, with no descriptor left, is bench/attacks.py's figure.)
        # 40 idle connections hold every slot the limit leaves; the HMI is served all the
        # same (within its socket's timeout, far below the 60 s idle timeout).
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            self.assertEqual(read_holding_on(s, 2048, 1), [1234])
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 0)
        log = process.stderr.read().decode()
        self.assertRegex(log, r"serving at most \d+ clients, not 100: the descriptor limit "
                              r"\(ulimit -n\) is 24")
        self.assertIn("closed to make room", log)

    def test_overlong_control_lines_are_refused_and_reading_goes_on(self):
        process, port = self.start("--quiet")
        process.stdin.write(b"%QW0=" + b"1" * 100000 + b"\n%QW2=5\n")
        process.stdin.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and read_holding(port, 2049, 1) != [5]:
            time.sleep(0.05)
        self.assertEqual(read_holding(port, 2048, 2), [0, 5])
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertIn("line 1 of standard input is longer than 65536 bytes",
                      process.stderr.read().decode())


if __name__ == "__main__":
    PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
