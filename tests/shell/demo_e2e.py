#!/usr/bin/env python3
"""The README's first command, interrupted as a terminal interrupts it.

    demo_e2e.py <test-player-executable> <source dir> <player scheme> <player host> <player port> <frame url>

scripts/run-player.sh runs from a copy of the scripts, the demo page and the NetworkManager
stand-in, with the already built test variant of the player (and its `watchdog` beside it) in the
place of its build: its own steps that install packages and build are replaced by commands that do
nothing, since the build tree under test must not be reconfigured. Everything else is the script as
a user runs it on a new machine: no display, so a virtual one; no NetworkManager on the system bus,
so the stand-in; the demo server; the player as at login with the real supervisor. The test
variant's address is the release one: the loopback proxy of player_e2e.py answers for it with what
the demo server serves. Each of the page's four commands must answer (the page posts its answers
to the demo server, which prints them), the screenshot must show the painted page. HOME and TMPDIR
point into the test's folder. Ctrl+C is SIGINT to the script's process group; 5 s after the
script's end nothing that inherited its environment runs, and nothing is left in HOME or TMPDIR.
"""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import re
import time
import unittest
import urllib.error
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
from process_tree import traced  # noqa: E402
from loopback_proxy import proxy_env, serve_tls  # noqa: E402
from tls_certificate import make_certificate  # noqa: E402

EXE = pathlib.Path(sys.argv[1]).resolve()
SOURCE = pathlib.Path(sys.argv.pop(2)).resolve()
import player_e2e as e2e  # noqa: E402  (reads the player's arguments)

GUARD = 120  # seconds; ends a hung run, never a measure of speed
JOIN = ("Lobby", "demo-passphrase")


class DemoSite(e2e.Site):
    """The player address, answered with what the demo server on `port` answers."""

    def __init__(self, port):
        super().__init__()
        self.port = port

    def route(self, scheme, host, port, method, path, body):
        if e2e.origin(scheme, host.lower(), port) != e2e.PLAYER:
            return 404, {}, b""
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body if method == "POST" else None,
                                         method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, {"Content-Type": answer.headers.get("Content-Type", "")}, answer.read()
        except urllib.error.HTTPError as failed:
            return failed.code, {}, failed.read()
        except OSError:
            return 502, {}, b""


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def processes_with(text):
    """Live processes whose environment mentions `text`."""
    found = []
    needle = text.encode()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            if needle not in (entry / "environ").read_bytes():
                continue
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if state != "Z":
            found.append(f"{entry.name} {command}")
    return found


