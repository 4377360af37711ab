#!/usr/bin/env python3
"""The player shell as a native Wayland client, in headless compositors (tests/support/wayland_session.py).

    player_wayland_e2e.py <test-player-executable> <player scheme> <player host> <player port> <frame url> [Case.test_x]

The same loopback proxy and test pages as player_e2e.py. The page's screenshot is compared pixel
for pixel with grim's capture of the same output; the compositor's own view (sway's tree) tells
whether the window is full-screen, named by the app id and inhibiting idle.
"""
import base64
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
import player_e2e as base  # noqa: E402  (takes the five arguments above off sys.argv)
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
from waiting import wait_until  # noqa: E402
from wayland_session import WaylandSession, runnable  # noqa: E402

APP_ID = "com.glowmere.player"
HANG_GUARD = 45  # seconds; only to end a hung run, never a measure of speed
DATA_URL = "data:image/png;base64,"


def png_size(data):
    width, height = struct.unpack(">II", data[16:24])
    return width, height


def rgb_pixels(png):
    """The picture as RGB bytes, whatever colour type the file uses (ImageMagick decodes it)."""
    return subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png, capture_output=True,
                          check=True).stdout


def colours(rgb):
    """The colours of a sample of the picture's pixels, as hex: one for an empty screen."""
    return sorted({rgb[i:i + 3].hex() for i in range(0, len(rgb), 3 * 997)})


# The screenshot page's top-left and bottom-right pixels.
PAGE_CORNERS = ("ff4500", "1e90ff")


def corners(rgb):
    """The first and the last pixel of the picture, as hex."""
    return (rgb[:3].hex(), rgb[-3:].hex())


