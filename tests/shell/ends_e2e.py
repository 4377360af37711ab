#!/usr/bin/env python3
"""How the real shell and its real supervisor end, in a virtual display of the test's own.

    ends_e2e.py <test-player-executable> <case>

The player starts as at login (no "--no-watchdog"), so it launches the real `watchdog` from its
own folder. Its traffic goes to a loopback port where nothing listens: the page never loads, which
changes nothing here. Each case does one thing to the running player and checks what is left:

    stop_sigterm, stop_sigint, stop_sighup  a request to stop: exit code 0, one line naming the
                                            signal, the supervisor stops, no helper left
    display_gone                            the X server ends: exit code 0, "the display closed;
                                            ending", the supervisor stops, no helper left
    crash_sigkill, crash_sigsegv            still a crash: the supervisor restarts the shell, and
                                            that instance ends normally on SIGTERM

with the chromium engine (Debian's chromium behind a stand-in first on PATH, tests/support):

    ChromiumEnds.test_display_gone          the X server ends: as display_gone, with the browser
                                            in place of WebKit's processes
    ChromiumEnds.test_root_refused          (as root) a browser that keeps its sandbox refuses to
                                            run: exit code 101, one line saying why and what to do,
                                            no browser left
    ChromiumEnds.test_browser_stops_reading a browser that closes its command pipe and runs on:
                                            exit code 101 (not SIGPIPE) once the grace for its end
                                            has passed, one line saying why, no browser left

and, with the shell as a native Wayland client of a headless sway (tests/support/wayland_session.py):

    WaylandEnds.test_compositor_gone        the compositor ends: exit code 0, "the display closed;
                                            ending" (not GDK's exit with code 1), the supervisor
                                            stops, no helper left

Every case also checks that the supervisor's log (in the test's own state folder) shows no restart
attempt where none is due.
"""
import os
import pathlib
import resource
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
from process_tree import alive, children, named, traced  # noqa: E402
from wayland_session import WaylandSession, runnable  # noqa: E402

EXE = pathlib.Path(sys.argv.pop(1)).resolve()
GUARD = 120  # seconds; ends a hung run, never a measure of speed


# The browser's side of the DevTools pipe (commands in on descriptor 3, answers and events out on
# 4, each message ended by a NUL), as far as the case below needs it: every command answered
# until the shell has set up its watch on targets; then the command pipe closed and a page
# announced, which the shell must set up with commands that now find no reader.
STOPS_READING = f"""#!{sys.executable}
import json, os, time
def say(message):
    os.write(4, json.dumps(message).encode() + b"\\0")
received = b""
watching = False
while not watching:
    received += os.read(3, 65536)
    *commands, received = received.split(b"\\0")
    for command in map(json.loads, commands):
        say({{"id": command["id"], "result": {{}}}})
        watching = watching or (command["method"] == "Target.setAutoAttach" and "sessionId" not in command)
os.close(3)
say({{"method": "Target.attachedToTarget",
     "params": {{"sessionId": "S1", "targetInfo": {{"targetId": "T1", "type": "page"}},
                "waitingForDebugger": True}}}})
time.sleep(60)
"""


def busy_bound(seconds):
    """A bound for an idle machine, stretched by the load on this shared one."""
    busy = os.getloadavg()[0] / (os.cpu_count() or 1)
    return seconds * max(1.0, busy)


def helpers(pid):
    """WebKit's processes started by the shell (web content, network)."""
    return named(children(pid), "WebKit")


def browsers(pid):
    """The chromium started by the shell (its own helpers are its children)."""
    return named(children(pid), "chromium")


def browsers_using(folder):
    """Browser processes whose profile is below `folder`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and f"--user-data-dir={folder}".encode() in (entry / "cmdline").read_bytes():
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def supervisors_of(shell_pid):
    """The `watchdog` processes watching `shell_pid`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if len(argv) >= 3 and argv[0].endswith(b"/watchdog") and argv[2] == str(shell_pid).encode():
            found.append(int(entry.name))
    return found


