"""plc2modbus bridge against Debian's Mosquitto, started here on a free loopback port, plain
and with TLS and a password, with simulated PLCs (serve) as its devices and paho-mqtt as
the subscriber.

    bridge_test.py PLC2MODBUS
"""
import json
import os
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import live_test as live
from lines_test import make_certificates, serve
from live_test import Peer, free_port, plc2modbus, rows, serial_line, start_plc
import paho.mqtt.client as paho

TAGS = {"press1": "%QW0:f32\tSpeed\n%IW2\tLevel\n%QX0.0\tRun\n%MW10:s16\tTarget\n",
        "press2": "%QW0\tCount\n", "silent": "%QW0\tCount\n",
        "failing": "%QW0\tCount\n%MW10\tTarget\n%QW2\tstatus\n",
        # A meter by its own map: holding 1 and 2, in volts and read-only.
        "meter": "03:1;scale=0.1;unit=V;max=10\tVolts\n03:2;access=ro;unit=kWh\tEnergy\n"}


class Broker:
    """Mosquitto on a free port, in a folder it can read after it drops root."""

    def __init__(self, test, tls=None, persistent=False):
        self.folder = tempfile.mkdtemp()
        os.chmod(self.folder, 0o755)
        test.addCleanup(shutil.rmtree, self.folder, True)
        self.port = free_port()
        lines = ["listener %d 127.0.0.1" % self.port]
        if tls:
            for name in ("ca.pem", "server.pem", "server.key"):
                shutil.copy(tls(name), self.folder)
                os.chmod(os.path.join(self.folder, name), 0o644)
            self.password = os.path.join(self.folder, "passwords")
            subprocess.run(["mosquitto_passwd", "-c", "-b", self.password, "bridge", "s3cret-pw"],
                           check=True, capture_output=True)
            os.chmod(self.password, 0o644)
            lines += ["cafile " + os.path.join(self.folder, "ca.pem"),
                      "certfile " + os.path.join(self.folder, "server.pem"),
                      "keyfile " + os.path.join(self.folder, "server.key"),
                      "password_file " + self.password, "allow_anonymous false"]
        else:
            lines.append("allow_anonymous true")
        if persistent:
            # Sessions and their queued messages outlive a restart; none is dropped for a
            # subscriber that is away a moment. Saved where the broker may write once it has
            # dropped root.
            os.chmod(self.folder, 0o777)
            lines += ["persistence true", "persistence_location %s/" % self.folder,
                      "max_queued_messages 0"]
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(self.config, 0o644)
        test.addCleanup(self.stop)
        self.start()

    def start(self):
        self.process = Peer(["mosquitto", "-c", self.config], self.port)

    def stop(self):
        self.process.stop()

    def terminate(self):
        """Stopped as a service is, saving its sessions."""
        self.process.process.terminate()
        self.process.process.wait()


