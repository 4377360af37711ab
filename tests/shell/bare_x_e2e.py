#!/usr/bin/env python3
"""The player's window on an X server without a window manager (the xinit kiosk), on either engine.

    bare_x_e2e.py <test-player-executable> <engine>

Nobody carries out a full-screen request there: the shell places its window (or the browser's)
over the first monitor itself. The X server is an Xephyr of the test's own, nested in the virtual
display the test runs in, since Xephyr changes its screen size on `xrandr -s` as a real monitor's
mode change does (Xvfb's cannot). Checked in order: the window covers the first monitor; it covers
it again once the screen's size has changed; a window manager started afterwards takes the window
over and keeps it full-screen; a stop request still ends the shell normally.
"""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from chromium_stand_in import QUIET, write_chromium  # noqa: E402
from waiting import wait_until  # noqa: E402

EXE = pathlib.Path(sys.argv.pop(1)).resolve()
ENGINE = sys.argv.pop(1)
GUARD = 120  # seconds; ends a hung run, never a measure of speed
FIRST, SECOND = (1280, 720), (1024, 768)  # the second is one of Xephyr's own modes


def busy_bound(seconds):
    """A bound for an idle machine, stretched by the load on this shared one."""
    busy = os.getloadavg()[0] / (os.cpu_count() or 1)
    return seconds * max(1.0, busy)


def family(pid):
    """`pid` and every process below it."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        for task in pathlib.Path(f"/proc/{current}/task").glob("*"):
            try:
                todo += [int(c) for c in (task / "children").read_text().split()]
            except OSError:
                pass
    return found


def closed_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class BareX(unittest.TestCase):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-bare-x-"))
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        self.env["DISPLAY"] = self.start_display()
        tools = self.home / "tools"
        tools.mkdir()
        # Every host name unresolvable: the page never loads, which changes nothing here.
        write_chromium(tools, ["--host-resolver-rules=MAP * ~NOTFOUND", *QUIET])
        self.env.update({
            "GDK_BACKEND": "x11",
            "HOME": str(self.home),
            "PATH": f"{tools}{os.pathsep}{self.env.get('PATH', '')}",
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_STATE_HOME": str(self.home / "state"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "GLOWMERE_TEST_PROXY": f"http://127.0.0.1:{closed_loopback_port()}",
            # GTK and WebKit keep allocations for the process's life.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])),
        })
        self.log = open(self.home / "output.log", "w+")
        self.addCleanup(self.log.close)

    def start_display(self):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(["Xephyr", "-displayfd", str(write_end), "-screen", "x".join(map(str, FIRST)),
                                   "-resizeable", "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        self.addCleanup(lambda: (server.poll() is None) and (server.kill(), server.wait()))
        if not number:
            self.fail("Xephyr did not start")
        return f":{number}"

    def x(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30).stdout

    def output(self):
        self.log.flush()
        return (self.home / "output.log").read_text()

    def wait(self, probe, what, guard=GUARD):
        return wait_until(probe, what, guard, fail=self.fail, detail=self.output)

    def window(self):
        """The shell's (or its browser's) visible top-level window."""
        for pid in family(self.shell.pid):
            found = self.x("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
            if found:
                return found[0]
        return None

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        fields = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            name, _, value = line.strip().partition(":")
            fields[name] = value.strip()
        try:
            return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                    int(fields["Width"]), int(fields["Height"]))
        except (KeyError, ValueError):
            return None

    def expect_cover(self, size, what):
        seen = []

        def covered():
            window = self.window()
            seen.append(window and self.geometry(window))
            return seen[-1] == (0, 0, *size)

        deadline = time.monotonic() + busy_bound(15)
        while not covered():
            if time.monotonic() > deadline:
                self.fail(f"{what}: the window is at {seen[-1]} (x, y, width, height), not at (0, 0, "
                          f"{size[0]}, {size[1]})\n{self.output()}")
            time.sleep(0.2)

    def test_cover(self):
        self.assertNotIn("window id", self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                         "a window manager runs on the test's server")
        self.shell = subprocess.Popen([str(EXE), "--no-watchdog", f"--engine={ENGINE}"], env=self.env,
                                      stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                      start_new_session=True)
        self.addCleanup(lambda: (self.shell.poll() is None) and (os.killpg(self.shell.pid, signal.SIGKILL),
                                                                  self.shell.wait()))
        self.wait(self.window, "a window of the shell")
        self.expect_cover(FIRST, "at the start")

        self.x("xrandr", "-s", "x".join(map(str, SECOND)))
        self.assertIn(f"current {SECOND[0]} x {SECOND[1]}", self.x("xrandr"), "the screen's size did not change")
        self.expect_cover(SECOND, "after the screen's size changed")

        # A window manager that comes later manages the window as full-screen.
        manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (manager.poll() is None) and (manager.kill(), manager.wait()))
        self.wait(lambda: "_NET_WM_STATE_FULLSCREEN" in self.x("xprop", "-id", self.window() or "0", "_NET_WM_STATE"),
                  "the window full-screen under the window manager")
        self.expect_cover(SECOND, "under the window manager")

        os.kill(self.shell.pid, signal.SIGTERM)
        self.assertEqual(self.shell.wait(GUARD), 0, self.output())


if __name__ == "__main__":
    suite = unittest.TestSuite([BareX("test_cover")])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