def closed_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Watched(unittest.TestCase):
    """The real shell with its real supervisor, and what is left of them at its end."""

    least_helpers = 2  # WebKit's web and network processes

    def helpers_of(self, pid):
        """The engine's processes that the shell started."""
        return helpers(pid)

    def output(self):
        self.log.flush()
        return (self.home / "output.log").read_text()

    def supervisor_log(self):
        try:
            return (self.state / "com.glowmere.player" / "watchdog.log").read_text()
        except OSError:
            return ""

    def wait(self, predicate, what, guard=GUARD):
        return wait_until(predicate, what, guard, fail=self.fail, detail=self.output)

    def watch_start(self):
        """Once its supervisor traces it and its engine runs."""
        self.wait(lambda: traced(self.process.pid) or self.process.poll() is not None, "the supervisor attached")
        self.assertIsNone(self.process.poll(), self.output())
        self.supervisor = self.wait(lambda: supervisors_of(self.process.pid), "the supervisor")[0]
        self.helpers = self.wait(lambda: len(self.helpers_of(self.process.pid)) >= self.least_helpers and
                                 self.helpers_of(self.process.pid), "the engine's processes")

    def end_everything(self):
        """Nothing of a failed case outlives it."""
        pids = [self.supervisor] if getattr(self, "supervisor", None) else []
        if self.process is not None:
            pids += [self.process.pid] + self.helpers_of(self.process.pid)
        for pid in pids + [pid for pid in self.restarted_shells() if alive(pid)]:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.process is not None and self.process.poll() is None:
            self.process.wait()

    def restarted_shells(self):
        return [int(line.rsplit(" ", 1)[1]) for line in self.output().splitlines()
                if line.startswith("Application started with PID: ")]

    def expect_everything_ended(self, line):
        """Exit code 0, `line`, the supervisor stopping by its own rule, and nothing left."""
        code = self.process.wait(GUARD)
        out = self.output()
        self.assertEqual(code, 0, out)
        self.assertEqual(out.count(line), 1, out)
        bound = busy_bound(10)
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline and any(alive(p) for p in [self.supervisor] + self.helpers):
            time.sleep(0.1)
        left = [p for p in [self.supervisor] + self.helpers if alive(p)]
        self.assertEqual(left, [], f"still running {bound:.0f} s after the shell's end\n{out}")
        pid = self.process.pid
        self.assertIn(f"Initial process (PID {pid}) exited normally (code 0). Watchdog stopping.\n", out)
        for attempt in ("retrying", "failures detected", "Application started"):
            self.assertNotIn(attempt, out)
            self.assertNotIn(attempt, self.supervisor_log())
        self.assertIn(f"Initial process (PID {pid}) exited normally", self.supervisor_log())


class Ends(Watched):
    arguments = []  # the shell's, as at login

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-ends-"))
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.xvfb = self.start_display()
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY",)}
        self.env.update({
            "DISPLAY": self.display,
            "GDK_BACKEND": "x11",
            "HOME": str(self.home / "home"),
            "XDG_CONFIG_HOME": str(self.home / "config"),
            "XDG_DATA_HOME": str(self.home / "data"),
            "XDG_STATE_HOME": str(self.home / "state"),
            "XDG_CACHE_HOME": str(self.home / "cache"),
            "GLOWMERE_TEST_PROXY": f"http://127.0.0.1:{closed_loopback_port()}",
                })
        # The supervisor reads the shell's exit code by tracing it, and LeakSanitizer cannot run in
        # a traced process (GTK and WebKit keep allocations for the process's life besides).
        # A SIGSEGV sent to the shell is to end it as the signal does, not as a sanitizer's report.
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [self.env.get("ASAN_OPTIONS", ""), "detect_leaks=0",
                                                          "handle_segv=0"]))
        (self.home / "home").mkdir()
        self.state = self.home / "state"
        self.log = open(self.home / "output.log", "w+")
        self.addCleanup(self.log.close)
        self.process = None
        self.addCleanup(self.end_everything)

    def start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x720x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.fail("Xvfb did not start")
        self.display = f":{number}"
        self.addCleanup(lambda: (xvfb.poll() is None) and (xvfb.kill(), xvfb.wait()))
        return xvfb

    def start(self):
        """The shell as at login."""
        self.process = subprocess.Popen([str(EXE), *self.arguments], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=no_core_dumps)
        self.watch_start()

    def stop_with(self, sig, name):
        self.start()
        os.kill(self.process.pid, sig)
        self.expect_everything_ended(f"asked to stop ({name}); ending\n")

    def test_stop_sigterm(self):
        self.stop_with(signal.SIGTERM, "SIGTERM")

    def test_stop_sigint(self):
        self.stop_with(signal.SIGINT, "SIGINT")

    def test_stop_sighup(self):
        self.stop_with(signal.SIGHUP, "SIGHUP")

    def test_display_gone(self):
        self.start()
        self.xvfb.terminate()
        self.xvfb.wait(30)
        self.expect_everything_ended("the display closed; ending\n")

    def crash_with(self, sig):
        self.start()
        pid = self.process.pid
        os.kill(pid, sig)
        self.assertEqual(self.process.wait(GUARD), -sig)
        self.wait(lambda: self.restarted_shells(), "a restarted shell")
        out = self.output()
        self.assertIn(f"Initial process (PID {pid}) crashed with exit code {128 + sig}. Starting restart loop...\n",
                      out)
        self.assertEqual(out.count("retrying 1/3 - Starting application in 2 seconds..\n"), 1, out)
        self.assertIn("Launched by watchdog - skipping watchdog spawn\n", self.wait(
            lambda: "Launched by watchdog" in self.output() and self.output(), "the restarted shell's start"))
        # The restarted instance is the supervisor's child: a stop request ends both normally.
        restarted = self.restarted_shells()[0]
        self.wait(lambda: self.helpers_of(restarted), "the restarted shell's engine")
        os.kill(restarted, signal.SIGTERM)
        self.wait(lambda: not alive(self.supervisor), "the supervisor's end", busy_bound(10))
        out = self.output()
        self.assertIn("asked to stop (SIGTERM); ending\n", out)
        self.assertIn("Application exited normally. Watchdog stopping.\nWatchdog exiting.\n", out)
        self.assertEqual(out.count("Application started with PID: "), 1, out)

    def test_crash_sigkill(self):
        self.crash_with(signal.SIGKILL)

    def test_crash_sigsegv(self):
        self.crash_with(signal.SIGSEGV)


