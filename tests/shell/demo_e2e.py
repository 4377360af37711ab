#!/usr/bin/env python3
"""The README's first command, interrupted as a terminal interrupts it.

    demo_e2e.py <test-player-executable> <source dir>

scripts/run-player.sh runs from a copy of the scripts and the demo page, with the already built
test variant of the player (and its `watchdog` beside it) in the place of its build: its own steps
that install packages and build are replaced by commands that do nothing, since the build tree
under test must not be reconfigured. Everything else is the script as a user runs it: no display,
so a virtual one; the demo server; the player as at login with the real supervisor. HOME and TMPDIR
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
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from process_tree import traced  # noqa: E402

EXE = pathlib.Path(sys.argv.pop(1)).resolve()
SOURCE = pathlib.Path(sys.argv.pop(1)).resolve()
GUARD = 120  # seconds; ends a hung run, never a measure of speed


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
        self.env.update({
            "PATH": f"{stubs}:{os.environ['PATH']}",
            "HOME": str(self.home),
            "TMPDIR": str(self.tmp),
            "GLOWMERE_DEMO_PORT": str(free_loopback_port()),
            # the test variant's traffic: to a loopback port where nothing listens
            "GLOWMERE_TEST_PROXY": f"http://127.0.0.1:{free_loopback_port()}",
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

    def test_ctrl_c_leaves_nothing_behind(self):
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
        time.sleep(1)  # the engine's helpers up as well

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
