"""Renders the page in headless Chromium, after a conversion and with a tag list, to a PNG;
with SVG instead of PAGE, the map that plc2modbus check --svg drew.

    web_screenshot.py PAGE PNG TAG_LIST
    web_screenshot.py MAP.svg PNG"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

options = webdriver.ChromeOptions()
for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--disable-component-update",
             "--window-size=820,1700" if not sys.argv[1].endswith(".svg") else "--window-size=1080,440", "--hide-scrollbars"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.get("file://" + os.path.abspath(sys.argv[1]))
    if sys.argv[1].endswith(".svg"):
        driver.save_screenshot(sys.argv[2])
        sys.exit(0)
    with open(sys.argv[3], encoding="utf-8") as f:
        tag_list = f.read()
    while driver.execute_script("return document.body.dataset.ready") != "true":
        time.sleep(0.01)
    driver.execute_script("""
        const set = (id, value) => { const e = document.getElementById(id); e.value = value;
                                     e.dispatchEvent(new Event('input')); };
        set('Text1', '%QW0');
        set('tag-list', arguments[0]);
        set('reverse-item', '402050');""", tag_list)
    driver.find_element(By.ID, "Command1").click()
    time.sleep(0.5)
    driver.save_screenshot(sys.argv[2])
finally:
    driver.quit()
