#!/usr/bin/python3
"""Drives the window as a screen reader would, over AT-SPI.

Run inside an X server and a D-Bus session (scripts/with-xvfb.sh and dbus-run-session):
starts the program, finds its window on the accessibility bus, reads every text and
label, types an address, presses the button and reads the result.
"""
import os
import subprocess
import sys
import time

import pyatspi

PROGRAM = sys.argv[1]
APP_NAME = os.path.basename(PROGRAM)


def wait_for(what, probe, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    sys.exit(f"FAIL: timed out waiting for {what}")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP_NAME:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def check(condition, message):
    if not condition:
        sys.exit(f"FAIL: {message}")
    print(f"ok: {message}")


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([PROGRAM], env=env)
    try:
        def started_app():
            if program.poll() is not None:
                sys.exit(f"FAIL: the program ended with status {program.returncode} before it showed its window")
            return find_app()

        app = wait_for("the program on the accessibility bus", started_app)
        frame = wait_for("the window", lambda: next(iter(app), None))
        check(frame.name == "PLC与Modbus地址映射", f"window caption {frame.name!r}")

        nodes = wait_for("the controls", lambda: [n for n in [list(descendants(frame))] if len(n) >= 8])[0]

        def label_reads(text):
            return any(n.name == text for n in nodes if n.getRole() == pyatspi.ROLE_LABEL)

        for text in ("先输入PLC地址，然后点击计算！", "请输入正确的PLC地址...", "Modbus Function"):
            check(label_reads(text), f"label {text!r} is readable")
        fields = {n.name: n for n in nodes if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)}
        check(set(fields) >= {"Norvask PLC 地址", "Modbus 地址"}, f"fields named after their groups {sorted(fields)}")
        address, result = fields["Norvask PLC 地址"], fields["Modbus 地址"]

        def text_of(node):
            t = node.queryText()
            return t.getText(0, t.characterCount)

        check(text_of(address) == "%IW0", "address field reads %IW0")
        check(text_of(result) == "点击[计算]按钮...", "result field reads its prompt")

        editable = address.queryEditableText()
        editable.setTextContents("%QX1.7")
        wait_for("the typed address", lambda: text_of(address) == "%QX1.7")
        wait_for("the area hint", lambda: label_reads("PLC Output Variable"))
        print("ok: typing an address updates the hint")

        button = next(n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        check(button.name == "计算", "button is named 计算")
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        wait_for("the result", lambda: text_of(result) == "2064")
        print("ok: pressing 计算 shows 2064")
        check(label_reads("01: COIL STATUS"), "function label reads 01: COIL STATUS")
    finally:
        program.terminate()
        program.wait(timeout=10)


if __name__ == "__main__":
    main()