def nodes(tree):
    yield tree
    for child in tree.get("nodes", []) + tree.get("floating_nodes", []):
        yield from nodes(child)


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Readable by the session's account: the player reads the certificate.
        cls.shared = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-wl-e2e-"))
        cls.shared.chmod(0o755)
        cert, key = base.make_certificate(cls.shared, base.HOST)
        cert.chmod(0o644)
        cls.cert = cert
        cls.site = base.Site()
        cls.site.mode = "screenshot"
        cls.proxy = base.Proxy(("127.0.0.1", 0), base.ProxyHandler)
        cls.proxy.site = cls.site
        serve_tls(cls.proxy, cert, key)
        cls.copies = []
        cls.exe = runnable(base.EXE, cls.copies)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.shutdown()
        cls.proxy.server_close()
        shutil.rmtree(cls.shared, ignore_errors=True)
        for folder in cls.copies:
            shutil.rmtree(folder, ignore_errors=True)

    def player_env(self, session_home):
        env = dict(private_dirs(session_home), **proxy_env(self.proxy, self.cert, base.HOST),
                   # no system bus here: the Wi-Fi commands answer with a failure, nothing changes
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/glowmere-no-system-bus",
                   # GTK and WebKit keep allocations for the life of the process
                   ASAN_OPTIONS="detect_leaks=0")
        return env

    def start(self, compositor, **options):
        self.site.reports.clear()
        self.site.screenshot_due = False
        self.log_path = pathlib.Path(tempfile.mkstemp(prefix="glowmere-wl-player-", suffix=".log")[1])
        self.log = open(self.log_path, "w+")
        os.chmod(self.log_path, 0o666)
        self.addCleanup(self.log_path.unlink)
        self.addCleanup(self.log.close)
        argv = [self.exe, "--no-watchdog"]
        if compositor == "cage":
            # cage starts its one client itself, before the session's home is known here: the
            # client puts its folders under $HOME.
            env = self.player_env(pathlib.Path("/nonexistent"))
            for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
                del env[name]
            client = ["sh", "-c", 'export XDG_DATA_HOME="$HOME/data" XDG_CONFIG_HOME="$HOME/config" '
                      'XDG_CACHE_HOME="$HOME/cache" XDG_STATE_HOME="$HOME/state"; exec "$@"', "player", *argv]
            self.session = WaylandSession(compositor, client=(client, env, self.log), **options)
            self.addCleanup(self.session.stop)
            self.session.start()
            self.player = self.session.process
        else:
            self.session = WaylandSession(compositor, **options)
            self.addCleanup(self.session.stop)
            self.session.start()
            if self.before_player:
                self.before_player()
            self.player = self.session.spawn(argv, env=self.player_env(self.session.home), log=self.log)
        self.assertTrue(self.session.can_run(self.exe), f"{self.exe} cannot be run by the session's account")
        self.shots = self.session.private_dir("grim")

    before_player = None

    def output(self):
        self.log.seek(0)
        return self.log.read() + "\n--- compositor\n" + self.session.compositor_log()

    def grim(self):
        """The compositor's own capture of the output: (PNG bytes, RGB bytes)."""
        grabbed = self.session.run(["grim", str(self.shots / "grim.png")])
        self.assertEqual(grabbed.returncode, 0, grabbed.stderr)
        png = (self.shots / "grim.png").read_bytes()
        return png, rgb_pixels(png)

    def wait_until_page_on_screen(self):
        """Until the compositor shows the page rather than an empty screen: the page's own load says
        nothing about its first frame having reached the output, least of all on a busy machine."""
        if self.session.compositor == "sway":
            self.wait_for_window(lambda w: w["fullscreen_mode"] == 1, "full-screen")
        if self.session.compositor == "cage":
            # Debian 12's cage (0.1.4) puts a buffer of the output's size straight on the output and
            # leaves its copy for screen capture at the window's first frame (the decorated window
            # before it filled the output), with a part redrawn now and then: there the captured
            # picture is awaited until it holds still, and compared as it is. Under Debian 13's cage
            # the window is checked to fill the output (deb_debian13_cage).
            self.wait_until_capture_holds_still()
            return
        # The page's own colours in the output's corners: a window that is still decorated or
        # placed has more than three colours too.
        wait_until(lambda: corners(self.grim()[1]) == PAGE_CORNERS, "the page on screen", HANG_GUARD,
                   fail=self.fail, detail=lambda: f"corners {corners(self.grim()[1])}\n{self.output()}",
                   gone=self.player_gone, interval=0.2)

    def wait_until_capture_holds_still(self):
        pictures = [None, None]  # the one before, the latest

        def held_still():
            pictures[:] = [pictures[-1], self.grim()[1]]
            return pictures[0] == pictures[1] and len(colours(pictures[1])) > 3

        wait_until(held_still, "the captured picture holding still", HANG_GUARD, fail=self.fail,
                   detail=lambda: f"colours {colours(pictures[-1])}\n{self.output()}", gone=self.player_gone,
                   interval=0.5)

    def player_gone(self):
        if self.player.poll() is not None:
            return f"the player ended early with {self.player.returncode}\n{self.output()}"
        return None

    def screenshot_answer(self):
        """The page's screenshot, asked for once the compositor's capture shows the page (weston
        offers no capture to see it by: there it is asked for at once)."""
        if self.session.compositor != "weston":
            self.wait_until_page_on_screen()
        deadline = time.monotonic() + HANG_GUARD
        with self.site.changed:
            self.site.screenshot_due = True
            while "screenshot" not in self.site.reports:
                if self.player.poll() is not None:
                    self.fail(f"the player ended early with {self.player.returncode}\n{self.output()}")
                if time.monotonic() > deadline:
                    self.fail("no screenshot report\n" + self.output())
                self.site.changed.wait(0.2)
            return self.site.reports["screenshot"]["shot"]

    def assert_same_as_grim(self, answer, size):
        self.assertTrue(answer["ok"], answer)
        self.assertTrue(answer["value"].startswith(DATA_URL), answer["value"][:80])
        ours = base64.b64decode(answer["value"][len(DATA_URL):])
        self.assertEqual(png_size(ours), size)
        theirs, b = self.grim()
        self.assertEqual(png_size(theirs), size)
        a = rgb_pixels(ours)
        self.assertEqual(len(a), len(b))
        differing = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]) if a != b else 0
        self.assertEqual(differing, 0, f"{differing} pixels differ from grim's capture")
        # and the picture is the page, not an empty screen
        self.assertGreater(len(colours(a)), 3, colours(a))

    def sway_window(self):
        for node in nodes(self.session.swaymsg("-t", "get_tree")):
            if node.get("app_id") == APP_ID:
                return node
        return None

    def wait_for_window(self, predicate, what):
        deadline = time.monotonic() + HANG_GUARD
        while True:
            window = self.sway_window()
            if window is not None and predicate(window):
                return window
            if time.monotonic() > deadline:
                self.fail(f"never: {what}; window: {window}\n{self.output()}")
            time.sleep(0.1)

    def test_sway(self):
        self.start("sway", mode="1920x1080")
        self.assert_same_as_grim(self.screenshot_answer(), (1920, 1080))
        window = self.wait_for_window(lambda w: w.get("inhibit_idle"), "idle inhibited")
        self.assertEqual(window["fullscreen_mode"], 1)
        self.log.seek(0)
        self.assertIn("Display kept awake: Wayland idle inhibitor on the player window", self.log.read())
        # The compositor takes full-screen away; the window asks for it again.
        self.session.swaymsg(f'[app_id="{APP_ID}"]', "fullscreen", "disable")
        self.wait_for_window(lambda w: w["fullscreen_mode"] == 1, "full-screen again")

    def test_sway_rotated_output(self):
        self.start("sway", mode="1920x1080", transform="90")
        self.assert_same_as_grim(self.screenshot_answer(), (1080, 1920))

    def test_cage(self):
        self.start("cage")
        answer = self.screenshot_answer()
        self.assertTrue(answer["ok"], answer)
        size = png_size(base64.b64decode(answer["value"][len(DATA_URL):]))
        self.assert_same_as_grim(answer, size)
        self.log.seek(0)
        self.assertIn("Display kept awake: Wayland idle inhibitor on the player window", self.log.read())

    def desktop_portal(self, answer):
        """Stand-ins for the desktop portal and its permission store on the session's own bus, the
        store answering `answer` for the player; the portal answers with a picture of two monitors
        side by side. Returns the portal's call log and the picture's path."""
        calls = pathlib.Path(tempfile.mkstemp(prefix="glowmere-wl-portal-")[1])
        os.chmod(calls, 0o666)
        self.addCleanup(calls.unlink)
        pictures = self.session.private_dir("pictures")
        picture = pictures / "Screenshot.png"
        made = subprocess.run(["convert", "-size", "1280x720", "gradient:#c03020-#2040a0", "-size", "640x720",
                               "xc:#30a050", "+append", f"png24:{picture}"], capture_output=True, check=False)
        self.assertEqual(made.returncode, 0, made.stderr)
        os.chown(picture, self.session.uid, self.session.gid)
        self.first_display = subprocess.run(["convert", str(picture), "-crop", "1280x720+0+0", "-depth", "8", "rgb:-"],
                                            capture_output=True, check=True).stdout
        self.session.mock_service(
            "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
            "org.freedesktop.impl.portal.PermissionStore",
            [("Lookup", "ss", "a{sas}v", f"ret = ({{'com.glowmere.player': ['{answer}']}}, '')")], calls)
        answer_with_picture = (
            "p = '/org/freedesktop/portal/desktop/request/stand_in/' + args[1]['handle_token']\n"
            "self.AddObject(p, 'org.freedesktop.portal.Request', {}, [])\n"
            "objects[p].EmitSignal('org.freedesktop.portal.Request', 'Response', 'ua{sv}', "
            f"[dbus.UInt32(0), {{'uri': dbus.String('file://{picture}', variant_level=1)}}])\n"
            "ret = dbus.ObjectPath(p)")
        self.session.mock_service("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Screenshot",
                                  [("Screenshot", "sa{sv}", "o", answer_with_picture)], calls)
        return calls, picture

    def test_weston_kiosk_without_capture(self):
        # weston 10 offers no capture protocol and no idle inhibitor: the session's screen-saver
        # service takes the inhibit instead, and the desktop portal, not granted, is never asked.
        calls = pathlib.Path(tempfile.mkstemp(prefix="glowmere-wl-saver-")[1])
        os.chmod(calls, 0o666)
        self.addCleanup(calls.unlink)
        portal = {}

        def session_services():
            self.session.start_session_bus()
            self.session.mock_service("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver",
                                      [("Inhibit", "ss", "u", "ret = 7"), ("UnInhibit", "u", "", "")], calls)
            portal["calls"], portal["picture"] = self.desktop_portal("no")

        self.before_player = session_services
        self.start("weston", mode="1280x720")
        answer = self.screenshot_answer()
        self.assertFalse(answer["ok"], str(answer)[:200])
        self.assertTrue(answer["value"].startswith("Failed to capture screen: "), answer["value"])
        self.assertIn("offers no screen capture", answer["value"])
        self.assertIn("SetPermission sbssas screenshot true screenshot com.glowmere.player 1 yes", answer["value"])
        self.assertIn('Lookup "screenshot" "screenshot"', portal["calls"].read_text())
        self.assertNotIn("Screenshot ", portal["calls"].read_text())
        self.assertTrue(portal["picture"].exists())
        self.log.seek(0)
        self.assertIn("Display kept awake: the session's idle inhibit (org.freedesktop.ScreenSaver)", self.log.read())
        self.assertIn('Inhibit "com.glowmere.player" "Signage is showing"', calls.read_text())

    def test_weston_kiosk_through_granted_portal(self):
        # As GNOME's compositor: no capture protocol, the portal's picture of every monitor, of which
        # the first display's part is the answer.
        portal = {}

        def session_services():
            self.session.start_session_bus()
            portal["calls"], portal["picture"] = self.desktop_portal("yes")

        self.before_player = session_services
        self.start("weston", mode="1280x720")
        answer = self.screenshot_answer()
        self.assertTrue(answer["ok"], str(answer)[:300])
        shot = base64.b64decode(answer["value"][len(DATA_URL):])
        self.assertEqual(png_size(shot), (1280, 720))
        self.assertEqual(rgb_pixels(shot), self.first_display, "not the first display's part of the portal's picture")
        self.assertIn("Screenshot ", portal["calls"].read_text())
        self.assertIn('"interactive": False', portal["calls"].read_text())
        self.assertFalse(portal["picture"].exists(), "the portal's file is left behind")


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(verbosity=2, warnings="ignore")
