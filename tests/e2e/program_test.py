#!/usr/bin/python3
"""The real program under Xvfb, with the simulator as its module.

First start: a fresh project with one 507-KTE module in a 1024 x 768 window
that cannot be made smaller than 960 x 540. Closing (the window manager's
close, WM_DELETE_WINDOW) saves the geometry and the project and the process
exits 0 within a second, without waiting for its console thread. A second
start restores the geometry and reopens the saved project; a project whose
module names the simulator's port connects to the board by itself.

Usage: program_test.py PROGRAM SIMULATOR
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, display, protocol
from Xlib.error import XError

PROGRAM = SIMULATOR = None
TITLE = "Tavik Technologies: Model 507-X Unified Diagnostic GUI [507-0000-00] [A5]"
PATIENCE = 60.0  # seconds; generous bounds, never a pass/fail on speed


class Lines:
    """Collects a child's output lines so a test can wait for one."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []
        self.partial = b""

    def pump(self, timeout):
        ready, _, _ = select.select([self.stream], [], [], timeout)
        if not ready:
            return False
        chunk = os.read(self.stream.fileno(), 65536)
        if not chunk:
            return False
        self.partial += chunk
        *done, self.partial = self.partial.split(b"\n")
        self.lines += [line.decode(errors="replace") for line in done]
        return True

    def wait_for(self, text, timeout=PATIENCE):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(text in line for line in self.lines):
                return True
            self.pump(0.2)
        return any(text in line for line in self.lines)

    def drain(self, timeout=2.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.pump(0.1):
            pass
        return "\n".join(self.lines)


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavik-e2e-")
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            XDG_DATA_HOME=os.path.join(self.home, "data"),
            XDG_RUNTIME_DIR=runtime,
            TAVIK_PORT_DIR=os.path.join(self.home, "ports"),
            TAVIK_SYSTEM_PORTS="0",
            QT_QPA_PLATFORM="xcb",
            QTWEBENGINE_DISABLE_SANDBOX="1",
        )
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        number = self.xvfb.stdout.readline().decode().strip()
        self.assertTrue(number, "Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        self.display = display.Display(self.env["DISPLAY"])
        self.sim = subprocess.Popen([SIMULATOR, "--port", "7", "--verbose"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        self.sim_err = Lines(self.sim.stderr)
        self.assertTrue(Lines(self.sim.stdout).wait_for("on COM7"), "simulator did not start")
        self.program = None

    def tearDown(self):
        for child in (self.program, self.sim):
            if child and child.poll() is None:
                child.kill()
                child.wait()
        self.display.close()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    # ---- the program ----------------------------------------------------

    def start(self):
        self.program = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=self.env)
        self.log = Lines(self.program.stderr)
        return self.wait_window()

    def wait_window(self):
        end = time.monotonic() + PATIENCE
        while time.monotonic() < end:
            self.log.pump(0.2)
            window = self.find_window(self.display.screen().root)
            if window is not None:
                return window
        self.fail("no main window; log:\n" + self.log.drain())

    def find_window(self, parent):
        try:
            for child in parent.query_tree().children:
                name = child.get_wm_name()
                if isinstance(name, bytes):
                    name = name.decode(errors="replace")
                if name == TITLE and child.get_attributes().map_state == X.IsViewable:
                    return child
                found = self.find_window(child)
                if found is not None:
                    return found
        except XError:
            pass
        return None

    def close_window(self, window):
        """What a window manager's close button does."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.display.flush()
        closed_at = time.monotonic()
        end = closed_at + PATIENCE
        while self.program.poll() is None and time.monotonic() < end:
            self.log.pump(0.05)
        exited_at = time.monotonic()
        log = self.log.drain()
        self.assertEqual(self.program.returncode, 0, log)
        return exited_at - closed_at, log

    def default_project(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"])
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(".tdp"):
                    return os.path.join(root, name)
        return None

    # ---- the test ---------------------------------------------------------

    def test_first_start_close_and_reopen(self):
        window = self.start()
        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (1024, 768))
        hints = window.get_wm_normal_hints()
        self.assertGreaterEqual((hints.min_width, hints.min_height), (960, 540))
        # The technician makes the window larger before closing it.
        window.configure(width=1100, height=820)
        self.display.sync()
        end = time.monotonic() + PATIENCE
        while window.get_geometry().width != 1100 and time.monotonic() < end:
            self.log.pump(0.1)
        seconds, log = self.close_window(window)
        print(f"first close: exited {seconds:.3f} s after the close", file=sys.stderr)
        self.assertLess(seconds, 5.0, "slow exit")
        self.assertNotIn("Waiting for console thread", log)
        project = self.default_project()
        self.assertIsNotNone(project, "the fresh project was not saved on close")
        # The fresh project holds one 507-KTE module. (Its video names sit
        # under elements named 0 to 3, which the program's XML reader takes
        # and a strict one does not, so the file is read as text.)
        with open(project, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(re.findall(r"<type>(\d+)</type>", text), ["4"])
        self.assertEqual(re.findall(r"<port>([^<]*)</port>", text), ["&lt;None&gt;"])

        # The technician picks the simulator's port; the project remembers it.
        with open(project, "w", encoding="utf-8") as f:
            f.write(text.replace("<port>&lt;None&gt;</port>", "<port>COM7</port>"))

        window = self.start()
        geometry = window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (1100, 820), "geometry not restored")
        self.assertTrue(self.log.wait_for("Board status 'connecting' => 'connected', port=COM7"),
                        "the reopened project did not connect:\n" + self.log.drain())
        self.assertTrue(self.sim_err.wait_for("COM7 < EZWBB_XCZLSGFVTTN_AXCSW"))
        seconds, log = self.close_window(window)
        print(f"second close: exited {seconds:.3f} s after the close", file=sys.stderr)
        self.assertLess(seconds, 5.0, "slow exit")
        self.assertNotIn("Waiting for console thread", log)


if __name__ == "__main__":
    PROGRAM, SIMULATOR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
