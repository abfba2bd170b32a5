"""Figures of the page in headless Chromium: its size, the time from navigation to the
first conversion possible, and the time to show a 10,000-line tag list.

    page_figures.py PAGE [RUNS]
"""
import os
import statistics
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def main():
    page, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 10
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    ready, tables, checks = [], [], []
    lines = "".join("%%MW%d\ttag %d\n" % (2 * i, i) for i in range(10000))
    try:
        for _ in range(runs):
            driver.get("file://" + page)
            while driver.execute_script("return document.body.dataset.ready") != "true":
                time.sleep(0.005)
            ready.append(driver.execute_script("return window.plcReadyAt"))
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
    print("10,000-line tag list converted and shown in the table: median %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(tables), min(tables), max(tables)))
    print("its findings and map, drawn after the table: median %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(checks), min(checks), max(checks)))


if __name__ == "__main__":
    main()
