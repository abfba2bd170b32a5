"""Figures of the page in headless Chromium: its size, the time from navigation to the
first conversion possible beside the floor (an emscripten single-file page with an empty
main, built here with the page's flags and loaded the same way, in the same run), and the
time to show a 10,000-line tag list.

    page_figures.py PAGE [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


HERE = os.path.dirname(os.path.abspath(__file__))


def build_floor(folder):
    floor = os.path.join(folder, "floor.html")
    # Debian's emscripten finds Debian's acorn only on NODE_PATH (scripts/web.sh does the same).
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs")
    # The page module's link options (web/CMakeLists.txt), in a single file as the page is.
    subprocess.run(["em++", "-Oz", "-flto", "-DNDEBUG", os.path.join(HERE, "floor.cpp"), "-o", floor,
                    "-sSINGLE_FILE=1", "-sMINIFY_HTML=0", "-sENVIRONMENT=web", "-sMODULARIZE=0",
                    "-sALLOW_MEMORY_GROWTH=1", "-sFILESYSTEM=0", "-sMALLOC=emmalloc",
                    "-sDYNAMIC_EXECUTION=0",
                    "--shell-file", os.path.join(HERE, "floor_shell.html")], check=True, env=env)
    return floor


def ready_after_navigation(driver, page):
    driver.get("about:blank")  # the last page's unloading is no part of this one's start
    driver.get("file://" + page)
    while driver.execute_script("return document.body.dataset.ready") != "true":
        time.sleep(0.005)
    return driver.execute_script("return window.plcReadyAt")


def main():
    page, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 10
    floor = build_floor(tempfile.mkdtemp())
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    ready, floors, tables, checks = [], [], [], []
    lines = "".join("%%MW%d\ttag %d\n" % (2 * i, i) for i in range(10000))
    try:
        for _ in range(runs):
            # Alternating, so that a slow moment of the machine hits both.
            floors.append(ready_after_navigation(driver, floor))
            ready.append(ready_after_navigation(driver, page))
            driver.execute_script("const t = document.getElementById('tag-list'); t.value = arguments[0];"
                                  "t.dispatchEvent(new Event('input'));", lines)
            while driver.execute_script("return document.querySelectorAll('#tag-table tbody tr').length") != 10000:
                time.sleep(0.01)
            tables.append(float(driver.execute_script(
                "return document.getElementById('tag-status').dataset.milliseconds")))
            while not driver.execute_script("return document.getElementById('tag-findings').dataset.milliseconds"):
                time.sleep(0.01)
            checks.append(float(driver.execute_script(
                "return document.getElementById('tag-findings').dataset.milliseconds")))
    finally:
        driver.quit()
    print("file size: %d bytes" % os.path.getsize(page))
    print("navigation to the first conversion possible: median %.1f ms (min %.1f, max %.1f) over %d loads"
          % (statistics.median(ready), min(ready), max(ready), runs))
    print("the floor, an empty emscripten page (%d bytes): median %.1f ms (min %.1f, max %.1f);"
          " the page takes %.2f times as long"
          % (os.path.getsize(floor), statistics.median(floors), min(floors), max(floors),
             statistics.median(ready) / statistics.median(floors)))
    print("10,000-line tag list converted and shown in the table: median %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(tables), min(tables), max(tables)))
    print("its findings and map, drawn after the table: median %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(checks), min(checks), max(checks)))


if __name__ == "__main__":
    main()
