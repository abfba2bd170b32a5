"""plc2modbus bridge in Sparkplug B, against Debian's Mosquitto started here on a free
loopback port, with simulated PLCs (serve) as its devices, paho-mqtt as the host
application, and Eclipse Tahu's own codec (sparkplug-payload, from npm) to read and write
the payloads.

    bridge_sparkplug_test.py PLC2MODBUS NPM_PEERS
"""
import base64
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import live_test as live
from bridge_test import Broker, start_bridge, stderr_lines
from live_test import eventually, plc2modbus, start_plc
import paho.mqtt.client as paho

NPM_PEERS = None
TAGS = "%QW0:f32\tSpeed\n%MW10:s16\tTarget\n%QX0.0\tRun\n" \
       "%MW20:u16;scale=0.1;unit=°C\tTemp\n%MW30:s32\tOffset\n"


class Codec:
    """Tahu's codec in a Node.js process of its own."""

    def __init__(self, test):
        self.process = subprocess.Popen(
            ["node", os.path.join(live.HERE, "peers", "sparkplug_codec.js"),
             os.path.join(NPM_PEERS, "node_modules")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()
        test.addCleanup(lambda: (self.process.stdin.close(), self.process.wait()))

    def ask(self, question):
        with self.lock:
            self.process.stdin.write(json.dumps(question) + "\n")
            self.process.stdin.flush()
            answer = json.loads(self.process.stdout.readline())
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer

    def decode(self, payload):
        return self.ask({"decode": base64.b64encode(payload).decode()})

    def encode(self, payload):
        return base64.b64decode(self.ask({"encode": payload})["bytes"])


class Host:
    """A host application: every Sparkplug message of the group, decoded, in order."""

    def __init__(self, test, broker, codec):
        self.codec, self.seen, self.lock = codec, [], threading.Lock()
        self.client = paho.Client("host", clean_session=False)
        self.client.reconnect_delay_set(0.1, 1)
        self.client.on_message = self.message
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("spBv1.0/plant/#", 1)
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        test.addCleanup(lambda: (self.client.loop_stop(), self.client.disconnect()))

    def message(self, client, userdata, message):
        try:
            decoded = self.codec.decode(message.payload)
        except AssertionError as error:  # kept to be seen: a raise here ends paho's loop
            decoded = {"undecodable": str(error), "metrics": []}
        with self.lock:
            self.seen.append((message.topic, decoded, bool(message.retain)))

    def wait(self, topic, check=lambda payload: True, after=0, seconds=20):
        """The first message on `topic` past the first `after` that passes `check`, and its
        place."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                for i, (t, payload, _) in enumerate(self.seen[after:], after):
                    if t == topic and check(payload):
                        return payload, i
            time.sleep(0.05)
        with self.lock:
            raise AssertionError("no %s in %s" % (topic, self.seen))

    def command(self, topic, metrics, retain=False):
        payload = self.codec.encode({"timestamp": int(time.time() * 1000), "metrics": metrics})
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish(10)


def metric(payload, name):
    return next(m for m in payload["metrics"] if m["name"] == name)


def holds(name, value):
    return lambda payload: any(m["name"] == name and m.get("value") == value
                               for m in payload["metrics"])


def bridge_file(test, broker, devices, extra=""):
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder, True)
    with open(os.path.join(folder, "press.tags"), "w") as f:
        f.write(TAGS)
    text = ('[mqtt]\nbroker = "mqtt://127.0.0.1:%d"\nclient_id = "bridge-hall-1"\n'
            'payload = "sparkplug"\ngroup = "plant"\nedge_node = "hall"\n%s\n' % (broker.port, extra))
    # A birth holds what the first poll read: on a loaded machine a short timeout would make
    # that a timeout, not the values the test looks for.
    for name, target in devices:
        text += ('[[device]]\nname = "%s"\ntarget = "%s"\ntags = "press.tags"\n'
                 'interval = 100\ntimeout = 2000\n' % (name, target))
    path = os.path.join(folder, "hall.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


class Sparkplug(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir(os.path.join(NPM_PEERS, "node_modules", "sparkplug-payload")):
            self.skipTest("sparkplug-payload is not installed (scripts/install-npm.sh tests/peers/npm build/npm-peers)")
        # Persistent: the host's session, and what it missed, outlive a restart.
        self.broker = Broker(self, persistent=True)
        self.host = Host(self, self.broker, Codec(self))

    def test_births_data_commands_and_deaths_as_tahu_reads_them(self):
        press, address = start_plc(self, "--set", "%QW0:f32=1.5", "--set", "%MW10:s16=-3",
                                   "--set", "%QX0.0=1", "--set", "%MW20=215", "--set",
                                   "%MW30:s32=-70000")
        other, other_address = start_plc(self)
        path = bridge_file(self, self.broker, [("press", address), ("other", other_address)])
        bridge = start_bridge(self, path)
        host = self.host

        node, _ = host.wait("spBv1.0/plant/NBIRTH/hall")
        self.assertEqual(metric(node, "Node Control/Rebirth")["value"], False)
        bd_seq = int(metric(node, "bdSeq")["value"])
        birth, born_at = host.wait("spBv1.0/plant/DBIRTH/hall/press")
        self.assertEqual({m["name"]: m["type"] for m in birth["metrics"]},
                         {"Speed": "Float", "Target": "Int16", "Run": "Boolean",
                          "Temp": "Double", "Offset": "Int32"})
        # Each value as the birth holds it, or, for a tag whose first read failed (a loaded
        # machine's slow answer: null in the birth), the DDATA that followed.
        wanted = {"Speed": 1.5, "Target": -3, "Run": True, "Temp": 21.5, "Offset": -70000}

        def latest():
            values = {}
            with host.lock:
                for topic, payload, _ in host.seen[born_at:]:
                    if topic.endswith("/hall/press") and ("DBIRTH" in topic or "DDATA" in topic):
                        values.update({m["name"]: m.get("value") for m in payload["metrics"]})
            return values
        self.assertTrue(eventually(lambda: latest() == wanted), latest())
        temp = metric(birth, "Temp")["properties"]
        self.assertEqual({k: v["value"] for k, v in temp.items()},
                         {"address": "%MW20", "type": "u16", "engUnit": "°C"})

        # A change, as DDATA with only what changed.
        press.stdin.write("%MW10:s16=12\n")
        press.stdin.flush()
        data, _ = host.wait("spBv1.0/plant/DDATA/hall/press", holds("Target", 12), born_at)
        self.assertEqual([m["name"] for m in data["metrics"]], ["Target"])

        # A DCMD, by Tahu's encoder: written with write's checks, then read back.
        host.command("spBv1.0/plant/DCMD/hall/press", [{"name": "Target", "type": "Int16",
                                                         "value": -7}])
        host.wait("spBv1.0/plant/DDATA/hall/press", holds("Target", -7), born_at)
        self.assertEqual(plc2modbus("read", address, "%MW10:s16").stdout.split()[-1],
                         "-7")
        # Out of the tag's range: refused, and the device keeps its value.
        host.command("spBv1.0/plant/DCMD/hall/press", [{"name": "Run", "type": "Int32",
                                                         "value": 5}])
        stderr_lines(bridge, "(Run) = 5: refused")
        self.assertEqual(plc2modbus("read", address, "%MW10:s16").stdout.split()[-1],
                         "-7")

        # A rebirth asked: the node's birth again with the same bdSeq, then the devices'.
        _, asked_at = host.wait("spBv1.0/plant/DDATA/hall/press", holds("Target", -7))
        host.command("spBv1.0/plant/NCMD/hall", [{"name": "Node Control/Rebirth",
                                                  "type": "Boolean", "value": True}])
        again, at = host.wait("spBv1.0/plant/NBIRTH/hall", after=asked_at + 1)
        self.assertEqual(int(metric(again, "bdSeq")["value"]), bd_seq)
        host.wait("spBv1.0/plant/DBIRTH/hall/press", holds("Target", -7), at)

        # A device that goes away dies; the node stays.
        other.kill()
        host.wait("spBv1.0/plant/DDEATH/hall/other")

        # One seq over the node's messages, 0 at each NBIRTH, and nothing retained.
        with host.lock:
            seen = list(host.seen)
        self.assertFalse([t for t, _, r in seen if r], "a Sparkplug message was retained")
        self.assertFalse([p for _, p, _ in seen if "undecodable" in p])
        seq = None
        for topic, payload, _ in seen:
            if "CMD/" in topic:  # the host's own
                continue
            if "/NBIRTH/" in topic:
                seq = 0
                self.assertEqual(int(payload["seq"]), 0)
            elif seq is not None:
                seq = (seq + 1) % 256
                self.assertEqual(int(payload["seq"]), seq, topic)

        # A clean stop ends with the NDEATH of its bdSeq; a killed bridge's will says the
        # same for the next bdSeq, one more.
        bridge.send_signal(signal.SIGTERM)
        self.assertEqual(bridge.wait(timeout=20), 0)
        death, at = host.wait("spBv1.0/plant/NDEATH/hall")
        self.assertEqual(int(metric(death, "bdSeq")["value"]), bd_seq)
        # A DCMD left retained meanwhile is an old command the broker kept: refused.
        host.command("spBv1.0/plant/DCMD/hall/press", [{"name": "Target", "type": "Int16",
                                                         "value": 99}], retain=True)
        bridge = start_bridge(self, path)
        stderr_lines(bridge, "a retained set is never carried out")
        node, at = host.wait("spBv1.0/plant/NBIRTH/hall", after=at)
        self.assertEqual(int(metric(node, "bdSeq")["value"]), (bd_seq + 1) % 256)
        host.wait("spBv1.0/plant/DBIRTH/hall/press", after=at)
        self.assertEqual(plc2modbus("read", address, "%MW10:s16").stdout.split()[-1], "-7")
        bridge.send_signal(signal.SIGKILL)
        bridge.wait()
        will, _ = host.wait("spBv1.0/plant/NDEATH/hall", after=at)
        self.assertEqual(int(metric(will, "bdSeq")["value"]), (bd_seq + 1) % 256)

    def test_changes_while_the_broker_is_away_follow_the_births_as_history(self):
        press, address = start_plc(self, "--set", "%MW10:s16=0")
        path = bridge_file(self, self.broker, [("press", address)])
        bridge = start_bridge(self, path)
        host = self.host
        host.wait("spBv1.0/plant/DBIRTH/hall/press", holds("Target", 0))
        buffer = os.path.join(os.path.dirname(path), "hall.buffer.sqlite")

        def waiting():
            with sqlite3.connect("file:%s?mode=ro" % buffer, uri=True, timeout=10) as db:
                return db.execute("SELECT count(*) FROM changes").fetchone()[0]

        deadline = time.monotonic() + 20
        while waiting() > 0:  # the first poll's, sent as history (see below)
            self.assertLess(time.monotonic(), deadline, "the store does not empty")
            time.sleep(0.02)
        self.broker.terminate()
        changes = 20
        for value in range(1, changes + 1):
            press.stdin.write("%%MW10:s16=%d\n" % value)
            press.stdin.flush()
            deadline = time.monotonic() + 20
            while waiting() < value:  # each change polled, and kept, before the next
                self.assertLess(time.monotonic(), deadline, "change %d not kept" % value)
                time.sleep(0.02)
        _, at = host.wait("spBv1.0/plant/DBIRTH/hall/press")
        self.broker.start()

        # The births first, with the current value and what waits; then every change,
        # historical, in order; then the node says that nothing waits.
        node, _ = host.wait("spBv1.0/plant/NBIRTH/hall", after=at + 1, seconds=60)
        self.assertEqual(int(metric(node, "Buffer/Waiting")["value"]), changes)
        self.assertEqual(int(metric(node, "Buffer/Dropped")["value"]), 0)
        _, born_at = host.wait("spBv1.0/plant/DBIRTH/hall/press", holds("Target", changes),
                               at + 1, seconds=60)

        # (The first poll's values, polled before the bridge first reached the broker, went
        # as history too, before the outage.)
        def outage():
            with host.lock:
                return [(m, i) for i, (t, p, _) in enumerate(host.seen)
                        if t == "spBv1.0/plant/DDATA/hall/press" for m in p["metrics"]
                        if m.get("isHistorical") and m["name"] == "Target" and m["value"] > 0]
        deadline = time.monotonic() + 60
        while len(outage()) < changes and time.monotonic() < deadline:
            time.sleep(0.05)
        history = outage()
        self.assertTrue(all(i > born_at for _, i in history))
        metrics = [m for m, _ in history]
        self.assertEqual([m["value"] for m in metrics], list(range(1, changes + 1)))
        times = [int(m["timestamp"]) for m in metrics]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(m["isHistorical"] for m in metrics))
        host.wait("spBv1.0/plant/NDATA/hall",
                  lambda p: int(metric(p, "Buffer/Waiting")["value"]) == 0, born_at)
        bridge.send_signal(signal.SIGTERM)
        self.assertEqual(bridge.wait(timeout=20), 0)


if __name__ == "__main__":
    live.PLC2MODBUS = sys.argv.pop(1)
    NPM_PEERS = sys.argv.pop(1)
    unittest.main()
