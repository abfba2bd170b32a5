"""The browsers the pages are tested in, driven through WebDriver: a headless Chromium, and
WebKitGTK's MiniBrowser under the X display a test is given."""
import os
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

WEBKIT_BROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

# For a class of tests that need WebKitGTK.
needs_webkit = unittest.skipUnless(os.environ.get("DISPLAY") and os.path.exists(WEBKIT_BROWSER),
                                   "WebKitGTK needs an X display and its MiniBrowser")


def chromium(*flags, options=None):
    """Headless Chromium with the flags every test wants, and these."""
    options = options or webdriver.ChromeOptions()
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update", *flags):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def webkit():
    options = webdriver.WebKitGTKOptions()
    options.binary_location = WEBKIT_BROWSER
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
