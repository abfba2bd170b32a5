"""Renders the page in headless Chromium, after a conversion and with a short tag list,
to a PNG: web_screenshot.py PAGE PNG"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

options = webdriver.ChromeOptions()
for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--disable-component-update",
             "--window-size=820,1060", "--hide-scrollbars"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.get("file://" + os.path.abspath(sys.argv[1]))
    while driver.execute_script("return document.body.dataset.ready") != "true":
        time.sleep(0.01)
    driver.execute_script("""
        const set = (id, value) => { const e = document.getElementById(id); e.value = value;
                                     e.dispatchEvent(new Event('input')); };
        set('Text1', '%QW0');
        set('tag-list', '# plant A\\n%IW0\\tAI_00 analog in 0\\n%QX1.7\\tMOTOR_ON\\n%MW10\\tSETPOINT\\n%MW1\\thalf\\n');
        set('reverse-item', '402050');""")
    driver.find_element(By.ID, "Command1").click()
    time.sleep(0.5)
    driver.save_screenshot(sys.argv[2])
finally:
    driver.quit()
