#!/usr/bin/env python3
"""The package of another architecture (arm64), installed and run as a device would run it.

    deb_emulated.py <package.deb> <player host> <player port> <work folder> <root script> [ARG...]

<root script> makes the device's root once, keeps it and prints its path (scripts/arm64-root.sh
chroot for Debian 12, scripts/debian13-root.sh arm64 for Debian 13); the root has the target's
runtime libraries installed under that release's names. Ends with 77 (skipped), saying why, only
where no root can be made at all: not root, or no Debian registry to make it from.

Installs the package with dpkg into a throwaway copy of the root (in <work folder>; the root
itself is left as it was), so dpkg checks that the package's dependencies are met. Then starts
the installed player from PATH inside that copy, in the current X display, with the player address served from this process
over TLS: the copy's hosts file points the address's host at the loopback, and its trust store
holds the throwaway certificate of the test server. The page calls get_device_id and
take_screenshot and posts what came back; the window is then closed and the player must end
with 0.

Run as root inside scripts/xvfb-run.sh. The copy is made and the package installed as this
machine's root (dpkg runs no arm64 program for it); the server and the player then run in
scripts/arm64-run.sh --private-network (arm64 programs run emulated, the loopback is the run's
own), where this script calls itself again. WebKit's sandbox cannot start under qemu-user: this run
alone switches it off in the player's environment.
"""
import base64
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from bridge_checks import BridgeChecks  # noqa: E402
from installed_player import Site, expected_device_id, kept_root, run, serve, trust_only  # noqa: E402
from tls_certificate import make_certificate  # noqa: E402

DEB, HOST, PORT, WORK = sys.argv[1:5]
ROOT_SCRIPT = sys.argv[5:]
del sys.argv[1:]
PORT = int(PORT)
SKIPPED = 77
INSIDE = os.environ.get("GLOWMERE_ARM64_NAMESPACE") == "1"
ARM64_RUN = pathlib.Path(__file__).resolve().parent.parent.parent / "scripts" / "arm64-run.sh"
TITLE = "Glowmere Player"
# Only to end a hung run, never a measure of speed: under emulation a page takes 15-45 s to load
# on a quiet machine, and this one is shared.
HANG_GUARD = 300
MACHINE_ID = "0123456789abcdef0123456789abcdef"

PAGE = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>device page</title><script>/*COMMON*/</script></head>
<body><script>
(async () => {
  const r = { origin: location.origin };
  for (const name of ['get_device_id', 'take_screenshot']) r[name] = await attempt(name);
  await report(location.origin, 'device', r);
})();
</script></body></html>
"""


def screen_size():
    for line in run("xdpyinfo").stdout.splitlines():
        if line.strip().startswith("dimensions:"):
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise AssertionError("no screen size from xdpyinfo")


class InstalledPackage(unittest.TestCase):
    """This machine's side: the throwaway root with the package installed, then the run inside."""
    root = ""  # the kept root, copied for each run

    def test_install_then_run_emulated(self):
        work = pathlib.Path(WORK)
        if work.exists():
            shutil.rmtree(work)
        root = work / "root"
        work.mkdir(parents=True)
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        # A copy, not an overlay: dpkg renames folders, which an overlay refuses across its layers.
        started = time.monotonic()
        run("cp", "-a", self.root, str(root))
        shutil.copy(DEB, root / "tmp/package.deb")
        run("chroot", str(root), "dpkg", "-i", "/tmp/package.deb", timeout=300)
        status = run("chroot", str(root), "dpkg-query", "-W", "-f=${Status} ${Architecture}",
                     "glowmere-player").stdout
        self.assertEqual(status, "install ok installed arm64")
        release = (root / "etc/debian_version").read_text().strip()
        print(f"root copied (Debian {release}) and package installed in {time.monotonic() - started:.1f} s", flush=True)

        # The device: a machine id, the player address's host on the loopback, and the test
        # server's certificate as the one trusted authority.
        cert, _ = make_certificate(work, HOST)
        trust_only(root, cert, HOST, MACHINE_ID)
        (root / "root/home/run").mkdir(parents=True, mode=0o700)

        inside = subprocess.run([str(ARM64_RUN), "--private-network", "--", sys.executable, __file__,
                                 DEB, HOST, str(PORT), WORK], timeout=HANG_GUARD * 3)
        self.assertEqual(inside.returncode, 0, "the emulated run failed (its output is above)")


