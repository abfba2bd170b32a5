"""The exported configurations as their consumers read them.

plc2modbus serve holds known values of every type in every byte order. Telegraf's output is
parsed with tomllib, Home Assistant's with PyYAML, the register map with csv; every address
in them is read with pymodbus's client and decoded with pymodbus's own decoder, at the
exported 0-based address, type and order: an off-by-one or a wrong order fails. Node-RED
runs the exported flow itself against the same serve. Everything listens on loopback.

    export_test.py PLC2MODBUS [NODE_RED_DIR]
"""
import csv
import io
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

import yaml
from pymodbus.client import ModbusTcpClient
from pymodbus.constants import Endian
from pymodbus.payload import BinaryPayloadDecoder

PLC2MODBUS = None
NODE_RED = None

# name, tag-list item, value as serve is set and read gives it back
VALUES = [
    ("Level", "%IW2:INT", "-123"),
    ("Raw", "%IW4:hex", "0xBEEF"),
    ("Count", "%QW0:u16", "65000"),
    ("Energy", "%QW2:UDINT", "305419896"),
    ("Offset", "%QW6:s32:CDAB", "-2"),
    ("Speed", "%MW100:REAL:BADC", "1.5"),
    ("Torque", "%MW104:f32:DCBA", "-0.25"),
    ("Hours", "%MW110:ULINT", "81985529216486895"),
    ("Debt", "%MW120:LINT:CDAB", "-9000000000"),
    ("Pi", "%MW130:LREAL:BADC", "3.141592653589793"),
    ("Max", "%MW140:u64:DCBA", "18446744073709551615"),
    ("Label", "%MW150:STRING[6]", "Pump A"),
    ("Pump", "%QX0.0:BOOL", "1"),
    ("Door", "%IX0.1", "1"),
    ("=Alarm", "%MX0.2", "1"),
]

# pymodbus's decoder for each order: byte order within a word, order of the words.
ORDERS = {"ABCD": (Endian.Big, Endian.Big), "CDAB": (Endian.Big, Endian.Little),
          "BADC": (Endian.Little, Endian.Big), "DCBA": (Endian.Little, Endian.Little)}


def tag_list():
    return "".join("%s\t%s\tcomment of %s\n" % (item, name, name) for name, item, _ in VALUES)


def expected():
    return {name: value for name, _, value in VALUES}