class Subscriber:
    """Every message of the topics, the last one of each topic first to hand."""

    def __init__(self, test, broker, topics=("plant/#", "homeassistant/#"), tls=None,
                 session=None):
        self.last, self.seen, self.lock = {}, [], threading.Lock()
        # A session of its own that the broker keeps: nothing is lost while it is away.
        self.client = paho.Client(session, clean_session=True) if not session else \
            paho.Client(session, clean_session=False)
        self.client.reconnect_delay_set(0.1, 1)
        if tls:
            self.client.tls_set(ca_certs=tls("ca.pem"))
            self.client.username_pw_set("bridge", "s3cret-pw")
        self.client.on_message = self.message
        self.client.on_connect = lambda c, u, f, rc: [c.subscribe(t, 1) for t in topics]
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        test.addCleanup(self.close)

    def message(self, client, userdata, message):
        with self.lock:
            payload = message.payload.decode()
            self.last[message.topic] = payload
            self.seen.append((message.topic, payload, bool(message.retain)))

    def wait(self, topic, check=lambda payload: True, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                payload = self.last.get(topic)
            if payload is not None and check(payload):
                return payload
            time.sleep(0.05)
        raise AssertionError("%s: not %s" % (topic, self.last.get(topic)))

    def value(self, topic, wanted):
        return json.loads(self.wait(topic, lambda p: json.loads(p)["value"] == wanted))

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(10)

    def set_result(self, topic, payload):
        """What a set of `payload` on `topic` got: its result, once it has come."""
        with self.lock:
            self.last.pop(topic + "/result", None)
        self.publish(topic, payload)
        return json.loads(self.wait(topic + "/result"))

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def bridge_file(test, broker, devices, extra="", device_extra=""):
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder, True)
    text = '[mqtt]\nbroker = "%s"\ntopic = "plant"\nclient_id = "bridge-hall-1"\n%s\n' % (
        broker, extra)
    for name, target in devices:
        with open(os.path.join(folder, name + ".tags"), "w") as f:
            f.write(TAGS[name])
        text += ('[[device]]\nname = "%s"\ntarget = "%s"\nunit = 1\ntags = "%s.tags"\n'
                 'interval = 200\ntimeout = 300\n%s\n' % (name, target, name, device_extra))
    path = os.path.join(folder, "hall.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def history_file(test, broker, target, tags):
    """A bridge of one device, `press`, with `tags` polled every 100 ms, that records every
    change in plant.sqlite beside its file."""
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder, True)
    with open(os.path.join(folder, "press.tags"), "w") as f:
        f.write(tags)
    path = os.path.join(folder, "hall.toml")
    with open(path, "w") as f:
        f.write('record = "plant.sqlite"\n[mqtt]\nbroker = "mqtt://127.0.0.1:%d"\n'
                'topic = "plant"\nclient_id = "bridge-hall-1"\ndiscovery = ""\n'
                '[[device]]\nname = "press"\ntarget = "%s"\ntags = "press.tags"\n'
                'interval = 100\n' % (broker.port, target))
    return path, os.path.join(folder, "plant.sqlite")


def recorded(path, value):
    """How many tags the recording holds at `value`; 0 while it is not there yet."""
    try:
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10) as db:
            return db.execute("SELECT count(DISTINCT tag) FROM changes WHERE value = ?",
                              (str(value),)).fetchone()[0]
    except sqlite3.OperationalError:
        return 0


def password_file(test, password):
    """A file that only its owner reads, holding the password."""
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, "mqtt.password")
    with open(path, "w") as f:
        f.write(password + "\n")
    os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)
    return path


def stderr_lines(process, wanted, seconds=20):
    """Lines of a process's standard error until one holds `wanted`; fails past `seconds`."""
    seen, found = [], threading.Event()

    def read():
        for line in process.stderr:
            seen.append(line)
            if wanted in line:
                found.set()
                return

    threading.Thread(target=read, daemon=True).start()
    if not found.wait(seconds):
        raise AssertionError("no line with %r in %r" % (wanted, seen))
    return seen


def start_bridge(test, path, *options, log=None):
    """The bridge, its standard error to read, or appended to the file `log`."""
    err = open(log, "a") if log else subprocess.PIPE
    process = subprocess.Popen([live.PLC2MODBUS, "bridge", *options, path],
                               stdout=subprocess.PIPE, stderr=err, text=True)
    if log:
        err.close()
        test.addCleanup(process.stdout.close)
    test.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
    return process