class EmulatedPlayer(BridgeChecks, unittest.TestCase):
    """Inside the namespace: the server on the run's own loopback, the installed player."""

    def setUp(self):
        self.work = pathlib.Path(WORK)
        self.root = self.work / "root"
        # All mounts belong to the private mount namespace of this run and end with it.
        for path in ("/dev", "/tmp/.X11-unix"):
            (self.root / path.lstrip("/")).mkdir(parents=True, exist_ok=True)
            run("mount", "--rbind", path, str(self.root / path.lstrip("/")))
        run("mount", "-t", "proc", "proc", str(self.root / "proc"))

        self.server = serve(PORT, self.work / "cert.pem", self.work / "key.pem", PAGE)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def test_start_answer_close(self):
        env = {"PATH": "/usr/bin:/bin", "HOME": "/root/home", "DISPLAY": os.environ["DISPLAY"],
               "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": "/root/home/run", "NO_AT_BRIDGE": "1",
               "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/root/home/no-system-bus",
               "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
        log = open(self.work / "player.log", "w+")
        self.addCleanup(log.close)
        started = time.monotonic()
        player = subprocess.Popen([shutil.which("chroot"), str(self.root), "glowmere-player"], env=env,
                                  stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: player.poll() is None and player.kill())

        def output():
            log.seek(0)
            processes = run("ps", "-e", "-o", "pid,stat,etime,args", check=False).stdout
            return log.read() + "--- server\n" + "\n".join(Site.seen) + "\n--- processes\n" + processes

        deadline = time.monotonic() + HANG_GUARD
        with Site.changed:
            while "device" not in Site.reports:
                if player.poll() is not None:
                    self.fail(f"the player ended early with {player.returncode}:\n{output()}")
                if time.monotonic() > deadline:
                    self.fail(f"no report from the page:\n{output()}")
                Site.changed.wait(0.5)
            report = Site.reports["device"][0]
        print(f"page answered {time.monotonic() - started:.1f} s after the start", flush=True)

        self.assertEqual(report["origin"], f"https://{HOST}" + ("" if PORT == 443 else f":{PORT}"))
        self.assert_answered(report["get_device_id"], "get_device_id")
        self.assertEqual(report["get_device_id"], {"ok": True, "value": expected_device_id(MACHINE_ID)})
        shot = report["take_screenshot"]
        self.assert_answered(shot, "take_screenshot")
        self.assertTrue(shot["ok"], shot)
        prefix = "data:image/png;base64,"
        self.assertTrue(shot["value"].startswith(prefix), shot["value"][:40])
        png = base64.b64decode(shot["value"][len(prefix):])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", png[16:24]), screen_size())

        windows = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", check=False).stdout.split()
        self.assertEqual(len(windows), 1, windows)
        run("wmctrl", "-i", "-c", windows[0])
        try:
            code = player.wait(HANG_GUARD)
        except subprocess.TimeoutExpired:
            self.fail(f"the player did not end after its window was closed:\n{output()}")
        self.assertEqual(code, 0, output())
        # Started through the /usr/bin link, the shell still finds its supervisor beside the real file.
        self.assertIn("Spawning watchdog to monitor PID ", output())
        self.assertIn(": /usr/lib/glowmere-player/watchdog\n", output())


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit("deb_emulated.py: installing into a root and binding into it needs root")
    if INSIDE:
        case = EmulatedPlayer
    else:
        case = InstalledPackage
        case.root, why_not = kept_root(ROOT_SCRIPT)
        if why_not:
            print(f"skipped: {why_not}")
            sys.exit(SKIPPED)
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    sys.exit(0 if result.wasSuccessful() else 1)