def plc2modbus(*args, stdin=""):
    return subprocess.run([PLC2MODBUS, *args], input=stdin, capture_output=True, text=True,
                          timeout=60)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Served(unittest.TestCase):
    """serve holding VALUES (unless SET is false), and a pymodbus client connected to it."""
    SET = True

    @classmethod
    def setUpClass(cls):
        cls.serve = subprocess.Popen(
            [PLC2MODBUS, "serve", "--listen", "127.0.0.1:0", "-q",
             *("--set=%s=%s" % (item, value) for _, item, value in VALUES if cls.SET)],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        first = cls.serve.stderr.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", first.strip())
        if not match:
            cls.serve.kill()
            raise RuntimeError("serve said: " + first)
        cls.port = int(match.group(1))
        cls.target = "127.0.0.1:%d" % cls.port
        cls.client = ModbusTcpClient("127.0.0.1", port=cls.port)
        cls.client.connect()

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.serve.kill()
        cls.serve.wait()

    def registers(self, table, address, count):
        read = (self.client.read_holding_registers if table == "holding"
                else self.client.read_input_registers)
        answer = read(address, count, slave=1)
        self.assertFalse(answer.isError(), answer)
        return answer.registers

    def bit(self, table, address):
        read = self.client.read_coils if table == "coil" else self.client.read_discrete_inputs
        answer = read(address, 1, slave=1)
        self.assertFalse(answer.isError(), answer)
        return "1" if answer.bits[0] else "0"

    def decoded(self, table, address, kind, order="ABCD", length=0):
        """A value read by pymodbus and decoded by pymodbus, as read writes it."""
        count = {"16": 1, "32": 2, "64": 4}.get(re.sub(r"\D", "", kind), (length + 1) // 2)
        byteorder, wordorder = ORDERS[order]
        d = BinaryPayloadDecoder.fromRegisters(self.registers(table, address, count),
                                               byteorder=byteorder, wordorder=wordorder)
        if kind == "string":
            return d.decode_string(length).rstrip(b"\0").decode("latin-1")
        value = getattr(d, {"u": "decode_%sbit_uint", "s": "decode_%sbit_int",
                            "f": "decode_%sbit_float"}[kind[0]] % kind[1:])()
        if kind.startswith("f"):
            return repr(float(value)) if kind == "f64" else repr(float(value)).rstrip("0").rstrip(".")
        return str(value)


class EveryTypeAndOrder(Served):
    def test_read_gives_back_what_serve_holds_and_pymodbus_decodes_it_alike(self):
        run = plc2modbus("read", "-f", "json", self.target, stdin=tag_list())
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = json.loads(run.stdout)
        by_name = {row["name"].split("\t")[0]: row for row in rows}
        for name, item, value in VALUES:
            row = by_name[name]
            self.assertEqual(str(row["value"]), value, name)
            # Numbers are JSON numbers; hex and strings JSON strings.
            self.assertEqual(isinstance(row["value"], str), item.endswith(("hex", "]")), name)
        # The same registers through pymodbus's decoder, at the CSV map's 0-based address.
        run = plc2modbus("export", "--to", "csv", stdin=tag_list())
        self.assertEqual(run.returncode, 0, run.stderr)
        for row in csv.DictReader(io.StringIO(run.stdout)):
            name = row["name"].lstrip("'")
            pdu, function = int(row["pdu"]), row["function"]
            self.assertEqual(int(row["number"]), pdu + 1)
            if function in ("01", "02"):
                got = self.bit("coil" if function == "01" else "discrete", pdu)
            else:
                table = "holding" if function == "03" else "input"
                kind, _, length = row["type"].partition(":")
                got = self.decoded(table, pdu, {"hex": "u16"}.get(kind, kind),
                                   row["order"] or "ABCD", int(length or 0))
                if kind == "hex":
                    got = "0x%04X" % int(got)
            self.assertEqual(got, expected()[name], name)

    def test_the_register_map_keeps_spreadsheets_from_running_names(self):
        run = plc2modbus("export", "--to", "csv", stdin=tag_list())
        names = [row["name"] for row in csv.DictReader(io.StringIO(run.stdout))]
        self.assertIn("'=Alarm", names)
        self.assertNotIn("=Alarm", names)


class Written(Served):
    SET = False

    def test_what_write_wrote_pymodbus_decodes_in_every_order(self):
        # Inputs cannot be written; everything else, in every type and order, can.
        writable = [(name, item, value) for name, item, value in VALUES if "%I" not in item]
        run = plc2modbus("write", self.target, *("%s=%s" % (item, value) for _, item, value in writable))
        self.assertEqual(run.returncode, 0, run.stderr + run.stdout)
        run = plc2modbus("export", "--to", "csv",
                         stdin="".join("%s\t%s\n" % (item, name) for name, item, _ in writable))
        for row in csv.DictReader(io.StringIO(run.stdout)):
            name, pdu = row["name"].lstrip("'"), int(row["pdu"])
            kind, _, length = row["type"].partition(":")
            if kind == "bool":
                got = self.bit("coil", pdu)
            else:
                got = self.decoded("holding", pdu, {"hex": "u16"}.get(kind, kind),
                                   row["order"] or "ABCD", int(length or 0))
            self.assertEqual(got, expected()[name], name)


class Consumers(Served):
    def test_telegraf_parses_and_every_field_reads_its_value(self):
        run = plc2modbus("export", "--to", "telegraf", "--target", self.target, stdin=tag_list())
        self.assertEqual(run.returncode, 0, run.stderr)
        config = tomllib.loads(run.stdout)["inputs"]["modbus"][0]
        self.assertEqual(config["controller"], "tcp://" + self.target)
        kinds = {"INT16": "s16", "UINT16": "u16", "INT32": "s32", "UINT32": "u32",
                 "INT64": "s64", "UINT64": "u64", "FLOAT32": "f32", "FLOAT64": "f64"}
        seen = set()
        for request in config["request"]:
            self.assertEqual(request["slave_id"], 1)
            for field in request["fields"]:
                name, table = field["name"], request["register"]
                if table in ("coil", "discrete"):
                    got = self.bit(table, field["address"])
                elif field["type"] == "STRING":
                    got = self.decoded(table, field["address"], "string",
                                       length=2 * field["length"])
                else:
                    got = self.decoded(table, field["address"], kinds[field["type"]],
                                       request["byte_order"])
                    if name == "Raw":
                        got = "0x%04X" % int(got)
                self.assertEqual(got, expected()[name], name)
                seen.add(name)
        self.assertEqual(seen, set(expected()))

    def test_home_assistant_parses_and_every_sensor_reads_its_value(self):
        run = plc2modbus("export", "--to", "home-assistant", "--target", self.target,
                         "--interval", "2500", stdin=tag_list())
        self.assertEqual(run.returncode, 0, run.stderr)
        hub = yaml.safe_load(run.stdout)["modbus"][0]
        self.assertEqual((hub["type"], hub["host"], hub["port"]), ("tcp", "127.0.0.1", self.port))
        swaps = {"none": "ABCD", "word": "CDAB", "byte": "BADC", "word_byte": "DCBA"}
        seen = set()
        for sensor in hub["sensors"]:
            kind = {"int": "s", "uint": "u", "float": "f"}
            data_type = sensor["data_type"]
            self.assertEqual(sensor["scan_interval"], 3)
            if data_type == "string":
                got = self.decoded(sensor["input_type"], sensor["address"], "string",
                                   length=2 * sensor["count"])
            else:
                bits = re.sub(r"\D", "", data_type)
                got = self.decoded(sensor["input_type"], sensor["address"],
                                   kind[data_type[:-len(bits)]] + bits,
                                   swaps[sensor.get("swap", "none")])
                if sensor["name"] == "Raw":
                    got = "0x%04X" % int(got)
            self.assertEqual(got, expected()[sensor["name"]], sensor["name"])
            seen.add(sensor["name"])
        for sensor in hub["binary_sensors"]:
            table = "coil" if sensor["input_type"] == "coil" else "discrete"
            self.assertEqual(self.bit(table, sensor["address"]), expected()[sensor["name"]])
            seen.add(sensor["name"])
        self.assertEqual(seen, set(expected()))

    def test_a_serial_target_gives_each_format_its_line_settings(self):
        args = ["--target", "/dev/ttyUSB0", "--baud", "9600", "--parity", "odd", "--stop-bits", "2"]
        hub = yaml.safe_load(plc2modbus("export", "--to", "home-assistant", *args,
                                        stdin=tag_list()).stdout)["modbus"][0]
        self.assertEqual((hub["type"], hub["method"], hub["port"], hub["baudrate"], hub["parity"],
                          hub["stopbits"], hub["bytesize"]),
                         ("serial", "rtu", "/dev/ttyUSB0", 9600, "O", 2, 8))
        telegraf = tomllib.loads(plc2modbus("export", "--to", "telegraf", *args,
                                            stdin=tag_list()).stdout)["inputs"]["modbus"][0]
        self.assertEqual((telegraf["controller"], telegraf["transmission_mode"], telegraf["baud_rate"],
                          telegraf["parity"], telegraf["stop_bits"]),
                         ("file:///dev/ttyUSB0", "RTU", 9600, "O", 2))
        client = [n for n in json.loads(plc2modbus("export", "--to", "node-red", *args,
                                                   stdin=tag_list()).stdout)
                  if n["type"] == "modbus-client"][0]
        self.assertEqual((client["clienttype"], client["serialPort"], client["serialBaudrate"],
                          client["serialParity"], client["serialStopbits"]),
                         ("simpleser", "/dev/ttyUSB0", "9600", "odd", "2"))

    def test_each_format_names_the_framing_or_refuses_a_line_it_cannot_reach(self):
        def export(to, *args):
            return plc2modbus("export", "--to", to, *args, stdin=tag_list())

        def telegraf(*args):
            return tomllib.loads(export("telegraf", *args).stdout)["inputs"]["modbus"][0]

        def hub(*args):
            return yaml.safe_load(export("home-assistant", *args).stdout)["modbus"][0]

        def client(*args):
            return [n for n in json.loads(export("node-red", *args).stdout)
                    if n["type"] == "modbus-client"][0]

        rtu = ["--target", "rtu+tcp://127.0.0.1:4001"]
        ascii_line = ["--target", "/dev/ttyUSB0", "--framing", "ascii"]
        self.assertEqual((telegraf(*rtu)["controller"], telegraf(*rtu)["transmission_mode"]),
                         ("tcp://127.0.0.1:4001", "RTUoverTCP"))
        self.assertEqual(telegraf("--target", "ascii+tcp://127.0.0.1")["transmission_mode"],
                         "ASCIIoverTCP")
        self.assertEqual(telegraf(*ascii_line)["transmission_mode"], "ASCII")
        self.assertEqual((hub(*rtu)["type"], hub(*rtu)["host"], hub(*rtu)["port"]),
                         ("rtuovertcp", "127.0.0.1", 4001))
        self.assertEqual(hub(*ascii_line)["method"], "ascii")
        self.assertEqual((hub("--target", "udp://127.0.0.1:1502")["type"],
                          hub("--target", "udp://127.0.0.1:1502")["port"]), ("udp", 1502))
        self.assertEqual(client(*rtu)["tcpType"], "TPC-RTU-BUFFERED")
        self.assertEqual(client(*ascii_line)["serialType"], "ASCII")
        for to, target in (("telegraf", "tls://127.0.0.1"), ("home-assistant", "ascii+tcp://127.0.0.1"),
                           ("node-red", "tls://127.0.0.1"), ("telegraf", "udp://127.0.0.1"),
                           ("node-red", "udp://127.0.0.1")):
            with self.subTest(to=to, target=target):
                refused = export(to, "--target", target)
                self.assertEqual(refused.returncode, 2)
                self.assertIn("has no", refused.stderr)
                self.assertEqual(refused.stdout, "")

    def test_every_text_loads_in_every_format_and_an_empty_list_writes_nothing(self):
        odd = ["a\ufffe", "b\uffff", "c\x7f", "d\x85", "e\u2028", 'f"\\']
        tags = "".join("%%MW%d\t%s\tcomment %s\n" % (2 * i, name, name) for i, name in enumerate(odd))
        loaders = {"home-assistant": yaml.safe_load, "telegraf": tomllib.loads,
                   "node-red": json.loads}
        for to, load in loaders.items():
            for target in ("127.0.0.1:502", "/dev/tty\x7fS0"):
                with self.subTest(to=to, target=target):
                    done = plc2modbus("export", "--to", to, "--target", target, "--name", "a\x7f\ufffe",
                                      stdin=tags)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    load(done.stdout)
                    self.assertNotIn("\x7f", done.stdout)
        # Every declaration refused: no configuration that would poll nothing.
        for to in ("csv", *loaders):
            with self.subTest(to=to):
                done = plc2modbus("export", "--to", to, "--target", "127.0.0.1:502",
                                  stdin="%QX0.0:REAL\n# nothing else\n")
                self.assertEqual((done.returncode, done.stdout), (1, ""))
                self.assertIn("the list has no tag to export; nothing written", done.stderr)

    def test_engineering_fields_reach_every_client_in_its_own_words(self):
        tags = ("03:1:s16;scale=0.1;offset=-40;unit=°C;min=-20;max=80\tTemp\n"
                "%MW12;access=ro;unit=kWh\tEnergy\n")
        toml = tomllib.loads(plc2modbus("export", "--to", "telegraf", "--target", self.target,
                                        stdin=tags).stdout)
        fields = {f["name"]: f for r in toml["inputs"]["modbus"][0]["request"] for f in r["fields"]}
        self.assertEqual((fields["Temp"]["address"], fields["Temp"]["scale"]), (0, 0.1))
        self.assertNotIn("scale", fields["Energy"])
        hub = yaml.safe_load(plc2modbus("export", "--to", "home-assistant", "--target",
                                        self.target, stdin=tags).stdout)["modbus"][0]
        sensors = {s["name"]: s for s in hub["sensors"]}
        self.assertEqual({k: sensors["Temp"][k] for k in
                          ("scale", "offset", "precision", "unit_of_measurement")},
                         {"scale": 0.1, "offset": -40, "precision": 1, "unit_of_measurement": "°C"})
        self.assertEqual(sensors["Energy"]["unit_of_measurement"], "kWh")
        rows = list(csv.DictReader(io.StringIO(
            plc2modbus("export", "--to", "csv", stdin=tags).stdout)))
        self.assertEqual([(r["address"], r["unit"], r["scale"], r["offset"], r["min"], r["max"],
                           r["access"]) for r in rows],
                         [("03:1", "°C", "0.1", "-40", "-20", "80", "rw"),
                          ("%MW12", "kWh", "", "", "", "", "ro")])
        flow = json.loads(plc2modbus("export", "--to", "node-red", "--target", self.target,
                                     stdin=tags).stdout)
        code = " ".join(n["func"] for n in flow if n["type"] == "function")
        self.assertIn('["Temp", "03:1", 0, "s16", 1, "ABCD", 0.1, -40, 1, "°C"]', code)

    def test_node_red_shows_the_values_under_the_tags_names(self):
        if not NODE_RED:
            self.skipTest("Node-RED is not installed (scripts/install-npm.sh tests/peers/npm build/npm-peers)")
        # And in engineering units: -123 × 0.5 + 10.
        scaled = {"LevelBar": "-51.5"}
        run = plc2modbus("export", "--to", "node-red", "--target", self.target,
                         "--interval", "200",
                         stdin=tag_list() + "%IW2:INT;scale=0.5;offset=10;unit=bar\tLevelBar\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        flow = json.loads(run.stdout)
        with tempfile.TemporaryDirectory() as work:
            seen_file = os.path.join(work, "seen.jsonl")
            # What the exported flow sends, one JSON line a message, by Node-RED's own nodes.
            tab = flow[0]["id"]
            for node in flow:
                if node["type"] == "function":
                    node["wires"] = [["seen-json"]]
            flow += [{"id": "seen-json", "type": "function", "z": tab, "name": "seen",
                      "func": "msg.payload = JSON.stringify({topic: msg.topic, "
                              "payload: msg.payload}); return msg;",
                      "outputs": 1, "wires": [["seen-file"]]},
                     {"id": "seen-file", "type": "file", "z": tab, "filename": seen_file,
                      "filenameType": "str", "appendNewline": True, "createDir": False,
                      "overwriteFile": "false", "encoding": "utf8", "wires": [[]]}]
            flows = os.path.join(work, "flows.json")
            with open(flows, "w") as f:
                json.dump(flow, f)
            user = os.path.join(work, "user")
            os.mkdir(user)
            settings = os.path.join(work, "settings.js")
            with open(settings, "w") as f:
                f.write("module.exports = { uiHost: '127.0.0.1', uiPort: %d, flowFile: %s, "
                        "credentialSecret: false, telemetry: { enabled: false }, "
                        "diagnostics: { enabled: false }, externalModules: { autoInstall: false } };\n"
                        % (free_port(), json.dumps(flows)))
            env = dict(os.environ, NODE_PATH=os.path.join(NODE_RED, "node_modules"))
            os.symlink(os.path.join(NODE_RED, "node_modules"), os.path.join(user, "node_modules"))
            red = subprocess.Popen(
                ["node", os.path.join(NODE_RED, "node_modules", "node-red", "red.js"),
                 "-u", user, "-s", settings],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
            try:
                seen = {}
                deadline = time.monotonic() + 60
                wanted = dict(expected(), **scaled)
                while time.monotonic() < deadline and set(seen) != set(wanted):
                    time.sleep(0.2)
                    if red.poll() is not None:
                        break
                    if os.path.exists(seen_file):
                        with open(seen_file) as f:
                            for line in f:
                                if line.strip():
                                    message = json.loads(line)
                                    seen[message["topic"]] = message["payload"]
            finally:
                red.kill()
                log = red.communicate()[0]
        self.assertEqual(set(seen), set(wanted), log[-3000:])
        for name, value in wanted.items():
            got = seen[name]
            if isinstance(got, bool):
                got = "1" if got else "0"
            self.assertEqual(str(got), value, name)


if __name__ == "__main__":
    PLC2MODBUS = sys.argv.pop(1)
    NODE_RED = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
    if NODE_RED and not os.path.isdir(os.path.join(NODE_RED, "node_modules", "node-red")):
        NODE_RED = None
    unittest.main(verbosity=2)
