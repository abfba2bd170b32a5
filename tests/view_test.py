"""plc2modbus view against a simulated PLC (serve) on loopback: the server's refusals (the
token, another Host, another Origin, a write it does not allow) over plain HTTP; 50 viewers
and one that never reads while the device keeps being polled; then the page in Chromium
(headless) and WebKitGTK (under the X display the test is given), driven through
WebDriver: the tags by name, a change, the trend's data, a write confirmed and one
refused, a device that stops, and hostile names shown as text.

    view_test.py PLC2MODBUS
"""
import http.client
import json
import os
import shutil
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from selenium.webdriver.common.by import By

import browsers
import live_test as live
from lines_test import make_certificates
from live_test import eventually, start_plc
from sniff_test import may_capture

PLC2MODBUS = None
HOSTILE = '<script>window.owned=1</script>', 'say "hi" & \'bye\'', "tab\u0001bell"


def tag_file(test, text):
    folder = tempfile.mkdtemp()
    test.addCleanup(shutil.rmtree, folder, True)
    path = os.path.join(folder, "tags.txt")
    with open(path, "w") as f:
        f.write(text)
    return path


class View:
    """plc2modbus view, and the address it printed."""

    def __init__(self, test, *args):
        self.process = subprocess.Popen([PLC2MODBUS, "view", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.address = self.process.stdout.readline().strip()
        if not self.address.startswith(("http://", "https://")):
            raise AssertionError("view said: " + self.process.stderr.read())
        parts = urllib.parse.urlsplit(self.address)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.errors = []
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr),
                         daemon=True).start()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)
        self.process.stdout.close()

    def request(self, method, path, body=None, headers=None, token=True, tls=None):
        connection = (http.client.HTTPSConnection(self.host, self.port, timeout=20, context=tls)
                      if tls else http.client.HTTPConnection(self.host, self.port, timeout=20))
        if token:
            path += ("&" if "?" in path else "?") + "token=" + self.token
        try:
            connection.request(method, path, body=body, headers=headers or {})
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()


