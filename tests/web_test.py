"""The page in a real Chromium, headless, opened from file://: the window's behaviour, the
tag list against plc2modbus's own output, the CSV download, the reverse lookup, no
console error and no request beyond the page itself. Then in a second engine, WebKitGTK
(Safari's family, under the X display the test is given): it converts, hints, blinks and
fills the tag table there too; and Firefox's first paint, looked at pixel by pixel.

    web_test.py PAGE PLC2MODBUS
"""
import functools
import http.server
import json
import os
import threading
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browsers

PAGE = PLC2MODBUS = None

# Twips / 15, relative to the container, as the window has them.
GEOMETRY = {
    "Label2": ("Form1", 8, 16, 209, 17), "Frame2": ("Form1", 24, 48, 169, 105),
    "Label3": ("Frame2", 16, 24, 137, 17), "Text1": ("Frame2", 16, 56, 137, 26),
    "Command1": ("Form1", 64, 160, 97, 25), "Frame1": ("Form1", 24, 192, 169, 105),
    "Label1": ("Frame1", 16, 24, 137, 17), "Text2": ("Frame1", 16, 56, 137, 26),
}

# A tag list as engineers keep one: a byte order mark, CRLF, a comment, names after a tab,
# and lines that do not convert.
TAG_LIST = ("\ufeff# plant A\r\n%IW0\tAI_00\tanalog in 0\r\n%QX1.7\tMOTOR_ON\r\n%MW1\r\n\r\n"
            "%qw28670\r\nABC\r\n%IX12\r\n%mx6143.7\tlast\r\n%IW-4\r\n%MW100:REAL\tspeed\r\n")


def browser(downloads):
    options = webdriver.ChromeOptions()
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    return browsers.chromium("--window-size=1000,1200", options=options)


def cli(*args, stdin=b""):
    return subprocess.run([PLC2MODBUS, *args], input=stdin, capture_output=True).stdout


