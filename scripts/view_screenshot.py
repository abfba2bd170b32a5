"""Renders plc2modbus view in headless Chromium to a PNG: a simulated press (serve) whose
speed and temperature change for a while, shown by name, with both in the trend.

    view_screenshot.py PLC2MODBUS PNG"""
import math
import os
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

program, png = sys.argv[1], sys.argv[2]
folder = tempfile.mkdtemp()
tags = os.path.join(folder, "press.tags")
with open(tags, "w") as f:
    f.write("%MW0:f32;unit=rpm;min=0;max=3000\tSpeed\n%MW4:s16;scale=0.1;unit=°C\tOilTemp\n"
            "%QX0.0\tRunning\n%IW0\tPartsMade\n%MW8:u16;max=100\tSetpoint\n")
plc = subprocess.Popen([program, "serve", "--listen", "127.0.0.1:0", "--set", "%QX0.0=1",
                        "--set", "%MW8=60"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
target = plc.stderr.readline().split("listening on ", 1)[1].split()[0]
view = subprocess.Popen([program, "view", target, "-i", tags, "--interval", "200",
                         "--allow-write"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        text=True)
address = view.stdout.readline().strip()
options = webdriver.ChromeOptions()
for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
             "--disable-background-networking", "--window-size=1100,760", "--hide-scrollbars"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.get(address)
    while driver.execute_script("return document.body.dataset.ready") != "yes":
        time.sleep(0.05)
    for name in ("Speed", "OilTemp"):
        for row in driver.find_elements(By.CSS_SELECTOR, "#tags tbody tr"):
            if row.find_element(By.CSS_SELECTOR, "td.name").text == name:
                row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    for step in range(60):
        speed = 1450 + 120 * math.sin(step / 6)
        plc.stdin.write("%%MW0:f32=%.1f\n%%MW4:s16=%d\n%%IW0=%d\n" % (
            speed, 400 + step * 2 + 10 * math.sin(step / 3), 1200 + step))
        plc.stdin.flush()
        time.sleep(0.2)
    time.sleep(0.8)
    driver.save_screenshot(png)
finally:
    driver.quit()
    view.terminate()
    plc.kill()
