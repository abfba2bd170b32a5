"""How soon plc2modbus view's page is ready (its table of tags drawn) in headless Chromium,
against an empty page that carries the same uPlot, both served over loopback HTTP: the
median of RUNS loads each, from navigation start (performance.now()).

    view_page.py PLC2MODBUS UPLOT_DIR [TAGS] [RUNS]"""
import functools
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

program, uplot = sys.argv[1], sys.argv[2]
tags = int(sys.argv[3]) if len(sys.argv) > 3 else 200
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 20
folder = tempfile.mkdtemp()
with open(os.path.join(uplot, "uPlot.iife.min.js")) as f:
    script = f.read()
with open(os.path.join(uplot, "uPlot.min.css")) as f:
    style = f.read()
with open(os.path.join(folder, "empty.html"), "w") as f:
    f.write("<!DOCTYPE html><html><head><meta charset='utf-8'><style>%s</style></head><body>"
            "<script>%s</script><script>window.readyAt = performance.now();</script>"
            "</body></html>" % (style, script))
class Uncached(http.server.SimpleHTTPRequestHandler):
    """As the view serves its page: never from the browser's cache."""

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


handler = functools.partial(Uncached, directory=folder)
empty = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=empty.serve_forever, daemon=True).start()
with open(os.path.join(folder, "tags.txt"), "w") as f:
    f.write("".join("%%MW%d\tT%d\n" % (2 * i, i) for i in range(tags)))
plc = subprocess.Popen([program, "serve", "--quiet", "--listen", "127.0.0.1:0"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
target = plc.stderr.readline().split("listening on ", 1)[1].split()[0]
view = subprocess.Popen([program, "view", target, "-i", os.path.join(folder, "tags.txt")],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
address = view.stdout.readline().strip()
options = webdriver.ChromeOptions()
for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
             "--disable-background-networking"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def ready(url):
    times = []
    for _ in range(runs):
        # From a blank tab each time, as a viewer opens it: the page before, still drawing
        # a big plant or taking its updates, would hold up the next one's parsing.
        driver.get("about:blank")
        driver.get(url)
        while driver.execute_script("return window.readyAt") is None:
            pass
        times.append(driver.execute_script("return window.readyAt"))
        if os.environ.get("SHOW_TIMING"):
            print(driver.execute_script("const n = performance.getEntriesByType('navigation')[0];"
                                        " return [n.requestStart, n.responseStart, n.responseEnd,"
                                        " n.domInteractive, window.readyAt]"))
    return statistics.median(times)


try:
    ready(address)  # the browser warmed up once
    blank = ready("http://127.0.0.1:%d/empty.html" % empty.server_address[1])
    page = ready(address)
    print("empty page with uPlot: %.1f ms; view's page with %d tags: %.1f ms; ratio %.2f"
          % (blank, tags, page, page / blank))
finally:
    driver.quit()
    view.terminate()
    plc.kill()
    empty.shutdown()