class Driven:
    """What every engine's tests do to the page: open it, and its scripts, elements, texts
    and pastes. A class sets its engine's driver up in setUpClass."""

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def setUp(self):
        self.driver.get("file://" + os.path.abspath(PAGE))
        self.wait_ready()

    def convert_each(self, cases):
        text1 = self.el("Text1")
        for address, caption, number in cases:
            text1.clear()
            text1.send_keys(address)
            self.el("Command1").click()
            self.assertEqual((self.text("Label1"), self.text("Text2")), (caption, number), address)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, id):
        return self.driver.find_element(By.ID, id)

    def text(self, id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return ['INPUT', 'TEXTAREA'].includes(e.tagName) ? e.value : e.textContent;",
                       id)

    def wait_ready(self):
        deadline = time.monotonic() + 30
        while self.js("return document.body.dataset.ready") != "true":
            self.assertLess(time.monotonic(), deadline, "the page did not get ready")
            time.sleep(0.02)

    def table_rows(self):
        """The tag table's rows once it has any, as lists of cell texts."""
        rows, deadline = None, time.monotonic() + 10
        while time.monotonic() < deadline:
            rows = self.js("return Array.from(document.querySelectorAll('#tag-table tbody tr'),"
                           " r => Array.from(r.cells, c => c.textContent));")
            if rows:
                break
            time.sleep(0.05)
        return rows

    def set_value(self, id, value):
        """As a paste does: the whole text at once, then the input event."""
        self.js("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                "e.dispatchEvent(new Event('input'));", id, value)



def expected_rows(tag_list):
    """The tag table plc2modbus's rows make: its columns, the type and registers of an item
    that names one, the line's name beside its address, its comment last."""
    lines = [(line.split("\t") + ["", ""])[:3] for line in tag_list.lstrip("\ufeff").splitlines()
             if line.strip() and not line.startswith("#")]
    return [fields[:1] + [name] + (fields[1:7] if ":" in item else fields[1:5] + ["", ""]) +
            [comment]
            for (item, name, comment), fields in
            zip(lines, (line.split("\t") for line in
                        cli(stdin=tag_list.encode()).decode().splitlines()))]


CONVERSIONS = [("%IW0", "04: INPUT REGISTER", "1"), ("%QX1.7", "01: COIL STATUS", "2064"),
               ("%mw1", "03: HOLDING REGISTER", "16385.5"), ("%IX10.3", "02: INPUT STATUS", "84"),
               ("ABC", "02: INPUT STATUS", "PLC地址不正确！"),  # the caption stays
               ("%QW", "03: HOLDING REGISTER", "PLC地址不正确！")]


class Page(Driven, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.mkdtemp()
        cls.driver = browser(cls.downloads)

    def tearDown(self):
        # Both logs are read before either is judged, so the next test starts with none.
        console, performance = self.driver.get_log("browser"), self.driver.get_log("performance")
        errors = [e for e in console if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        for entry in performance:
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                url = message["params"]["request"]["url"]
                allowed = ("file://", "data:", "blob:")
                if getattr(self, "served", None):
                    allowed += ("http://127.0.0.1:%d/" % self.served,)
                self.assertTrue(url.startswith(allowed), url)

    def test_start_state(self):
        self.assertEqual(self.driver.title, "PLC与Modbus地址映射")
        for id, text in (("Text1", "%IW0"), ("Text2", "点击[计算]按钮..."),
                         ("Label1", "Modbus Function"), ("Label3", "请输入正确的PLC地址..."),
                         ("Label2", "先输入PLC地址，然后点击计算！"), ("Command1", "计算")):
            self.assertEqual(self.text(id), text)
        self.assertEqual(self.js("return document.activeElement.id"), "Command1")
        form = self.el("Form1").rect
        self.assertEqual((form["width"] - 2, form["height"] - 2), (216, 308))  # inside its border
        for id, (container, left, top, width, height) in GEOMETRY.items():
            box = self.js("const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                          "const c = document.getElementById(arguments[1]);"
                          "const o = c.getBoundingClientRect();"
                          "const edge = c.id === 'Form1' ? c.clientLeft : 0;"
                          "return [r.left - o.left - edge, r.top - o.top - edge, r.width, r.height];",
                          id, container)
            self.assertEqual([round(v) for v in box], [left, top, width, height], id)
        colours = {id: self.js("const s = getComputedStyle(document.getElementById(arguments[0]));"
                               "return [s.color, s.backgroundColor];", id)
                   for id in ("Label2", "Label3", "Label1", "Text1", "Text2", "Command1")}
        self.assertEqual(colours["Label2"][0], "rgb(0, 0, 255)")
        self.assertEqual(colours["Label3"][1], "rgb(128, 255, 255)")
        self.assertEqual(colours["Label1"][1], "rgb(128, 255, 255)")
        self.assertEqual(colours["Text1"][0], "rgb(0, 0, 255)")
        self.assertEqual(colours["Text2"][0], "rgb(255, 0, 0)")
        self.assertEqual(colours["Command1"][1], "rgb(255, 192, 192)")
        self.assertTrue(self.js("return getComputedStyle(document.getElementById('Label2'))"
                                ".fontFamily").startswith('宋体'))
        # Each field is named after its group.
        for field, group in (("Text1", "Frame2"), ("Text2", "Frame1")):
            self.assertEqual(self.js("const f = document.getElementById(arguments[0]);"
                                     "return document.getElementById(f.getAttribute('aria-labelledby'))"
                                     ".textContent;", field),
                             self.js("return document.querySelector('#' + arguments[0] + ' > legend')"
                                     ".textContent;", group))

    def test_conversions_typed_and_pressed(self):
        self.convert_each(CONVERSIONS)

    def test_hint_from_the_fourth_character(self):
        text1 = self.el("Text1")
        text1.clear()
        for key, hint in (("%", "请输入正确的PLC地址..."), ("Q", "请输入正确的PLC地址..."),
                          ("W", "请输入正确的PLC地址..."), ("1", "PLC Output Variable")):
            text1.send_keys(key)
            self.assertEqual(self.text("Label3"), hint)
        text1.send_keys(Keys.BACKSPACE)
        self.assertEqual(self.text("Label3"), "PLC Output Variable")
        self.set_value("Text1", "%mx0.1")
        self.assertEqual(self.text("Label3"), "PLC Memory Variable")
        self.set_value("Text1", "abcd")
        self.assertEqual(self.text("Label3"), "PLC Memory Variable")

    def test_blink_period(self):
        # Virtual time: the page's timers run only as far as the test lets the clock go.
        self.driver.execute_cdp_cmd("Emulation.setVirtualTimePolicy", {"policy": "pause"})
        hidden = lambda: self.js("return document.getElementById('Label2').classList.contains('hidden')")
        seen = []
        for _ in range(8):
            self.driver.execute_cdp_cmd("Emulation.setVirtualTimePolicy",
                                        {"policy": "advance", "budget": 400})
            time.sleep(0.2)
            seen.append(hidden())
        self.driver.execute_cdp_cmd("Emulation.setVirtualTimePolicy", {"policy": "advance"})
        # 800 ms visible, 800 ms hidden, in steps of 400 ms, whatever phase it started in.
        changes = [i for i in range(1, len(seen)) if seen[i] != seen[i - 1]]
        self.assertGreaterEqual(len(changes), 3, seen)
        self.assertTrue(all(b - a == 2 for a, b in zip(changes, changes[1:])), seen)

    def test_keyboard(self):
        order = [self.js("return document.activeElement.id")]
        for _ in range(2):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            order.append(self.js("return document.activeElement.id"))
        self.assertEqual(order, ["Command1", "Text2", "Text1"])
        self.set_value("Text1", "%QX1.7")
        for key in (Keys.ENTER, Keys.SPACE):
            self.el("Text2").clear()
            self.el("Command1").send_keys(key)
            self.assertEqual(self.text("Text2"), "2064")
        # Enter in the address field presses 计算 too; the focus stays there.
        text1 = self.el("Text1")
        text1.clear()
        text1.send_keys("%QW0", Keys.ENTER)
        self.assertEqual(self.text("Text2"), "2049")
        self.assertEqual(self.js("return document.activeElement.id"), "Text1")

    def test_a_pasted_line_keeps_its_first_line(self):
        self.js("const t = document.getElementById('Text1'); t.value = ''; t.focus();"
                "const data = new DataTransfer(); data.setData('text/plain', '%QW0\\r\\n%IW2\\r\\n');"
                "t.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true,"
                " cancelable: true}));")
        self.assertEqual(self.text("Text1"), "%QW0")
        self.el("Command1").click()
        self.assertEqual(self.text("Text2"), "2049")

    def test_tag_list_equals_the_command_line(self):
        self.set_value("tag-list", TAG_LIST)
        self.assertEqual(self.table_rows(), expected_rows(TAG_LIST))

        self.el("download-csv").click()
        path = os.path.join(self.downloads, "tags.csv")
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), cli("--format", "csv", stdin=TAG_LIST.encode()))
        os.remove(path)

    def test_findings_equal_the_command_lines(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                               "check_tags.txt"), "rb") as f:
            fixture = f.read()
        self.set_value("tag-list", fixture.decode())
        deadline = time.monotonic() + 5
        while not self.js("return document.querySelectorAll('#tag-findings li').length"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        shown = self.js("return Array.from(document.querySelectorAll('#tag-findings li'),"
                        " li => li.textContent);")
        expected = []
        for row in cli("check", stdin=fixture).decode().splitlines():
            line, address, name, finding, detail = row.split("\t")
            expected.append("line %s, %s%s: %s — %s" % (line, address, " (%s)" % name if name else "",
                                                         finding, detail))
        self.assertEqual(shown, expected)
        # The map drawn in the page: one mark per tag, and the legend.
        self.assertEqual(self.js("return document.querySelectorAll('#tag-map g.tag').length"),
                         sum(1 for l in fixture.decode().splitlines() if l and not l.startswith("#")))
        self.assertTrue(self.js("return !!document.querySelector('#tag-map g.legend')"))

    def test_served_as_well_as_from_a_file(self):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                    directory=os.path.dirname(os.path.abspath(PAGE)))
        handler.log_message = lambda *args: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.served = server.server_port
        try:
            self.driver.get("http://127.0.0.1:%d/%s" % (server.server_port, os.path.basename(PAGE)))
            deadline = time.monotonic() + 10
            while self.js("return document.body.dataset.ready") != "true":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            self.el("Command1").click()
            self.assertEqual(self.text("Text2"), "1")
        finally:
            server.shutdown()
            server.server_close()

    def test_ten_thousand_lines(self):
        lines = "".join("%%MW%d\ttag %d\n" % (2 * i, i) for i in range(10000))
        self.set_value("tag-list", lines)
        deadline = time.monotonic() + 10
        while self.js("return document.querySelectorAll('#tag-table tbody tr').length") != 10000:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertEqual(self.js("return Array.from(document.querySelector("
                                 "'#tag-table tbody tr:last-child').cells, c => c.textContent)"
                                 ".slice(0, 4)"), ["%MW19998", "tag 9999", "03: HOLDING REGISTER",
                                                   "26384"])

    def test_reverse_lookup(self):
        for item, shown in (("03:2049", "%QW0"), ("402050", "%QW2"), (" 01 : 16385 ", "%MX0.0"),
                            ("03:100", "Modbus地址不正确！"), ("%QW0", "Modbus地址不正确！")):
            self.set_value("reverse-item", item)
            self.assertTrue(self.text("reverse-result").startswith(shown), item)


