"""The README's console blocks, run as they stand, in order, in a folder with the files they
name: each command that the README shows an output for writes exactly that (standard output,
then standard error); every command ends with status 0 or 1 (a finding). The simulated PLC the README starts
in another terminal runs here on a free port, every command that names it reaches it, and the
servers are held to what they did: serve answered, the bridge published what it read.

    readme_console_test.py PLC2MODBUS README FIXTURES
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import live_test as live
from live_test import free_port

README = FIXTURES = None


def console_blocks(text):
    """Every (command, shown lines) of the README's console blocks, in order."""
    commands = []
    for block in re.findall(r"```console\n(.*?)```", text, re.S):
        for line in block.splitlines():
            if line.startswith("$ "):
                commands.append((line[2:], []))
            elif commands:
                commands[-1][1].append(line)
    return commands


class ReadmeConsole(unittest.TestCase):
    def test_every_command_writes_what_the_readme_shows(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        for name in os.listdir(FIXTURES):
            shutil.copy(os.path.join(FIXTURES, name), work)
        port = str(free_port())
        with open(os.path.join(work, "hall.toml")) as f:
            hall = f.read().replace("127.0.0.1:1502", "127.0.0.1:" + port)
        with open(os.path.join(work, "hall.toml"), "w") as f:
            f.write(hall)
        with open(README) as f:
            commands = console_blocks(f.read())
        self.assertTrue(commands)
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(live.PLC2MODBUS)) + ":" +
                   os.environ["PATH"])
        for command, shown in commands:
            line = command.replace("127.0.0.1:1502", "127.0.0.1:" + port)
            with self.subTest(command=command):
                if line.startswith("plc2modbus serve"):
                    self.start_serve(line, work, env)
                elif line.startswith("plc2modbus bridge"):
                    self.held_bridge(line, work, env)
                else:
                    run = subprocess.run(["bash", "-c", line], cwd=work, env=env, text=True,
                                         capture_output=True, timeout=60)
                    # 1 is a finding or a row that failed, as import's refused Wide is.
                    self.assertIn(run.returncode, (0, 1), run.stderr)
                    if shown:
                        self.assertEqual((run.stdout + run.stderr).splitlines(), shown)

    def start_serve(self, line, work, env):
        serve = subprocess.Popen(["bash", "-c", "exec " + line], cwd=work, env=env, text=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        self.addCleanup(lambda: (serve.kill(), serve.wait(), serve.stdin.close(),
                                 serve.stderr.close()))
        self.assertIn("listening on", serve.stderr.readline())

    def held_bridge(self, line, work, env):
        bridge = subprocess.Popen(["bash", "-c", "exec " + line], cwd=work, env=env, text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: bridge.poll() is None and (bridge.kill(), bridge.wait()))
        rows = [bridge.stdout.readline().rstrip("\n").split("\t")[1:] for _ in range(2)]
        bridge.send_signal(signal.SIGINT)
        self.assertEqual(bridge.wait(timeout=10), 0, bridge.stderr.read())
        bridge.stdout.close()
        bridge.stderr.close()
        # The device online, and its first value as serve holds it.
        self.assertIn(["pump", "status", "", "online"], rows)
        self.assertIn(["pump", "Start", "%IX0.0:bool", "1"], rows)


if __name__ == "__main__":
    live.PLC2MODBUS, README, FIXTURES = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