class ChromiumEnds(Ends):
    arguments = ["--engine=chromium"]
    least_helpers = 1  # the browser

    def helpers_of(self, pid):
        return browsers(pid)

    def setUp(self):
        super().setUp()
        self.tools = self.home / "tools"
        self.tools.mkdir()
        self.env["PATH"] = f"{self.tools}{os.pathsep}{self.env.get('PATH', '')}"
        # Every host name unresolvable: the page never loads, which changes nothing here.
        self.switches = ["--host-resolver-rules=MAP * ~NOTFOUND", *QUIET]
        write_chromium(self.tools, self.switches)

    def exit_code_unwatched(self):
        """The shell run without its supervisor, to its end."""
        self.process = subprocess.Popen([str(EXE), "--no-watchdog", *self.arguments], env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        return self.process.wait(GUARD)

    def test_root_refused(self):
        if os.geteuid() != 0:
            self.skipTest("Chromium refuses only root")
        write_chromium(self.tools, self.switches, sandbox_off_as_root=False)
        self.assertEqual(self.exit_code_unwatched(), 101, self.output())
        out = self.output()
        line = ("error while running the shell: Chromium will not run as root with its sandbox, and the player "
                "does not turn the sandbox off: run the player as an ordinary user, or choose the webkit engine "
                "(--engine=webkit)\n")
        self.assertEqual(out.count(line), 1, out)
        self.assertEqual([text for text in out.splitlines(True) if "error" in text], [line], out)
        # The browser's own refusal, not a guess from the user id.
        said = [log.read_text() for log in (self.home / "data").glob("*/*.log")]
        self.assertTrue(any("Running as root without --no-sandbox" in text for text in said), said)
        self.assertEqual(browsers_using(self.home), [], "a browser outlived the shell")

    def test_browser_stops_reading(self):
        # A browser that closes its end of the command pipe and runs on: the shell's next command
        # finds no reader. That is the shell's error to report, never a signal to die of, and a
        # browser that can no longer be driven is ended with it.
        browser = self.tools / "chromium"
        browser.write_text(STOPS_READING)
        browser.chmod(0o755)
        self.assertEqual(self.exit_code_unwatched(), 101, self.output())
        out = self.output()
        errors = [text for text in out.splitlines(True) if "error" in text]
        self.assertEqual(len(errors), 1, out)
        self.assertEqual(errors[0], "error while running the shell: the browser runs on without its DevTools "
                                    "connection (writing to the browser failed: Broken pipe)\n", out)
        self.assertEqual(browsers_using(self.home), [], "a browser outlived the shell")


class WaylandEnds(Watched):
    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-ends-wl-"))
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.log = open(self.home / "output.log", "w+")
        self.addCleanup(self.log.close)
        self.process = None
        self.addCleanup(self.end_everything)

    def runnable_player(self):
        """The shell as the session's account can run it, its supervisor beside it as at install."""
        copies = []
        self.addCleanup(lambda: [shutil.rmtree(folder, ignore_errors=True) for folder in copies])
        exe = runnable(EXE, copies)
        if copies:
            shutil.copy2(EXE.parent / "watchdog", copies[0] / "watchdog")
            (copies[0] / "watchdog").chmod(0o755)
        return exe

    def test_compositor_gone(self):
        exe = self.runnable_player()
        self.session = WaylandSession("sway", mode="1280x720")
        self.addCleanup(self.session.stop)
        self.session.start()
        env = {name: str(self.session.home / name.lower()) for name in
               ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")}
        self.state = pathlib.Path(env["XDG_STATE_HOME"])
        env.update(GDK_BACKEND="wayland", GLOWMERE_TEST_PROXY=f"http://127.0.0.1:{closed_loopback_port()}",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/glowmere-no-system-bus",
                   ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))
        self.process = self.session.spawn([exe], env=env, log=self.log)
        self.watch_start()
        self.assertIsNone(self.process.poll(), self.output())
        # The whole session ends: the compositor and its bus.
        os.killpg(self.session.process.pid, signal.SIGTERM)
        self.session.process.wait(GUARD)
        # Exit code 0 and the line are the shell's own end: GDK's would be code 1 before any line.
        # The engine's web process holds a connection of its own and may still print GDK's message.
        self.expect_everything_ended("the display closed; ending\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
