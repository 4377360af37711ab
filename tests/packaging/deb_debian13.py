#!/usr/bin/env python3
"""The amd64 package built on Debian 12, installed and run on Debian 13 as a device runs it.

    deb_debian13.py install <package.deb> <work folder> <player host>
    deb_debian13.py run <work folder> <player host> <player port> x11|labwc|sway|cage
    deb_debian13.py remove <work folder>

`install` (a CTest fixture) takes the Debian 13 root that scripts/debian13-root.sh makes once and
keeps, copies it into <work folder> and installs the package there with apt, as a user would; the
copy is then the device: its machine id, the player address's host on its loopback, the test
server's throwaway certificate as its one trusted authority. It ends with 77 (skipped), saying
why, only where the root cannot be made at all: not root, or no Debian registry to make it from.

`run` starts one session inside the copy (scripts/in-root.sh, a network of its own: the player
address is served there on its own port) and the installed player in it, from PATH: X11 (Xvfb and
openbox), or labwc, sway or cage headless as the unprivileged test account, with python3-dbusmock's
NetworkManager as the system bus. The page calls the four commands; the checks: the window fills
the screen, the answers (Wi-Fi included), on Wayland the screenshot equals grim's capture and the
display is kept awake (swayidle never sees the session idle while the player runs, but does
before), a killed web process is replaced and the page answers again, and the player ends cleanly
(exit code 0, nothing of it left). labwc runs the recipe of docs/kiosk-sessions.md (the files in
tests/packaging/labwc).
"""
import base64
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "support"))
from bridge_checks import BridgeChecks  # noqa: E402
from process_tree import alive, all_processes, descendants, named  # noqa: E402
from installed_player import Site, expected_device_id, kept_root, run, serve, trust_only  # noqa: E402
from tls_certificate import make_certificate  # noqa: E402
from waiting import wait_until  # noqa: E402

SKIPPED = 77
MACHINE_ID = "3c5a0e4f9b2d47e8a1f06d7c2b9e8a15"
HANG_GUARD = 120  # seconds; only to end a hung run, never a measure of speed
PNG = "data:image/png;base64,"
LABWC = HERE / "labwc"
BACKGROUND = (18, 52, 86)