def everything_in(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


class Demo(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-demo-test-"))
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        tree = self.root / "tree"
        (tree / "scripts").mkdir(parents=True)
        for script in ("run-player.sh", "demo-server.py", "xvfb-run.sh"):
            shutil.copy2(SOURCE / "scripts" / script, tree / "scripts" / script)
        shutil.copytree(SOURCE / "demo", tree / "demo")
        (tree / "tests" / "support").mkdir(parents=True)
        for helper in ("network_manager_mock.py", "network_manager_template.py"):
            shutil.copy2(SOURCE / "tests" / "support" / helper, tree / "tests" / "support" / helper)
        nothing = "#!/bin/sh\nexit 0\n"
        (tree / "scripts" / "install-deps.sh").write_text(nothing)
        (tree / "scripts" / "install-deps.sh").chmod(0o755)
        stubs = self.root / "stubs"
        stubs.mkdir()
        (stubs / "cmake").write_text(nothing)
        (stubs / "cmake").chmod(0o755)
        (tree / "build" / "linux" / "bin").mkdir(parents=True)
        (tree / "build" / "linux" / "bin" / "glowmere-player").symlink_to(EXE)
        self.script = tree / "scripts" / "run-player.sh"

        self.home = self.root / "home"
        self.tmp = self.root / "tmp"
        self.home.mkdir()
        self.tmp.mkdir()
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("XDG_")}
        demo_port = free_loopback_port()
        cert, key = make_certificate(self.root, e2e.HOST)
        proxy = e2e.Proxy(("127.0.0.1", 0), e2e.ProxyHandler)
        proxy.site = DemoSite(demo_port)
        serve_tls(proxy, cert, key)
        self.addCleanup(proxy.server_close)
        self.addCleanup(proxy.shutdown)
        self.env.update({
            "PATH": f"{stubs}:{os.environ['PATH']}",
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "GLOWMERE_DEMO_PORT": str(demo_port),
            "GLOWMERE_DEMO_JOIN": ":".join(JOIN),
            # a new machine: no NetworkManager on the system bus, not even the bus
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.root / 'no-system-bus'}",
            # the test variant's traffic: to the proxy that answers for the player address
            **proxy_env(proxy, cert, e2e.HOST),
        })
        # The supervisor reads the shell's exit code by tracing it, and LeakSanitizer cannot run in
        # a traced process (GTK and WebKit keep allocations for the process's life besides).
        self.env["ASAN_OPTIONS"] = ":".join(filter(None, [self.env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        self.addCleanup(self.end_what_is_left)

    def end_what_is_left(self):
        for line in processes_with(str(self.root)):
            try:
                os.kill(int(line.split()[0]), signal.SIGKILL)
            except OSError:
                pass

    def test_four_answers_then_ctrl_c_leaves_nothing_behind(self):
        output = open(self.root / "output.log", "w+")
        self.addCleanup(output.close)
        script = subprocess.Popen(["bash", str(self.script)], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT, start_new_session=True)

        def text():
            output.flush()
            return (self.root / "output.log").read_text()

        def running_player():
            for line in text().splitlines():
                if line.startswith("Spawning watchdog to monitor PID "):
                    pid = int(line.split("PID ", 1)[1].split(":", 1)[0])
                    return traced(pid) and pid
            return None

        deadline = time.monotonic() + GUARD
        while not running_player():
            self.assertIsNone(script.poll(), text())
            self.assertLess(time.monotonic(), deadline, text())
            time.sleep(0.1)
        self.assertIn(f"Demo folder: {self.tmp}/glowmere-demo.", text())
        demo_folder = pathlib.Path(text().split("Demo folder: ", 1)[1].split(" ", 1)[0])
        # The player writes its logs there while it runs, not into HOME.
        self.assertTrue((demo_folder / "state" / "com.glowmere.player" / "watchdog.log").exists() or
                        (demo_folder / "state" / "com.glowmere.player" / "player.log").exists(),
                        everything_in(demo_folder))
        self.assertTrue((demo_folder / "config" / "autostart" / "com.glowmere.player.desktop").exists())

        # The page's four commands, each with an answer, none with a failure; the Wi-Fi answers
        # from the stand-in, which the page says.
        def answers():
            found = {(command, kind): said for command, kind, said
                     in re.findall(r"^demo: (\S+) (answered|shows): (.*)$", text(), re.M)}
            return found if len(found) == 6 else None

        deadline = time.monotonic() + GUARD
        while not (answered := answers()):
            self.assertNotIn("failed: ", "\n".join(line for line in text().splitlines() if line.startswith("demo: ")), text())
            self.assertIsNone(script.poll(), text())
            self.assertLess(time.monotonic(), deadline, text())
            time.sleep(0.2)
        stand_in = "a stand-in NetworkManager with made-up networks (no NetworkManager runs on this machine's system bus)"
        self.assertIn(f"Wi-Fi: {stand_in}, on a private bus (", text())
        self.assertEqual(answered["page", "shows"], f"Wi-Fi answers come from {stand_in}.")
        self.assertRegex(answered["get_device_id", "answered"], r'^"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"$')
        self.assertEqual(answered["list_wifi", "answered"], "2 networks: Lobby, Guest")
        self.assertEqual(answered["connect_to_wifi", "answered"], f'"Successfully connected to {JOIN[0]}"')
        # Taken once the page was painted: the page's own background fills much of the picture
        # (a capture taken before the first paint has none of it).
        size, share = re.fullmatch(r"(\d+x\d+), (\d+) % page background", answered["take_screenshot", "shows"]).groups()
        self.assertEqual(answered["take_screenshot", "answered"], "a PNG")
        self.assertEqual(size, "1920x1080")
        self.assertGreaterEqual(int(share), 30, answered)

        os.killpg(script.pid, signal.SIGINT)
        script.wait(GUARD)
        out = text()
        # The virtual display gets the same Ctrl+C: whichever the player notices first ends it.
        self.assertTrue("asked to stop (SIGINT); ending\n" in out or "the display closed; ending\n" in out, out)
        self.assertIn("exited normally (code 0). Watchdog stopping.\n", out)
        self.assertNotIn("retrying", out)
        time.sleep(5)
        self.assertEqual(processes_with(str(self.root)), [], out)
        self.assertEqual(everything_in(self.home), [], out)
        self.assertEqual(everything_in(self.tmp), [], out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
