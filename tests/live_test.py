"""plc2modbus read, write and watch against Modbus peers nobody here wrote.

pymodbus is the device; mbpoll checks independently, by its own 1-based numbering, what a
write wrote. Every server is started here, on loopback, on a free port.

    live_test.py PLC2MODBUS
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PLC2MODBUS = None
PYTHON = "/usr/bin/python3"  # Debian's own, which sees Debian's pymodbus


def until_answering(test, target, *options, seconds=15):
    """Waits until a device answers a read of %QW0 at `target`: a peer that opens its line
    a moment after it starts."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if plc2modbus("read", "--timeout", "300", *options, target, "%QW0").returncode == 0:
            return
        time.sleep(0.05)
    test.fail("%s does not answer" % target)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=15, host="127.0.0.1"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the peer ended before it listened")
        try:
            socket.create_connection((host, port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the peer did not listen on port %d" % port)


class Peer:
    """A peer process, ended when the test ends."""

    def __init__(self, args, port=None):
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if port is not None:
            wait_for_port(port, self.process)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def device(port, *extra):
    return Peer([PYTHON, os.path.join(HERE, "peers", "modbus_device.py"), "tcp", str(port), *extra],
                port)


def start_plc(test, *sets):
    """Our simulated PLC on a free loopback port, its values set; the process (its standard
    input takes control lines) and its address."""
    process = subprocess.Popen([PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", *sets],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    test.addCleanup(lambda: (process.kill(), process.wait(), process.stdin.close(),
                             process.stderr.close()))
    line = process.stderr.readline()
    return process, line.split("listening on ", 1)[1].split()[0]


def eventually(check, seconds=20):
    """True once `check` is, tried every 50 ms; false past `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return False


def plc2modbus(*args, stdin="", timeout=30):
    return subprocess.run([PLC2MODBUS, *args], input=stdin, capture_output=True, text=True,
                          timeout=timeout)


def rows(output):
    return [line.split("\t") for line in output.splitlines()]


def mbpoll(port, table, reference, count=1):
    """Values read by mbpoll, by 1-based reference, one poll."""
    out = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(port), "-t", table, "-r", str(reference),
                          "-c", str(count), "-1", "-q", "127.0.0.1"],
                         capture_output=True, text=True, timeout=30).stdout
    return [line.split("\t")[1].split(" ")[0] for line in out.splitlines() if line.startswith("[")]


# The values the device holds: see peers/modbus_device.py.
def holding(wire):
    return (wire * 7 + 11) & 0xFFFF


def inputs(wire):
    return (wire * 3 + 1) & 0xFFFF


class WithDevice(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.device = device(self.port)
        self.target = "127.0.0.1:%d" % self.port

    def tearDown(self):
        self.device.stop()


class ReadWrite(WithDevice):
    def test_read_gives_the_values_at_the_mapped_numbers(self):
        cases = [
            ("%QW0", "2049", str(holding(2048))),
            ("%QW4", "2051", str(holding(2050))),
            ("%MW0", "16385", str(holding(16384))),
            ("%IW0", "1", str(inputs(0))),
            ("%iw6", "4", str(inputs(3))),
            ("%QX1.7", "2064", str(int(2063 % 3 == 0))),
            ("%QX0.1", "2050", str(int(2049 % 3 == 0))),
            ("%MX0.2", "16387", str(int(16386 % 3 == 0))),
            ("%IX0.5", "6", "1"),
            ("%IX0.4", "5", "0"),
            ("%MW10:f32", "16390", "1.5"),
            ("%MW20:s32", "16395", "-2"),
            ("%MW24:u32", "16397", "305419896"),
            ("%MW24:hex", "16397", "0x1234"),
            ("%IW20:f32", "11", "-0.25"),
            ("%QW0:s16", "2049", str(holding(2048) - (65536 if holding(2048) > 32767 else 0))),
        ]
        run = plc2modbus("read", self.target, *[c[0] for c in cases])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([(r[0], r[2], r[3], r[4]) for r in rows(run.stdout)],
                         [(a, n, v, "") for a, n, v in cases])
        # Little-endian word order swaps the two registers of a 32-bit value.
        run = plc2modbus("read", "--word-order", "little", "--type", "u32", self.target, "%MW24")
        self.assertEqual(rows(run.stdout)[0][3], str(0x56781234))

    def test_plain_modbus_items_reach_a_devices_own_registers(self):
        # A meter's map: holding 1, input 1, coil 1 and discrete input 1, counted from 1.
        cases = [
            ("03:1", "1", str(holding(0))), ("400001", "1", str(holding(0))),
            ("40002", "2", str(holding(1))), ("04:1", "1", str(inputs(0))),
            ("300001", "1", str(inputs(0))), ("01:1", "1", "1"), ("01:2", "2", "0"),
            ("02:1", "1", "1"), ("100002", "2", "0"),
        ]
        run = plc2modbus("read", self.target, *[c[0] for c in cases])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([(r[0], r[2], r[3], r[4]) for r in rows(run.stdout)],
                         [(a, n, v, "") for a, n, v in cases])
        run = plc2modbus("write", self.target, "03:1=1234", "400002:s16=-2", "01:2=1")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(mbpoll(self.port, "4", 1, 2), ["1234", "65534"])
        self.assertEqual(mbpoll(self.port, "0", 2), ["1"])
        run = plc2modbus("write", self.target, "04:1=3")
        self.assertEqual(run.returncode, 1)
        self.assertIn("inputs cannot be written", run.stdout)

    def test_a_tags_scale_limits_and_rights_hold_in_read_watch_and_write(self):
        meter = "03:1:s16;scale=0.1;offset=-40;unit=V;min=-20;max=80"
        run = plc2modbus("write", self.target, meter + "=12.5")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(mbpoll(self.port, "4", 1), ["525"])
        for args, shown in (([], "12.5"), (["--raw"], "525")):
            run = plc2modbus("read", *args, self.target, meter)
            self.assertEqual(rows(run.stdout)[0][3], shown, run.stdout)
            run = plc2modbus("watch", "--samples", "1", *args, self.target, meter)
            self.assertEqual(rows(run.stdout)[0][2], shown, run.stdout)
        for value, error in (("80.5", "above the tag's max of 80"), ("1", "read-only")):
            item = meter + (";access=ro" if value == "1" else "")
            run = plc2modbus("write", self.target, item + "=" + value)
            self.assertEqual(run.returncode, 1)
            self.assertIn(error, run.stdout)
        self.assertEqual(mbpoll(self.port, "4", 1), ["525"])  # nothing was written

    def test_refused_items_are_never_sent_and_say_why(self):
        run = plc2modbus("read", self.target, "%QX1.8", "%QW1", "%QW30000", "%QW-2", "%QW0")
        self.assertEqual(run.returncode, 1)
        errors = [r[4] for r in rows(run.stdout)]
        self.assertIn("the next bit is %QX2.0", errors[0])
        self.assertIn("half of two registers", errors[1])
        self.assertIn("where %MW1328 lives", errors[2])
        self.assertIn("no sign", errors[3])
        self.assertEqual(errors[4], "")

    def test_write_is_read_back_by_mbpoll(self):
        run = plc2modbus("write", self.target, "%QW0=1234", "%QW2:s16=-2", "%QX1.7=1", "%QX2.0=1",
                         "%MW30:f32=2.5", "%MW40:hex=0xBEEF")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(mbpoll(self.port, "4", 2049, 2), ["1234", "65534"])
        self.assertEqual(mbpoll(self.port, "0", 2064, 2), ["1", "1"])
        self.assertEqual(mbpoll(self.port, "4:float", 16400) if False else
                         subprocess.run(["mbpoll", "-m", "tcp", "-p", str(self.port), "-t", "4:float",
                                         "-B", "-r", "16400", "-1", "-q", "127.0.0.1"],
                                        capture_output=True, text=True).stdout.split("\t")[-1].strip(),
                         "2.5")
        self.assertEqual(mbpoll(self.port, "4", 16405), [str(0xBEEF)])
        # Single writes only (05, 06), a 32-bit value as two of them.
        run = plc2modbus("write", "--single", self.target, "%MW34:s32=-7", "%QX3.0=1")
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(mbpoll(self.port, "4", 16402, 2), ["65535", "65529"])
        self.assertEqual(mbpoll(self.port, "0", 2073), ["1"])

    def test_what_read_shows_is_written_back_and_a_write_shows_what_it_wrote(self):
        run = plc2modbus("write", self.target, "%MW50:f32=3.4028235e+38", "%MW54:f32=16777217",
                         "%MW58:string:4=a\\\\\\x01")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # TSV writes a backslash as two.
        shown = ["3.4028235e+38", "16777216", "a" + "\\" * 6 + "x01"]
        self.assertEqual([r[3] for r in rows(run.stdout)], shown)
        run = plc2modbus("read", self.target, "%MW50:f32", "%MW54:f32", "%MW58:string:4")
        self.assertEqual([r[3] for r in rows(run.stdout)], shown)

    def test_a_bad_item_stops_the_whole_batch(self):
        before = mbpoll(self.port, "4", 2049, 3)
        run = plc2modbus("write", self.target, "%QW0=1", "%QW2=70000", "%QW4=3")
        self.assertEqual(run.returncode, 1)
        errors = [r[4] for r in rows(run.stdout)]
        self.assertEqual(errors[0], "not written: another item is bad")
        self.assertIn("is not a u16", errors[1])
        self.assertEqual(mbpoll(self.port, "4", 2049, 3), before)
        for items in (["%IW0=1"], ["%QX1.7=2"], ["%QW0=1", "%QW0=2"], ["%QW0"],
                      ["%MW0:f32=1e-50"]):
            run = plc2modbus("write", self.target, *items)
            self.assertEqual(run.returncode, 1, items)
        self.assertEqual(mbpoll(self.port, "4", 2049, 3), before)

    def test_tag_lists_and_formats(self):
        run = subprocess.run([PLC2MODBUS, "read", "--format", "csv", self.target],
                             input=b"\xef\xbb\xbf# tags\r\n%QW0\tSETPOINT\tin rpm\r\n%IX0.5\r\n",
                             capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout,
                         b"address,function,number,value,error,name,comment\r\n"
                         b"%%QW0,03: HOLDING REGISTER,2049,%d,,SETPOINT,in rpm\r\n"
                         b"%%IX0.5,02: INPUT STATUS,6,1,,,\r\n" % holding(2048))


class Watch(WithDevice):
    def test_rows_at_the_first_poll_then_on_change(self):
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--interval", "100", self.target,
                                    "%QW0", "%QX1.7"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        first = [watcher.stdout.readline(), watcher.stdout.readline()]
        self.assertEqual([line.split("\t")[1:] for line in first],
                         [["%QW0", str(holding(2048)), "\n"], ["%QX1.7", "0", "\n"]])
        self.assertRegex(first[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\t")
        plc2modbus("write", self.target, "%QW0=77")
        self.assertEqual(watcher.stdout.readline().split("\t")[1:], ["%QW0", "77", "\n"])
        watcher.send_signal(signal.SIGINT)
        self.assertEqual(watcher.wait(timeout=10), 0)
        self.assertEqual(watcher.stdout.read(), "")  # nothing changed, nothing more written

    def test_a_dropped_connection_is_reported_and_resumed(self):
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--interval", "100", "--timeout", "300",
                                    self.target, "%QW0"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.assertIn("%QW0", watcher.stdout.readline())
        self.device.stop()
        # The device comes back once the watch has told that it lost it.
        told = ""
        while "connection lost" not in told:
            line = watcher.stderr.readline()
            self.assertTrue(line, "the watch ended: " + told)
            told += line
        self.device = device(self.port)
        plc2modbus("write", self.target, "%QW0=99")
        self.assertEqual(watcher.stdout.readline().split("\t")[1:], ["%QW0", "99", "\n"])
        watcher.send_signal(signal.SIGTERM)
        self.assertEqual(watcher.wait(timeout=10), 0)
        messages = told + watcher.stderr.read()
        self.assertEqual(messages.count("connection lost"), 1, messages)
        self.assertEqual(messages.count("connected again"), 1, messages)

    def test_samples_end_the_watch(self):
        run = plc2modbus("watch", "--interval", "10", "--samples", "3", self.target, "%QW0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(rows(run.stdout)), 1)

    def test_a_reader_that_left_ends_the_watch(self):
        # As `watch ... | head -1` over values that never change.
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--interval", "50", self.target, "%QW0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertIn(b"%QW0", watcher.stdout.readline())
            watcher.stdout.close()
            watcher.wait(timeout=10)
        finally:
            if watcher.poll() is None:
                watcher.kill()


def hostile(test, mode):
    """A misbehaving device on a free port, stopped when the test ends: its target."""
    port = free_port()
    peer = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port), mode],
                port)
    test.addCleanup(peer.stop)
    return "127.0.0.1:%d" % port


class WatchFaults(unittest.TestCase):
    def test_a_connection_got_back_at_once_is_reported_all_the_same(self):
        run = plc2modbus("watch", "--interval", "50", "--samples", "3", hostile(self, "hangup"),
                         "%QW0")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([r[1:] for r in rows(run.stdout)], [["%QW0", "2048", ""]])
        losses = [l for l in run.stderr.splitlines() if "connection lost at 20" in l]
        self.assertEqual(len(losses), 2, run.stderr)
        self.assertTrue(all(l.endswith("; connected again") for l in losses), run.stderr)

    def test_a_stop_ends_the_wait_for_a_silent_device_at_once(self):
        # The device answers once, then never again: 20 requests of 2 s each to wait out.
        items = ["%%QW%d" % (100 * i) for i in range(20)]
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--timeout", "2000", "--max-gap", "0",
                                    hostile(self, "mute"), *items],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            time.sleep(1)
            watcher.send_signal(signal.SIGINT)
            self.assertEqual(watcher.wait(timeout=5), 0)
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()


    def test_a_device_not_there_at_the_start_is_tried_until_it_answers(self):
        port = free_port()
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--interval", "100", "--timeout", "300",
                                    "127.0.0.1:%d" % port, "%QW0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            said = watcher.stderr.readline()
            self.assertIn("device not reached at 20", said)
            self.assertTrue(said.rstrip().endswith("; trying again"), said)
            peer = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port),
                         "plain"], port)
            self.addCleanup(peer.stop)
            self.assertEqual(watcher.stdout.readline().split("\t")[1:3], ["%QW0", "2048"])
            self.assertIn("connected at 20", watcher.stderr.readline())
            watcher.send_signal(signal.SIGINT)
            self.assertEqual(watcher.wait(timeout=10), 0)
        finally:
            if watcher.poll() is None:
                watcher.kill()
            watcher.wait()
            watcher.stdout.close()
            watcher.stderr.close()
        # Never reached in all its samples: status 4, said once.
        run = plc2modbus("watch", "--interval", "50", "--samples", "3",
                         "127.0.0.1:%d" % free_port(), "%QW0")
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertEqual(run.stderr.count("trying again"), 1, run.stderr)


class Faults(unittest.TestCase):
    def test_a_device_that_takes_the_connection_but_never_answers_gets_a_hint(self):
        for mode, hint in (("closing", "is it RTU over TCP (rtu+tcp://) or TLS (tls://)?"),
                           ("silent", "no answer came from unit 1; scan --units finds the units")):
            with self.subTest(mode=mode):
                run = plc2modbus("read", "--timeout", "300", hostile(self, mode), "%QW0")
                self.assertEqual(run.returncode, 4)
                self.assertIn(hint, run.stderr)

    def test_a_refused_port_is_unreachable_at_once(self):
        # Refused, not timed out: a read that waited for its ten minutes would be stopped.
        run = plc2modbus("read", "--timeout", "600000", "127.0.0.1:%d" % free_port(), "%QW0",
                         "%MW0")
        self.assertEqual(run.returncode, 4)
        self.assertIn("Connection refused", run.stderr)
        self.assertEqual(len(rows(run.stdout)), 2)

    def test_a_connect_that_times_out_says_so(self):
        # A listener whose queue is full: the next connection is never taken in.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        self.addCleanup(listener.close)
        waiting = []
        for _ in range(3):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(listener.getsockname())
            waiting.append(c)
        self.addCleanup(lambda: [c.close() for c in waiting])
        for trace in ((), ("--trace",)):  # one engine, traced or not
            with self.subTest(trace=trace):
                run = plc2modbus("read", *trace, "--timeout", "300",
                                 "127.0.0.1:%d" % listener.getsockname()[1], "%QW0")
                self.assertEqual(run.returncode, 4)
                self.assertIn("device not reached (timeout)", rows(run.stdout)[0][4])
                self.assertNotIn("in progress", run.stderr)

    def test_a_silent_server_costs_one_timeout(self):
        port = free_port()
        peer = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port),
                     "silent"], port)
        try:
            run = plc2modbus("read", "--stats", "--timeout", "300", "127.0.0.1:%d" % port,
                             "%QW0", "%MW0", "%IW0")
            self.assertEqual(run.returncode, 4, run.stderr)
            self.assertIn(" 3 planned requests, 1 sent, ", run.stderr)  # one timeout
            self.assertEqual([r[4] for r in rows(run.stdout)], ["timeout"] * 3)
            self.assertIn("127.0.0.1:%d: timeout" % port, run.stderr)
        finally:
            peer.stop()

    def test_garbage_answers_are_error_rows(self):
        for mode, problem in (("short", "wrong length"), ("transaction", "another transaction"),
                              ("function", "another function")):
            port = free_port()
            peer = Peer([PYTHON, os.path.join(HERE, "peers", "misbehaving_device.py"), str(port),
                         mode], port)
            try:
                run = plc2modbus("read", "127.0.0.1:%d" % port, "%QW0", "%MW0")
                self.assertEqual(run.returncode, 1, mode + run.stderr)
                for row in rows(run.stdout):
                    self.assertIn(problem, row[4], mode)
            finally:
                peer.stop()

    def test_an_exception_without_a_code_is_a_bad_answer(self):
        target = hostile(self, "exception0")
        for args in (["read", target, "%QW0", "%MW10:u32"],
                     ["watch", "--samples", "1", target, "%QW0"],
                     ["write", target, "%QW0=1", "%QX0.0=1"]):
            run = plc2modbus(*args)
            self.assertEqual(run.returncode, 1, args + [run.stderr])
            self.assertTrue(run.stdout, args)
            for row in rows(run.stdout):
                self.assertIn("bad answer", row[-1], args)

    def test_an_answer_sent_twice_is_never_the_next_requests(self):
        run = plc2modbus("read", "--max-gap", "0", hostile(self, "duplicate"), "%QW0",
                         "%MW10:u32", "%IW4")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([r[3] for r in rows(run.stdout)],
                         ["2048", str(16389 << 16 | 16390), "2"])

    def test_the_timeout_is_the_deadline_of_the_whole_answer(self):
        # The answer drips in over 3.3 s, a byte at a time: never a value after 1 s.
        run = plc2modbus("read", "--timeout", "1000", hostile(self, "drip"), "%QW0")
        self.assertEqual([r[4] for r in rows(run.stdout)], ["timeout"], run.stderr)

    def test_a_missing_register_fails_only_its_own_row(self):
        port = free_port()
        peer = device(port, "--hole", "2050")
        try:
            run = plc2modbus("read", "127.0.0.1:%d" % port, "%QW0", "%QW2", "%QW4", "%QW6")
            self.assertEqual(run.returncode, 1)
            self.assertEqual([(r[3], r[4]) for r in rows(run.stdout)],
                             [(str(holding(2048)), ""), (str(holding(2049)), ""),
                              ("", "exception 2: illegal data address"), (str(holding(2051)), "")])
        finally:
            peer.stop()

    def test_bad_targets_and_options_are_usage_errors(self):
        for args in (["read", "host:99999", "%QW0"], ["read", "[::1", "%QW0"],
                     ["read", "--baud", "12345", "/dev/ttyUSB0", "%QW0"], ["read"],
                     ["read", "--type", "f128", "127.0.0.1", "%QW0"],
                     ["read", "--type", "bool", "127.0.0.1", "%QW0"]):
            self.assertEqual(plc2modbus(*args).returncode, 2, args)

    def test_a_missing_serial_port_is_unreachable(self):
        run = plc2modbus("read", "/dev/plc2modbus-no-such-port", "%QW0")
        self.assertEqual(run.returncode, 4)
        self.assertIn("/dev/plc2modbus-no-such-port", run.stderr)

    def test_a_line_is_for_one_program_and_a_file_here_is_a_line(self):
        a, b = serial_line(self)
        device = Peer([PYTHON, os.path.join(HERE, "peers", "modbus_device.py"), "rtu", a])
        self.addCleanup(device.stop)
        until_answering(self, b, "--parity", "none")
        # Named as a file of the folder it is run in, without a path: a line, not a host.
        near = subprocess.run([PLC2MODBUS, "read", "--parity", "none", os.path.basename(b), "%QW0"],
                              capture_output=True, text=True, cwd=os.path.dirname(b))
        self.assertEqual(near.returncode, 0, near.stderr)
        watcher = subprocess.Popen([PLC2MODBUS, "watch", "--parity", "none", b, "%QW0"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            watcher.stdout.readline()  # it holds the line
            run = plc2modbus("read", "--parity", "none", b, "%QW0")
            self.assertEqual(run.returncode, 4)
            self.assertIn("in use by another program", run.stderr)
        finally:
            watcher.kill()
            watcher.wait()
            watcher.stdout.close()


def serial_line(test):
    """Both ends of a pseudo-terminal pair, closed when the test ends."""
    folder = tempfile.mkdtemp()
    a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
    line = Peer(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b])
    test.addCleanup(line.stop)
    deadline = time.monotonic() + 10
    while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return a, b


class Rtu(unittest.TestCase):
    def test_a_late_answer_is_never_the_next_requests(self):
        # %QW100's answer starts after its timeout: at 1200 baud 20 ms after it and slow to
        # arrive; at 19200 baud 30 ms after it, long after one answer's length of silence.
        # Both its own request and the next must fail or be right, never take its value.
        for baud, late, timeout, extra in (("1200", "0.32", "300", []),
                                           ("19200", "0.53", "500", []),
                                           ("19200", "0.53", "500", ["--drain", "100"])):
            with self.subTest(baud=baud, extra=extra):
                a, b = serial_line(self)
                device = Peer([PYTHON, os.path.join(HERE, "peers", "late_rtu_device.py"), a,
                               "2098", late, baud])
                self.addCleanup(device.stop)
                time.sleep(0.5)
                run = plc2modbus("read", "--parity", "none", "--baud", baud, "--timeout",
                                 timeout, "--max-gap", "0", *extra, b, "%QW0", "%QW100",
                                 "%QW200")
                self.assertEqual([(r[3], r[4]) for r in rows(run.stdout)],
                                 [("2048", ""), ("", "timeout"), ("2148", "")], run.stderr)
                device.stop()

    def test_read_and_write_over_a_serial_line(self):
        a, b = serial_line(self)
        server = Peer([PYTHON, os.path.join(HERE, "peers", "modbus_device.py"), "rtu", a])
        self.addCleanup(server.stop)
        # Pseudo-terminals carry no parity, so both ends use none.
        until_answering(self, b, "--parity", "none")
        run = plc2modbus("read", "--parity", "none", b, "%QW0", "%IX0.5", "%MW10:f32")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual([r[3] for r in rows(run.stdout)], [str(holding(2048)), "1", "1.5"])
        run = plc2modbus("write", "--parity", "none", b, "%QW0=4321")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        run = plc2modbus("read", "--parity", "none", b, "%QW0")
        self.assertEqual(rows(run.stdout)[0][3], "4321")


if __name__ == "__main__":
    PLC2MODBUS = sys.argv.pop(1)
    unittest.main(verbosity=2)