class Server(unittest.TestCase):
    def test_only_the_token_the_views_host_and_its_own_page_are_let_in(self):
        _, target = start_plc(self, "--set", "%MW0=5")
        view = View(self, target, "%MW0", "--token", "s3cret-token-1")
        self.assertEqual(view.token, "s3cret-token-1")
        status, text = view.request("GET", "/catalogue")
        self.assertEqual(status, 200, text)
        self.assertEqual(json.loads(text)["devices"][0]["tags"][0]["address"], "%MW0")
        self.assertEqual(view.request("GET", "/tags")[1].splitlines()[1], "%MW0:u16\t%MW0")
        for path, headers, token in (
                ("/catalogue", {}, False),
                ("/catalogue?token=s3cret-token-2", {}, False),
                ("/catalogue", {"Host": "attacker.example:%d" % view.port}, True),
                ("/catalogue", {"Origin": "http://attacker.example"}, True),
                ("/events", {}, False), ("/", {}, False)):
            status, text = view.request("GET", path, headers=headers, token=token)
            self.assertEqual(status, 403, (path, headers, text))
        # A write needs --allow-write, and the page's own Origin.
        own = {"Origin": "http://127.0.0.1:%d" % view.port, "Content-Type": "application/json"}
        body = json.dumps({"device": view_device(target), "tag": "%MW0", "value": "7"})
        status, text = view.request("POST", "/write", body, own)
        self.assertEqual(status, 403)
        self.assertIn("--allow-write", text)
        writer = View(self, target, "%MW0", "--allow-write")
        own["Origin"] = "http://127.0.0.1:%d" % writer.port
        for origin in (None, "http://attacker.example"):
            headers = dict(own)
            if origin:
                headers["Origin"] = origin
            else:
                del headers["Origin"]
            status, _ = writer.request("POST", "/write", body, headers)
            self.assertEqual(status, 403, origin)
        status, text = writer.request("POST", "/write", body, own)
        self.assertEqual(json.loads(text), {"ok": True}, text)
        # On every address it answers to any address in digits, never to a name.
        everywhere = View(self, target, "%MW0", "--listen", "0.0.0.0:0")
        for host, wanted in (("127.0.0.2:%d", 200), ("attacker.example:%d", 403)):
            status, _ = everywhere.request("GET", "/catalogue",
                                           headers={"Host": host % everywhere.port})
            self.assertEqual(status, wanted, host)
        self.assertTrue(any("write from the view" in line for line in writer.errors), writer.errors)

    def test_over_tls_only_browsers_with_a_certificate_from_the_ca_get_the_page(self):
        _, target = start_plc(self, "--set", "%MW0=5")
        file = make_certificates(tempfile.mkdtemp())
        view = View(self, target, "%MW0", "--listen-cert", file("server.pem"), "--listen-key",
                    file("server.key"), "--listen-ca", file("ca.pem"), "--allow-write")
        self.assertTrue(view.address.startswith("https://127.0.0.1:"), view.address)

        def client(certificate):
            context = ssl.create_default_context(cafile=file("ca.pem"))
            if certificate:
                context.load_cert_chain(file(certificate + ".pem"), file(certificate + ".key"))
            return context

        status, text = view.request("GET", "/catalogue", tls=client("client"))
        self.assertEqual(status, 200, text)
        # A write's Origin is the page's own, https.
        body = json.dumps({"device": view_device(target), "tag": "%MW0", "value": "7"})
        for origin, wanted in (("http", 403), ("https", 200)):
            headers = {"Origin": "%s://127.0.0.1:%d" % (origin, view.port),
                       "Content-Type": "application/json"}
            status, _ = view.request("POST", "/write", body, headers, tls=client("client"))
            self.assertEqual(status, wanted, origin)
        # A browser without a certificate, or with one from another CA, gets nothing; the
        # view goes on serving.
        for certificate in (None, "other-ca"):
            with self.subTest(certificate=certificate):
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    view.request("GET", "/catalogue", tls=client(certificate))
        self.assertEqual(view.request("GET", "/state", tls=client("client"))[0], 200)
        # TLS files that cannot be used are told before anything is served.
        run = subprocess.run([PLC2MODBUS, "view", target, "%MW0", "--listen-cert",
                              file("server.pem"), "--listen-key", file("client.key")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)
        run = subprocess.run([PLC2MODBUS, "view", target, "%MW0", "--listen-ca", file("ca.pem")],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2, run.stderr)

    def test_a_recording_plays_back_its_values_and_its_failed_reads(self):
        plc, target = start_plc(self, "--set", "%MW0=5")
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        recording = os.path.join(folder, "plant.sqlite")
        watch = subprocess.Popen([PLC2MODBUS, "watch", "--record", recording, "--interval", "50",
                                  "--timeout", "200", target, "-i",
                                  tag_file(self, "%MW0\tLevel\n")],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.assertIn("\t5", watch.stdout.readline())
        plc.stdin.write("%MW0=6\n")
        plc.stdin.flush()
        self.assertIn("\t6", watch.stdout.readline())
        watch.terminate()
        watch.communicate(timeout=20)
        # Then a read that failed, as a recording keeps one: no value, its quality.
        with sqlite3.connect(recording) as db:
            db.execute("INSERT INTO changes (time, micros, device, tag, address, type, value, raw,"
                       " registers, quality) SELECT time, micros + 200000, device, tag, address,"
                       " type, NULL, '', '', 'timeout' FROM changes ORDER BY id DESC LIMIT 1")
        # At a fifth of the speed each value lasts long enough for a slow machine to see it.
        view = View(self, "--replay", recording, "--interval", "50", "--speed", "0.2")
        catalogue = json.loads(view.request("GET", "/catalogue")[1])["devices"][0]
        self.assertIn("the recording", catalogue["target"])
        self.assertFalse(catalogue["tags"][0]["writable"])
        seen = []

        def played():
            level = json.loads(view.request("GET", "/state")[1])["values"].get(
                target + "/Level")
            if level and (not seen or seen[-1] != (level["value"], level["quality"])):
                seen.append((level["value"], level["quality"]))
            return seen and seen[-1][1] != "good"
        self.assertTrue(eventually(played, 60), seen)
        # In the recording's order, the last value before the failure seen, and the failure
        # shown failed: no value.
        order = [(5, "good"), (6, "good")]
        self.assertEqual([v for v in seen[:-1]], [v for v in order if v in seen[:-1]], seen)
        self.assertIn((6, "good"), seen)
        self.assertIsNone(seen[-1][0])

    @unittest.skipUnless(shutil.which("tcpdump"), "tcpdump missing")
    def test_live_traffic_shows_what_it_proves_until_it_goes_quiet(self):
        if not may_capture():
            self.skipTest("capturing on lo needs root or CAP_NET_RAW")
        # A loopback address and registers of this test's own: other captures may be
        # listening to port 502 on lo at the same time.
        host = "127.0.0.12"
        plc = subprocess.Popen([PLC2MODBUS, "serve", "--listen", host + ":502", "--set",
                                "%QW900=4321"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (plc.kill(), plc.wait(), plc.stderr.close()))
        self.assertIn("listening on", plc.stderr.readline())
        view = View(self, "--interface", "lo", "--tags", tag_file(self, "%QW900\tFlow\n"),
                    "--interval", "100")
        catalogue = json.loads(view.request("GET", "/catalogue")[1])["devices"][0]
        self.assertEqual(catalogue["target"], "the traffic on lo")
        self.assertFalse(catalogue["tags"][0]["writable"])

        def flow():
            return json.loads(view.request("GET", "/state")[1])["values"].get("lo/Flow", {})
        # Not heard yet, once the view has looked at it the first time.
        self.assertTrue(eventually(lambda: flow().get("quality") == "stale", 60), flow())
        self.assertEqual(flow()["reason"], "not heard yet")

        def heard():
            subprocess.run([PLC2MODBUS, "read", host, "%QW900"], capture_output=True, timeout=30)
            return flow().get("value") == 4321
        self.assertTrue(eventually(heard, 60), flow())
        self.assertEqual(flow()["quality"], "good")
        # Quiet for three intervals: stale, without the value it had.
        self.assertTrue(eventually(lambda: flow().get("quality") == "stale", 60), flow())
        self.assertIsNone(flow()["value"])
        # As root it opened the capture, then went on as nobody.
        if os.geteuid() == 0:
            with open("/proc/%d/status" % view.process.pid) as f:
                uids = next(line for line in f if line.startswith("Uid:")).split()[1:]
            self.assertNotIn("0", uids)
            self.assertTrue(any("root given up" in line for line in view.errors), view.errors)

    def test_many_viewers_and_one_that_never_reads_do_not_hold_the_polling_up(self):
        plc, target = start_plc(self, "--quiet")
        names = "".join("%%MW%d\t%s_%d\n" % (2 * i, "n" * 100, i) for i in range(200))
        view = View(self, target, "-i", tag_file(self, names), "--interval", "50")
        request = ("GET /events?token=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                   % (view.token, view.port)).encode()
        stalled = socket.create_connection((view.host, view.port))
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(request)  # and never reads
        self.addCleanup(stalled.close)
        viewers, got = [], [0] * 50
        for i in range(50):
            s = socket.create_connection((view.host, view.port))
            s.sendall(request)
            viewers.append(s)
            self.addCleanup(s.close)

            def read(s=s, i=i):
                try:
                    while data := s.recv(65536):
                        got[i] += len(data)
                except OSError:  # closed when the test ends
                    return
            threading.Thread(target=read, daemon=True).start()
        # Every value changes again and again: each change must reach a viewer that reads.
        for value in range(1, 30):
            plc.stdin.write("".join("%%MW%d=%d\n" % (2 * i, value) for i in range(200)))
            plc.stdin.flush()
            self.assertTrue(eventually(lambda: json.loads(view.request("GET", "/state")[1])
                                       ["values"].get("%s/%s_199" % (view_device(target), "n" * 100),
                                                      {}).get("value") == value, 60), value)
        before = list(got)
        self.assertTrue(eventually(lambda: all(g > b for g, b in zip(got, before))))


def view_device(target):
    return target


class Page:
    """What every engine's tests do to the page."""

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def open(self, view):
        self.driver.get(view.address)
        self.assertTrue(eventually(lambda: self.driver.execute_script(
            "return document.body.dataset.ready === 'yes'")))

    def row(self, name):
        for tr in self.driver.find_elements(By.CSS_SELECTOR, "#tags tbody tr"):
            if tr.find_element(By.CSS_SELECTOR, "td.name").text == name:
                return tr
        raise AssertionError("no row " + name)

    def shows(self, name, value):
        return eventually(lambda: self.row(name).find_element(By.CSS_SELECTOR, "td.value").text
                          == value)

    def test_a_plant_bigger_than_the_first_screen_is_drawn_whole_with_its_values(self):
        _, target = start_plc(self, "--set", "%MW398=42", "--set", "%MW0=7")
        view = View(self, target, "-i",
                    tag_file(self, "".join("%%MW%d\tT%d\n" % (2 * i, i) for i in range(200))))
        self.open(view)
        self.assertTrue(eventually(lambda: self.driver.execute_script(
            "return document.body.dataset.whole === 'yes'")))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#tags tbody tr")), 200)
        # The values that came before a row was drawn are in it.
        self.assertTrue(self.shows("T199", "42"))
        self.assertTrue(self.shows("T0", "7"))

    def test_values_by_name_a_change_a_trend_writes_and_a_device_that_stops(self):
        plc, target = start_plc(self, "--set", "%MW0=5", "--set", "%MW2:s16=-3", "--set", "%IW0=9")
        tags = tag_file(self, "%MW0\tLevel\n%MW2:s16;unit=°C;min=-10;max=40\tTemp\n"
                              "%IW0\tInput\n" + "".join("%%MW%d\t%s\n" % (10 + 2 * i, n)
                                                        for i, n in enumerate(HOSTILE)))
        view = View(self, target, "-i", tags, "--interval", "100", "--allow-write")
        self.open(view)
        self.assertTrue(self.shows("Level", "5"))
        self.assertTrue(self.shows("Temp", "-3"))
        self.assertEqual(self.row("Temp").find_element(By.CSS_SELECTOR, "td.unit").text, "°C")
        # Hostile names are text: each shows as the server names it (a topic level: '/'
        # becomes '_'), no script of theirs ran and none is in the page.
        named = [t["name"] for t in json.loads(view.request("GET", "/catalogue")[1])
                 ["devices"][0]["tags"]]
        shown = [td.get_attribute("textContent")
                 for td in self.driver.find_elements(By.CSS_SELECTOR, "#tags td.name")]
        self.assertEqual(shown, named)
        self.assertTrue(any("<script>" in name for name in shown))
        self.assertIsNone(self.driver.execute_script("return window.owned"))
        self.assertEqual(self.driver.execute_script("return document.scripts.length"), 2)
        # A change on the device, and its trend.
        self.row("Level").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        plc.stdin.write("%MW0=6\n")
        plc.stdin.flush()
        self.assertTrue(self.shows("Level", "6"))
        self.assertTrue(eventually(lambda: self.driver.execute_script(
            "return window.viewChart ? window.viewChart.data[1].filter(v => v != null) : []")
            [-2:] == [5, 6]))
        # The wheel pans the trend back in time, and it stays there while values come.
        before = self.driver.execute_script("return viewChart.scales.x.min")
        self.driver.execute_script(
            "viewChart.over.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, bubbles: true,"
            " cancelable: true}))")
        panned = self.driver.execute_script("return viewChart.scales.x.min")
        self.assertLess(panned, before)
        plc.stdin.write("%MW0=7\n")
        plc.stdin.flush()
        self.assertTrue(self.shows("Level", "7"))
        self.assertTrue(eventually(lambda: self.driver.execute_script(
            "return viewChart.data[1].filter(v => v != null).slice(-1)[0]") == 7))
        self.assertEqual(self.driver.execute_script("return viewChart.scales.x.min"), panned)
        # A write, confirmed, reaches the device; one out of the tag's range is refused.
        self.write("Temp", "21")
        self.assertTrue(eventually(lambda: self.answer("Temp") == "written"))
        self.assertTrue(self.shows("Temp", "21"))
        read = subprocess.run([PLC2MODBUS, "read", target, "%MW2:s16"], capture_output=True,
                              text=True)
        self.assertEqual(read.stdout.split()[-1], "21")
        self.write("Temp", "99")
        self.assertTrue(eventually(lambda: self.answer("Temp").startswith("refused: ")))
        self.assertIn("40", self.answer("Temp"))
        self.assertEqual(self.row("Input").find_elements(By.CSS_SELECTOR, "td.write input"), [])
        # The device stops: its tags show as failed, not as their last values.
        plc.kill()
        plc.wait()
        self.assertTrue(self.shows("Level", "failed"))
        self.assertTrue(self.shows("Temp", "failed"))

    def write(self, name, value):
        field = self.row(name).find_element(By.CSS_SELECTOR, "td.write input")
        field.clear()
        field.send_keys(value)
        self.row(name).find_element(By.CSS_SELECTOR, "td.write button").click()
        self.assertTrue(eventually(self.alert_is_open))
        self.driver.switch_to.alert.accept()

    def alert_is_open(self):
        try:
            self.driver.switch_to.alert
            return True
        except Exception:
            return False

    def answer(self, name):
        return self.row(name).find_element(By.CSS_SELECTOR, "td.answer").text


class Chromium(Page, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = browsers.chromium("--window-size=1200,1000")


@browsers.needs_webkit
class WebKit(Page, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = browsers.webkit()


if __name__ == "__main__":
    PLC2MODBUS = live.PLC2MODBUS = sys.argv.pop(1)
    unittest.main()