class Bridge(unittest.TestCase):
    def test_every_variable_by_name_statuses_discovery_and_set(self):
        broker = Broker(self)
        _, press1 = start_plc(self, "--set", "%QW0:f32=1450.5", "--set", "%IW2=730",
                              "--set", "%QX0.0=1", "--set", "%MW10:s16=-3")
        plc2, press2 = start_plc(self, "--set", "%QW0=7")
        # A device that takes the connection and never answers: each poll costs it its
        # timeout, and the others none of it.
        port = free_port()
        silent = Peer([live.PYTHON, os.path.join(live.HERE, "peers", "misbehaving_device.py"),
                       str(port), "silent"], port)
        self.addCleanup(silent.stop)
        path = bridge_file(self, "mqtt://127.0.0.1:%d" % broker.port,
                           [("press1", press1), ("press2", press2),
                            ("silent", "127.0.0.1:%d" % port)])
        bridge = start_bridge(self, path)
        sub = Subscriber(self, broker)
        speed = sub.value("plant/press1/Speed", 1450.5)
        self.assertEqual(list(speed), ["value", "quality", "address", "type", "time"])
        self.assertEqual(speed["quality"], "good")
        self.assertEqual((speed["address"], speed["type"]), ("%QW0", "f32"))
        self.assertIs(sub.value("plant/press1/Run", True)["value"], True)
        sub.value("plant/press1/Level", 730)
        sub.value("plant/press1/Target", -3)
        sub.value("plant/press2/Count", 7)
        for topic in ("plant/status", "plant/press1/status", "plant/press2/status"):
            sub.wait(topic, lambda p: p == "online")
        sub.wait("plant/silent/status", lambda p: p == "offline")
        # The other devices' changes arrive all the same.
        plc2modbus("write", press2, "%QW0=8")
        sub.value("plant/press2/Count", 8)
        config = json.loads(sub.wait("homeassistant/number/bridge-hall-1_press1/Speed/config"))
        self.assertEqual(config["state_topic"], "plant/press1/Speed")
        self.assertEqual(config["command_topic"], "plant/press1/Speed/set")
        sub.wait("homeassistant/switch/bridge-hall-1_press1/Run/config")
        sub.wait("homeassistant/sensor/bridge-hall-1_press1/Level/config")

        # A late subscriber gets every variable: they are retained.
        late = Subscriber(self, broker, topics=("plant/+/+",))
        late.value("plant/press2/Count", 8)
        late.value("plant/press1/Speed", 1450.5)

        # set: written with the checks of write, its result beside it.
        sub.publish("plant/press1/Speed/set", "1500")
        self.assertEqual(json.loads(sub.wait("plant/press1/Speed/set/result")), {"ok": True})
        sub.value("plant/press1/Speed", 1500)
        self.assertEqual(rows(plc2modbus("read", press1, "%QW0:f32").stdout)[0][3], "1500")
        sub.publish("plant/press1/Target/set", '{"value": -7}')
        sub.value("plant/press1/Target", -7)
        for topic, payload, error in (
                ("plant/press1/Level/set", "5", "input"),
                ("plant/press1/Target/set", "40000", "s16"),
                ("plant/press1/Speed/set", '{"speed": 1}', "value")):
            with self.subTest(topic=topic, payload=payload):
                result = sub.set_result(topic, payload)
                self.assertFalse(result["ok"])
                self.assertIn(error, result["error"])
        self.assertEqual(rows(plc2modbus("read", press1, "%MW10:s16").stdout)[0][3], "-7")

        # A device that stops answering goes offline, and its values are no longer good;
        # the other goes on publishing changes.
        plc2.kill()
        plc2.wait()
        sub.wait("plant/press2/status", lambda p: p == "offline")
        count = json.loads(sub.wait("plant/press2/Count",
                                    lambda p: json.loads(p)["quality"] != "good"))
        self.assertIsNone(count["value"])
        self.assertEqual(count["quality"], "not_connected")
        plc2modbus("write", press1, "%QW0:f32=99.5")
        sub.value("plant/press1/Speed", 99.5)

        # A broker restarted gets every value again.
        broker.stop()
        broker.start()
        again = Subscriber(self, broker, topics=("plant/#",))
        again.value("plant/press1/Speed", 99.5)
        again.wait("plant/status", lambda p: p == "online")

        bridge.send_signal(signal.SIGTERM)
        self.assertEqual(bridge.wait(timeout=10), 0)
        # Nothing is left claiming to be alive.
        for topic in ("plant/status", "plant/press1/status", "plant/press2/status"):
            again.wait(topic, lambda p: p == "offline")
        # Each device's change of state is told once, with its reason.
        errors = bridge.stderr.read()
        self.assertEqual(errors.count("device silent (127.0.0.1:%d): timeout" % port), 1, errors)
        self.assertIn("device press2 (%s): not connected" % press2, errors)
        self.assertIn("write from plant/press1/Speed/set: press1 %QW0:f32 (Speed) = 1500: done",
                      errors)

    def test_a_meter_in_its_own_units_limits_and_rights(self):
        broker = Broker(self)
        port = free_port()
        meter = Peer([live.PYTHON, os.path.join(live.HERE, "peers", "modbus_device.py"), "tcp",
                      str(port)], port)
        self.addCleanup(meter.stop)
        path = bridge_file(self, "mqtt://127.0.0.1:%d" % broker.port,
                           [("meter", "127.0.0.1:%d" % port)])
        start_bridge(self, path)
        sub = Subscriber(self, broker)
        volts = sub.value("plant/meter/Volts", 1.1)  # holding 1 holds 11
        self.assertEqual((volts["unit"], volts["address"]), ("V", "03:1"))
        self.assertEqual(sub.value("plant/meter/Energy", 18)["unit"], "kWh")
        config = json.loads(sub.wait("homeassistant/number/bridge-hall-1_meter/Volts/config"))
        self.assertEqual((config["unit_of_measurement"], config["max"], config["step"]),
                         ("V", 10.0, 0.1))
        energy = json.loads(sub.wait("homeassistant/sensor/bridge-hall-1_meter/Energy/config"))
        self.assertNotIn("command_topic", energy)
        sub.publish("plant/meter/Volts/set", "5.5")
        self.assertEqual(json.loads(sub.wait("plant/meter/Volts/set/result")), {"ok": True})
        sub.value("plant/meter/Volts", 5.5)
        self.assertEqual(rows(plc2modbus("read", "127.0.0.1:%d" % port, "03:1").stdout)[0][3], "55")
        for topic, payload, error in (("plant/meter/Volts/set", "20", "above the tag's max of 10"),
                                      ("plant/meter/Energy/set", "1", "read-only")):
            result = sub.set_result(topic, payload)
            self.assertFalse(result["ok"])
            self.assertIn(error, result["error"])
        self.assertEqual(rows(plc2modbus("read", "127.0.0.1:%d" % port, "03:1", "03:2").stdout),
                         [["03:1", "03: HOLDING REGISTER", "1", "55", ""],
                          ["03:2", "03: HOLDING REGISTER", "2", "18", ""]])

    def test_old_huge_and_wrong_sets_never_write_and_a_failing_area_is_said(self):
        broker = Broker(self)
        _, press = start_plc(self, "--set", "%QW0=7")
        port = free_port()
        failing = Peer([live.PYTHON, os.path.join(live.HERE, "peers", "misbehaving_device.py"),
                        str(port), "failing"], port)
        self.addCleanup(failing.stop)
        sub = Subscriber(self, broker)
        # Left retained long ago: an old command, and one nested 50,000 deep that once
        # overflowed the stack at every start.
        sub.publish("plant/press2/Count/set", "999", retain=True)
        sub.publish("plant/failing/Count/set", "[" * 50000 + "]" * 50000, retain=True)
        path = bridge_file(self, "mqtt://127.0.0.1:%d" % broker.port,
                           [("press2", press), ("failing", "127.0.0.1:%d" % port)])
        bridge = start_bridge(self, path)
        for device in ("press2", "failing"):
            result = json.loads(sub.wait("plant/%s/Count/set/result" % device))
            self.assertFalse(result["ok"])
            self.assertIn("retained", result["error"])
        sub.value("plant/press2/Count", 7)
        self.assertEqual(rows(plc2modbus("read", press, "%QW0").stdout)[0][3], "7")
        for payload, error in (("[" * 50000 + "]" * 50000, "bytes"), ("true", "bit"),
                               ('{"value": 1, "value": 2}', "twice")):
            with self.subTest(payload=payload[:20]):
                with sub.lock:
                    sub.last.pop("plant/press2/Count/set/result", None)
                sub.publish("plant/press2/Count/set", payload)
                result = json.loads(sub.wait("plant/press2/Count/set/result"))
                self.assertIn(error, result["error"])
        sub.publish("plant/press2/Nope/set", "1")
        self.assertIn("no tag Nope", sub.wait("plant/press2/Nope/set/result"))
        self.assertEqual(rows(plc2modbus("read", press, "%QW0").stdout)[0][3], "7")

        # A tag named status takes no topic of the bridge's.
        sub.wait("plant/failing/status_2")
        sub.wait("plant/failing/status", lambda p: p == "online")
        # The area that answers exception 4 from the second poll on: no value, its reason.
        target = json.loads(sub.wait("plant/failing/Target",
                                     lambda p: json.loads(p)["quality"] == "exception"))
        self.assertIsNone(target["value"])
        self.assertIn("4", target["reason"])
        self.assertEqual(json.loads(sub.last["plant/failing/Count"])["quality"], "good")
        stderr_lines(bridge, "device failing (127.0.0.1:%d): Target (%%MW10): " % port)
        self.assertIsNone(bridge.poll())

    def test_a_broker_that_fails_is_told_on_standard_error(self):
        files = make_certificates(tempfile.mkdtemp())
        broker = Broker(self, tls=files)
        _, press = start_plc(self, "--set", "%QW0=42")
        wrong = password_file(self, "not-it")
        for broker_url, extra, wanted in (
                ("mqtt://127.0.0.1:%d" % free_port(), "", "Connection refused"),
                ("mqtts://127.0.0.1:%d" % broker.port,
                 'username = "bridge"\npassword_file = "%s"\nca = "%s"\n'
                 % (wrong, files("ca.pem")), "not authorised"),
                ("mqtts://127.0.0.1:%d" % broker.port, 'ca = "%s"\n' % files("other-ca.pem"),
                 "certificate verify failed")):
            with self.subTest(wanted=wanted):
                bridge = start_bridge(self, bridge_file(self, broker_url, [("press2", press)],
                                                        extra))
                lines = stderr_lines(bridge, wanted)
                self.assertTrue(any(broker_url in line for line in lines), lines)
                bridge.kill()
                bridge.wait()

    def test_a_device_on_a_serial_line_takes_the_line_settings_of_read(self):
        broker = Broker(self)
        a, b = serial_line(self)
        serve(self, "--rtu", a, "--baud", "9600", "--parity", "none", "--stop-bits", "2",
              "--set", "%QW0=42")
        path = bridge_file(self, "mqtt://127.0.0.1:%d" % broker.port, [("press2", b)],
                           device_extra='baud = 9600\nparity = "none"\nstop-bits = 2\n'
                                        'drain = 50\npause = 1\nconnect-delay = 1\n')
        start_bridge(self, path)
        sub = Subscriber(self, broker)
        sub.value("plant/press2/Count", 42)

    def test_tls_and_a_password_never_on_the_command_line(self):
        files = make_certificates(tempfile.mkdtemp())
        broker = Broker(self, tls=files)
        _, press = start_plc(self, "--set", "%QW0=42")
        password = password_file(self, "s3cret-pw")
        path = bridge_file(self, "mqtts://127.0.0.1:%d" % broker.port, [("press2", press)],
                           'username = "bridge"\npassword_file = "%s"\nca = "%s"\n'
                           % (password, files("ca.pem")))
        bridge = start_bridge(self, path)
        sub = Subscriber(self, broker, tls=files)
        sub.value("plant/press2/Count", 42)
        with open("/proc/%d/cmdline" % bridge.pid, "rb") as f:
            self.assertNotIn(b"s3cret", f.read())

    def test_print_runs_the_file_without_a_broker(self):
        _, press = start_plc(self, "--set", "%QW0=7")
        bridge = start_bridge(self, bridge_file(self, "mqtt://127.0.0.1:1", [("press2", press)]),
                              "--print")
        line = bridge.stdout.readline().rstrip("\n").split("\t")
        bridge.send_signal(signal.SIGINT)
        self.assertEqual(bridge.wait(timeout=10), 0)
        self.assertEqual(line[1:], ["press2", "status", "", "online"])

    def test_a_wrong_file_is_refused_with_its_line_before_anything_connects(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, "good.tags"), "w") as f:
            f.write("%QW0\tA\n")
        with open(os.path.join(folder, "bad.tags"), "w") as f:
            f.write("%QW1\tA\n")
        device = '[[device]]\nname = "p"\ntarget = "127.0.0.1:1"\ntags = "%s"\n'
        head = '[mqtt]\nbroker = "mqtt://127.0.0.1:1"\n'
        path = os.path.join(folder, "hall.toml")
        for text, where, reason in (
                (head + 'colour = "red"\n' + device % "good.tags", ":3: ", "unknown key 'colour'"),
                (head + '[[device]]\nname = "p"\ntags = "good.tags"\n', ":3: ", "has no 'target'"),
                (head + device % "good.tags" + device % "good.tags", ":7: ",
                 "two devices are named 'p'"),
                # The mistake is in the tag list, and its line is told.
                (head + device % "bad.tags", os.path.join(folder, "bad.tags") + ": line 1, ",
                 "half of two registers"),
                (head + 'password = "x"\n' + device % "good.tags", ":3: ", "password_file"),
                ('[mqtt]\nbroker = "http://x"\n' + device % "good.tags", ":2: ", "mqtt://"),
                (head + 'interval = 1e300\n' + device % "good.tags", ":3: ", "unknown key"),
                (head + (device % "good.tags").replace('tags =', 'interval = 1e300\ntags ='),
                 ":6: ", "'interval' is not a whole number"),
                (head + 'discovery = "ha/#"\n' + device % "good.tags", ":3: ", "discovery prefix"),
                # A device's line settings, by read's names and checks.
                (head + (device % "good.tags") + 'baud = 1234\n', ":7: ",
                 "'baud': unsupported baud rate '1234'"),
                (head + (device % "good.tags") + 'ca = "ca.pem"\n', ":5: ",
                 "--ca, --cert and --key are for tls:// only"),
                (head + (device % "good.tags") + 'echo = 1\n', ":7: ", "true or false"),
                (head + (device % "good.tags") + 'colour = 1\n', ":7: ", "unknown key 'colour'")):
            with self.subTest(reason=reason):
                with open(path, "w") as f:
                    f.write(text)
                run = subprocess.run([live.PLC2MODBUS, "bridge", path], capture_output=True,
                                     text=True, timeout=10)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn((path if where.startswith(":") else "") + where, run.stderr)
                self.assertIn(reason, run.stderr)