# One colour over the whole page, so that a window smaller than the screen shows at its edges.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="UTF-8"><title>device page</title><script>/*COMMON*/</script>
<style>html, body { margin: 0; height: 100%; background: rgb(18, 52, 86); }</style></head>
<body><script>
async function cornerIsPage(url) {
  const picture = new Image();
  picture.src = url;
  await picture.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d');
  context.drawImage(picture, 0, 0, 1, 1, 0, 0, 1, 1);
  const [red, green, blue] = context.getImageData(0, 0, 1, 1).data;
  return red === 18 && green === 52 && blue === 86;
}
(async () => {
  const r = { origin: location.origin };
  r.get_device_id = await attempt('get_device_id');
  r.list_wifi = await attempt('list_wifi');
  r.connect_to_wifi = await attempt('connect_to_wifi', { ssid: 'Lobby', password: 'lobby-passphrase' });
  // The engine paints the page some frames after load, later on a busy machine: the capture is
  // taken again until its corner shows the page (the test then checks the whole of it).
  for (let tries = 0; tries < 40; tries++) {
    r.take_screenshot = await attempt('take_screenshot');
    if (!r.take_screenshot.ok || await cornerIsPage(r.take_screenshot.value)) break;
    await new Promise((done) => setTimeout(done, 250));
  }
  await report(location.origin, 'load', r);
})();
</script></body></html>
"""


# --- this machine's side ----------------------------------------------------------------------
def install(deb, work, host):
    work = pathlib.Path(work)
    cached, why_not = kept_root([SOURCE / "scripts/debian13-root.sh", "amd64"])
    if why_not:
        skip(work, why_not)
    started = time.monotonic()
    remove(work)
    work.mkdir(parents=True)
    root = work / "root"
    # A copy, not an overlay: dpkg renames folders, which an overlay refuses across its layers.
    run("cp", "-a", cached, str(root))
    # Should a dependency not be in the root yet, apt fetches it with this machine's name servers.
    (root / "etc/resolv.conf").unlink(missing_ok=True)
    shutil.copy("/etc/resolv.conf", root / "etc/resolv.conf")
    # /tmp inside is a fresh one per run: the package goes where apt finds it.
    (root / "var/tmp/package.deb").write_bytes(pathlib.Path(deb).read_bytes())
    installed = subprocess.run([str(SOURCE / "scripts/in-root.sh"), str(root), "--", "env", "DEBIAN_FRONTEND=noninteractive",
                                "apt-get", "install", "-y", "--no-install-recommends", "/var/tmp/package.deb"],
                               capture_output=True, text=True)
    if installed.returncode != 0:
        sys.exit(f"the package did not install on Debian 13:\n{installed.stdout}{installed.stderr}")
    print(installed.stdout[-2000:])
    status = run("chroot", str(root), "dpkg-query", "-W", "-f=${Status} ${Version}", "glowmere-player").stdout
    if not status.startswith("install ok installed "):
        sys.exit(f"glowmere-player is not installed: {status}")
    cert, key = make_certificate(work, host)
    trust_only(root, cert, host, MACHINE_ID)
    secrets = root / "etc/glowmere-test"
    secrets.mkdir()
    shutil.copy(cert, secrets / "cert.pem")
    shutil.copy(key, secrets / "key.pem")
    # The Wayland sessions' account, made once here rather than by cases running side by side.
    run("chroot", str(root), "useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
        "/nonexistent", "--shell", "/usr/sbin/nologin", "glowmere-wayland-test")
    print(f"root copied and package installed in {time.monotonic() - started:.1f} s")


def skip(work, reason):
    work.mkdir(parents=True, exist_ok=True)
    (work / "skipped").write_text(reason + "\n")
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def remove(work):
    shutil.rmtree(work, ignore_errors=True)


def run_case(work, host, port, case):
    work = pathlib.Path(work)
    if (work / "skipped").exists():
        print("skipped: " + (work / "skipped").read_text(), end="")
        sys.exit(SKIPPED)
    if case == "labwc":
        # The recipe the kiosk docs give is the one this case runs.
        docs = (SOURCE / "docs/kiosk-sessions.md").read_text()
        for name in ("autostart", "rc.xml"):
            if (LABWC / name).read_text().rstrip("\n") not in docs:
                sys.exit(f"docs/kiosk-sessions.md does not give tests/packaging/labwc/{name} as it stands")
    if not (work / "root/usr/bin/glowmere-player").exists():
        sys.exit("the package is not installed in the Debian 13 root (the install fixture did not run or failed)")
    inside = subprocess.run([str(SOURCE / "scripts/in-root.sh"), "--private-network", "--bind", str(SOURCE / "tests"),
                             str(work / "root"), "--", "python3", __file__, "inside", host, str(port), case],
                            timeout=HANG_GUARD * 4)
    sys.exit(inside.returncode)


# --- inside the Debian 13 root ------------------------------------------------------------------
def rgb(png):
    return subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True,
                          check=True).stdout


def png_size(png):
    return struct.unpack(">II", png[16:24])


def players():
    """The shells running, by name (under labwc and cage the session starts them, not the test)."""
    return named(all_processes(), "glowmere-player")


def anything_of_the_player():
    """Live ones only: this driver is the namespace's first process, so what ends after its parent
    stays a zombie of ours until the run ends."""
    running = [pid for pid in all_processes() if alive(pid)]
    return named(running, "glowmere-player") + named(running, "watchdog")


class Device(BridgeChecks, unittest.TestCase):
    HOST, PORT, CASE = None, None, None

    def setUp(self):
        import network_manager_mock as nm
        self.server = serve(self.PORT, "/etc/glowmere-test/cert.pem", "/etc/glowmere-test/key.pem", PAGE)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        bus = nm.PrivateBus(open_to_all_accounts=True)
        self.addCleanup(bus.close)
        mock = nm.NetworkManagerMock(bus)
        self.addCleanup(mock.close)
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Lobby", 83, rsn=nm.PSK | nm.CCMP)
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-debian13-"))
        self.dir.chmod(0o755)
        self.log_path = self.dir / "player.log"
        self.log = open(self.log_path, "w+")
        os.chmod(self.log_path, 0o666)
        self.addCleanup(self.log.close)
        self.env = {"DBUS_SYSTEM_BUS_ADDRESS": bus.address, "NO_AT_BRIDGE": "1"}

    def output(self):
        self.log.flush()
        processes = run("ps", "-e", "-o", "pid,user,stat,etime,args", check=False).stdout
        return (self.log_path.read_text(errors="replace")[-6000:] + "\n--- server\n" + "\n".join(Site.seen[-30:]) +
                "\n--- processes\n" + processes)

    def wait_for_load(self, count):
        deadline = time.monotonic() + HANG_GUARD
        with Site.changed:
            while len(Site.reports.get("load", [])) < count:
                if time.monotonic() > deadline:
                    self.fail(f"the page did not report (load {count}):\n{self.output()}")
                Site.changed.wait(0.5)
            return Site.reports["load"][count - 1]

    def wait(self, predicate, what):
        wait_until(predicate, what, HANG_GUARD, fail=self.fail, detail=self.output, interval=0.2)

    def check_answers(self, report):
        self.assertEqual(report["origin"], f"https://{self.HOST}" + ("" if self.PORT == 443 else f":{self.PORT}"))
        for name in ("get_device_id", "list_wifi", "connect_to_wifi", "take_screenshot"):
            self.assert_answered(report[name], name)
        self.assertEqual(report["get_device_id"], {"ok": True, "value": expected_device_id(MACHINE_ID)})
        self.assertEqual(report["list_wifi"], {"ok": True, "value": [
            {"ssid": "Lobby", "signal": "83%", "security": "WPA2-Personal"}]})
        self.assertEqual(report["connect_to_wifi"], {"ok": True, "value": "Successfully connected to Lobby"})
        shot = report["take_screenshot"]
        self.assertTrue(shot["ok"] and shot["value"].startswith(PNG), str(shot)[:200])
        png = base64.b64decode(shot["value"][len(PNG):])
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        return png

    def assert_fills(self, pixels, size, what):
        """Every edge pixel and the centre of the picture are the page's colour."""
        width, height = size
        self.assertEqual(len(pixels), width * height * 3, what)
        points = [(0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1), (width // 2, height // 2),
                  (width // 2, 0), (0, height // 2)]
        for x, y in points:
            offset = (y * width + x) * 3
            self.assertEqual(tuple(pixels[offset:offset + 3]), BACKGROUND, f"{what}: pixel {x},{y}")

    def kill_web_process_and_reload(self, shells):
        web = named([d for pid in shells() for d in descendants(pid)], "WebKitWebProces")
        self.assertTrue(web, f"no web process under the player:\n{self.output()}")
        for pid in web:
            os.kill(pid, signal.SIGKILL)
        return self.wait_for_load(2)

    # --- X11 -----------------------------------------------------------------------------------
    def test_x11(self):
        display = ":7"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.kill)
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": display, "HOME": str(self.dir), "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": str(self.dir), **self.env}
        self.wait(lambda: run("xdpyinfo", env=env, check=False).returncode == 0, "Xvfb did not start")
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(wm.wait)
        self.addCleanup(wm.kill)
        player = subprocess.Popen(["glowmere-player"], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: player.poll() is None and player.kill())
        png = self.check_answers(self.wait_for_load(1))
        self.assertEqual(png_size(png), (1280, 800))
        self.assert_fills(rgb(png), (1280, 800), "the page's screenshot")

        self.check_answers(self.kill_web_process_and_reload(players))
        windows = run("xdotool", "search", "--onlyvisible", "--name", "^Glowmere Player$", env=env,
                      check=False).stdout.split()
        self.assertEqual(len(windows), 1, self.output())
        run("wmctrl", "-i", "-c", windows[0], env=env)
        self.assertEqual(player.wait(HANG_GUARD), 0, self.output())
        self.wait(lambda: not anything_of_the_player(), "something of the player is still running after it ended")

    # --- Wayland -------------------------------------------------------------------------------
    def idle_seen(self, session, seconds):
        """Whether the compositor tells a client (swayidle) that the session was idle for 1 s,
        within `seconds`."""
        mark = session.runtime / f"idle-{time.monotonic_ns()}"  # the session's account writes it
        watcher = session.spawn(["swayidle", "-w", "timeout", "1", f"touch {mark}"], log=self.log)
        try:
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if mark.exists():
                    return True
                self.assertIsNone(watcher.poll(), f"swayidle ended:\n{self.output()}")
                time.sleep(0.2)
            return False
        finally:
            watcher.kill()
            watcher.wait()

    def session(self, compositor, client):
        """A session of `compositor` with `client` (argv) as a device starts it: cage's one client,
        labwc's autostart (the recipe of docs/kiosk-sessions.md), or a client started in sway."""
        from wayland_session import WaylandSession
        env = {**self.env, "GDK_BACKEND": "wayland"}
        if compositor == "cage":
            session = WaylandSession("cage", client=(client or ["sleep", "600"], env, self.log))
        elif compositor == "labwc":
            config = {"autostart": (LABWC / "autostart").read_text(), "rc.xml": (LABWC / "rc.xml").read_text()}
            session = WaylandSession("labwc", config=config if client else {}, client=(None, env, self.log))
        else:
            session = WaylandSession("sway", mode="1280x800")
        self.addCleanup(session.stop)
        session.start()
        if compositor == "sway" and client:
            session.player = session.spawn(client, env=env, log=self.log)
        return session

    def wayland_case(self, compositor):
        # Idle is reported to clients while nothing keeps the display awake: without this, a
        # session that never reports idle would look kept awake by the player.
        with self.subTest("idle without the player"):
            control = self.session(compositor, None)
            self.assertTrue(self.idle_seen(control, 10), f"swayidle never saw {compositor} idle")
            control.stop()

        session = self.session(compositor, ["glowmere-player"])
        report = self.wait_for_load(1)
        png = self.check_answers(report)
        grim = session.run(["grim", "-"])
        self.assertEqual(grim.returncode, 0, grim.stderr)
        self.assertEqual(png_size(png), png_size(grim.stdout))
        pixels = rgb(png)
        self.assertEqual(pixels, rgb(grim.stdout), "the page's screenshot differs from grim's capture")
        self.assert_fills(pixels, png_size(png), "the screenshot (the window does not fill the output)")
        self.assertFalse(self.idle_seen(session, 4), "the session went idle while the player was showing")
        if compositor == "sway":
            tree = session.swaymsg("-t", "get_tree")
            views = [n for n in _nodes(tree) if n.get("app_id") == "com.glowmere.player"]
            self.assertEqual(len(views), 1, tree)
            self.assertEqual(views[0]["fullscreen_mode"], 1)

        self.check_answers(self.kill_web_process_and_reload(players))
        if compositor == "sway":
            session.swaymsg("[app_id=com.glowmere.player] kill")
            self.assertEqual(session.player.wait(HANG_GUARD), 0, self.output())
        else:
            # The session's end (the device shutting its desktop down): the shell ends with 0, so
            # its supervisor starts no other; nothing of the player is left.
            os.killpg(session.process.pid, signal.SIGTERM)
            session.process.wait(HANG_GUARD)
        self.wait(lambda: not anything_of_the_player(), "something of the player is still running after it ended")

    def test_labwc(self):
        self.wayland_case("labwc")

    def test_sway(self):
        self.wayland_case("sway")

    def test_cage(self):
        self.wayland_case("cage")


def _nodes(tree):
    yield tree
    for child in tree.get("nodes", []) + tree.get("floating_nodes", []):
        yield from _nodes(child)


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "install" and len(sys.argv) == 5:
        install(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "run" and len(sys.argv) == 6:
        run_case(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif mode == "remove" and len(sys.argv) == 3:
        remove(pathlib.Path(sys.argv[2]))
    elif mode == "inside" and len(sys.argv) == 5:
        Device.HOST, Device.PORT, Device.CASE = sys.argv[2], int(sys.argv[3]), sys.argv[4]
        result = unittest.TextTestRunner(verbosity=2).run(Device(f"test_{Device.CASE}"))
        sys.exit(0 if result.wasSuccessful() else 1)
    else:
        sys.exit(__doc__)