@browsers.needs_webkit
class WebKitPage(Driven, unittest.TestCase):
    """The same page in WebKitGTK, driven through WebKitWebDriver."""

    @classmethod
    def setUpClass(cls):
        cls.driver = browsers.webkit()

    def test_converts_hints_and_fills_the_table(self):
        self.convert_each(CONVERSIONS)
        text1 = self.el("Text1")
        text1.clear()
        text1.send_keys("%QW1")
        self.assertEqual(self.text("Label3"), "PLC Output Variable")
        self.set_value("tag-list", TAG_LIST)
        self.assertEqual(self.table_rows(), expected_rows(TAG_LIST))

    def test_the_prompt_blinks(self):
        hidden = lambda: self.js("return document.getElementById('Label2').classList"
                                 ".contains('hidden')")
        seen, deadline = set(), time.monotonic() + 10
        while len(seen) < 2 and time.monotonic() < deadline:
            seen.add(hidden())
            time.sleep(0.1)
        self.assertEqual(seen, {True, False})


class FirefoxFirstPaint(unittest.TestCase):
    @unittest.skipUnless(os.path.exists("/usr/bin/firefox-esr"), "no Firefox ESR")
    def test_the_window_is_painted(self):
        from PIL import Image
        work = tempfile.mkdtemp()
        shot = os.path.join(work, "page.png")
        subprocess.run(["/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", work,
                        "--window-size=1000,800", "--screenshot", shot,
                        "file://" + os.path.abspath(PAGE)],
                       capture_output=True, timeout=120, check=True)
        image = Image.open(shot).convert("RGB")
        self.assertEqual(image.size, (1000, 800))
        # The form's colours where the window has them: the cyan of the hint and the
        # function, the pink of 计算, the blue of the prompt, inside the form's 216 by 308.
        form = image.crop((0, 0, 500, 400))
        colours = form.getcolors(500 * 400)
        count = lambda rgb: sum(n for n, c in colours if c == rgb)
        self.assertGreater(count((128, 255, 255)), 2 * 137 * 12)  # Label3 and Label1
        self.assertGreater(count((255, 192, 192)), 90 * 20)       # Command1
        blue = sum(n for n, (r, g, b) in colours if b > 200 and r < 120 and g < 120)
        self.assertGreater(blue, 100)                             # the prompt and %IW0


if __name__ == "__main__":
    PAGE, PLC2MODBUS = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