class StoreAndForward(unittest.TestCase):
    """The broker away while the devices change: every change arrives, in order, with its
    own time; also when the bridge is killed meanwhile."""
    TAGS = 30
    OUTAGE = 30  # seconds

    def outage(self, kill):
        broker = Broker(self, persistent=True)
        plc, address = start_plc(self)
        names = ["T%d" % i for i in range(self.TAGS)]
        path, recording = history_file(
            self, broker, address, "".join("%%MW%d\t%s\n" % (2 * i, n) for i, n in enumerate(names)))
        log = path + ".log"
        bridges = [start_bridge(self, path, log=log)]
        sub = Subscriber(self, broker, topics=("plant/#",), session="history-%s" % kill)
        sub.wait("plant/press/status", lambda p: p == "online")

        # The device's own counter: each round sets every tag to the round's number, and
        # the next begins once the bridge has recorded all of them (a change it polls).
        rounds, done = [0], threading.Event()

        def drive():
            while not done.is_set():
                value = rounds[0] + 1
                plc.stdin.write("".join("%%MW%d=%d\n" % (2 * i, value) for i in range(self.TAGS)))
                plc.stdin.flush()
                # A round begun is finished, so that the count is the device's own.
                while recorded(recording, value) < self.TAGS:
                    time.sleep(0.01)
                rounds[0] = value
        driver = threading.Thread(target=drive, daemon=True)
        driver.start()
        self.addCleanup(done.set)
        while rounds[0] < 5:
            time.sleep(0.05)
        broker.terminate()
        started = time.monotonic()
        if kill:
            time.sleep(self.OUTAGE / 3)
            bridges[0].send_signal(signal.SIGKILL)
            bridges[0].wait()
            bridges.append(start_bridge(self, path, log=log))
        time.sleep(max(0.0, self.OUTAGE - (time.monotonic() - started)))
        during = rounds[0]
        broker.start()
        sub.wait("plant/status", lambda p: p == "online", seconds=90)
        while rounds[0] < during + 5:
            time.sleep(0.05)
        done.set()
        driver.join()
        last = rounds[0]
        self.assertGreater(during, 10)

        def arrived():
            with sub.lock:
                seen = list(sub.seen)
            values = {n: set() for n in names}
            for topic, payload, _ in seen:
                level = topic.split("/")
                if len(level) >= 3 and level[1] == "press" and level[2] in values and \
                        level[3:] in ([], ["history"]):
                    value = json.loads(payload)["value"]
                    if value:
                        values[level[2]].add(value)
            return values, seen

        wanted = set(range(1, last + 1))
        deadline = time.monotonic() + 120
        while any(wanted - v for v in arrived()[0].values()) and time.monotonic() < deadline:
            time.sleep(0.2)
        values, seen = arrived()
        with open(log) as f:
            errors = f.read()
        for name in names:
            self.assertEqual(sorted(wanted - values[name]), [], name + ": " + errors)
        history = [(t, json.loads(p), r) for t, p, r in seen if t.endswith("/history")]
        self.assertGreater(len(history), self.TAGS * (during - 10))
        self.assertFalse(any(r for _, _, r in history), "a history message was retained")
        # Each tag's history in the order of its changes, each with its own time.
        for name in names:
            mine = [p for t, p, _ in history if t == "plant/press/%s/history" % name]
            self.assertEqual([p["value"] for p in mine], sorted(p["value"] for p in mine), name)
            self.assertEqual([p["time"] for p in mine], sorted(p["time"] for p in mine), name)
        # The device changed TAGS values a round: that many reached the recording, and the
        # subscriber has every one of them.
        with sqlite3.connect(recording) as db:
            counted = db.execute("SELECT count(DISTINCT tag || '=' || value) FROM changes "
                                 "WHERE value != '0'").fetchone()[0]
        self.assertEqual(counted, self.TAGS * last)
        # The store empties once the broker has acknowledged the last batch: the bridge says so.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(log) as f:
                if "every stored change is delivered" in f.read():
                    break
            time.sleep(0.1)
        bridges[-1].send_signal(signal.SIGTERM)
        self.assertEqual(bridges[-1].wait(timeout=20), 0)
        with open(log) as f:
            errors = f.read()
        self.assertIn("every stored change is delivered", errors)
        return errors

    def test_every_change_while_the_broker_is_away_follows_in_order(self):
        self.outage(kill=False)

    def test_and_when_the_bridge_is_killed_meanwhile(self):
        errors = self.outage(kill=True)
        self.assertIn("the buffer holds", errors)


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main()
