#!/usr/bin/env python3
"""End-to-end test of the player shell in the real engine, inside a virtual display.

    player_e2e.py <test-player-executable> <player scheme> <player host> <player port> <frame url>

Serves the player address (and a foreign origin: the same host on another port) from one
loopback proxy that the test variant of the player is told to use: https origins are served over
TLS with a throwaway certificate that only the test variant trusts. The pages call the shell and
post what came back; the window is then read back from X and closed.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from bridge_checks import REFUSED, BridgeChecks  # noqa: E402
from sized_answer import described, sized_answer  # noqa: E402
from loopback_proxy import LoopbackServer, QuietHandler, answer, open_tunnel, private_dirs, proxy_env, serve_tls  # noqa: E402
from waiting import wait_until  # noqa: E402
from tls_certificate import make_certificate  # noqa: E402

PAGES = pathlib.Path(__file__).resolve().parent / "pages"
TITLE = "Glowmere Player"
HANG_GUARD = 120  # seconds; only to end a hung run, never a measure of speed

EXE, SCHEME, HOST, PORT, FRAME = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
del sys.argv[1:6]
FOREIGN_PORT = PORT + 1 if PORT < 65535 else PORT - 1


def origin(scheme, host, port):
    default = {"https": 443, "http": 80}[scheme]
    return f"{scheme}://{host}" + ("" if port == default else f":{port}")


PLAYER = origin(SCHEME, HOST, PORT)
FOREIGN = origin(SCHEME, HOST, FOREIGN_PORT)


def page(name):
    text = (PAGES / name).read_text()
    return (text.replace("/*COMMON*/", (PAGES / "common.js").read_text())
                .replace("/*FOREIGN*/", FOREIGN).replace("/*PLAYER*/", PLAYER))


class Site:
    """What the two test origins serve, and the reports the pages post back."""

    def __init__(self):
        self.mode = "player"
        self.reports = {}
        self.screenshot_due = False  # the screenshot page asks /due until the test says so
        self.changed = threading.Condition()

    def route(self, scheme, host, port, method, path, body):
        here = origin(scheme, host.lower(), port)
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "POST, GET, OPTIONS"}
        if here not in (PLAYER, FOREIGN):
            return 404, {}, b"unknown origin"
        url = urllib.parse.urlsplit(path)
        if method == "OPTIONS":
            return 204, cors, b""
        if method == "POST" and url.path.startswith("/report/"):
            with self.changed:
                self.reports[url.path[len("/report/"):]] = json.loads(body)
                self.changed.notify_all()
            return 200, cors, b"{}"
        if here == PLAYER and url.path == "/due":
            return 200, {"Content-Type": "application/json", "Cache-Control": "no-store"}, \
                json.dumps(self.screenshot_due).encode()
        if here == PLAYER and url.path == "/":
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page(f"{self.mode}.html").encode()
        if here == FOREIGN and url.path == "/foreign":
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page("foreign.html").encode()
        if here == FOREIGN and url.path == "/collector":
            return 200, {"Content-Type": "text/html; charset=utf-8"}, page("foreign_collector.html").encode()
        return 404, {}, b"not here"

    def wait_for(self, kinds, process):
        deadline = time.monotonic() + HANG_GUARD
        with self.changed:
            while not all(kind in self.reports for kind in kinds):
                if process.poll() is not None:
                    raise AssertionError(f"the player ended early with {process.returncode}")
                if time.monotonic() > deadline:
                    raise AssertionError(f"no report for {[k for k in kinds if k not in self.reports]}")
                self.changed.wait(0.2)
            return {kind: self.reports[kind] for kind in kinds}


class ProxyHandler(QuietHandler):
    """A forward proxy that is itself both origins: CONNECT is answered with TLS on our certificate;
    absolute-form requests (plain http origins) are answered directly."""
    target = None  # (scheme, host, port) once inside a CONNECT tunnel

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        bare = host.strip("[]")
        target = ("https", bare if ":" not in bare else host, int(port))
        # The tunnel's requests are served by this handler's own class, so that a subclass's rules
        # hold inside tunnels as well.
        tunnel = type("Tunnel", (type(self),), {"target": target})
        open_tunnel(self, lambda tls: tunnel(tls, self.client_address, self.server))

    def _serve(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.target is not None:
            scheme, host, port = self.target
            path = self.path
        else:
            url = urllib.parse.urlsplit(self.path)
            scheme, host, port = url.scheme, url.hostname or "", url.port or 80
            path = url.path + ("?" + url.query if url.query else "")
        answer(self, *self.server.site.route(scheme, host, port, self.command, path, body))

    do_GET = do_POST = do_OPTIONS = _serve


Proxy = LoopbackServer


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=False).stdout


def managed_windows():
    """The top-level windows the window manager has taken, as numbers."""
    listed = x("xprop", "-root", "-notype", "_NET_CLIENT_LIST").partition("#")[2]
    return {int(w.strip(), 16) for w in listed.split(",") if w.strip()}


class PlayerWindowAndBridge(BridgeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-e2e-"))
        cert, key = make_certificate(cls.home, HOST)
        cls.site = Site()
        cls.proxy = Proxy(("127.0.0.1", 0), ProxyHandler)
        cls.proxy.site = cls.site
        serve_tls(cls.proxy, cert, key)
        cls.env = dict(os.environ, HOME=str(cls.home), **private_dirs(cls.home), **proxy_env(cls.proxy, cert, HOST))
        # The commands reach the system through tools found on PATH; this test is about the bridge,
        # so whatever it calls finds stand-ins that change nothing on this machine.
        tools = cls.home / "tools"
        tools.mkdir()
        for tool in ("netsh", "wmic", "nmcli", "iwlist", "iw", "wpa_cli"):
            (tools / tool).write_text("#!/bin/sh\necho 'stand-in tool of the shell test' >&2\nexit 1\n")
            (tools / tool).chmod(0o755)
        cls.env["PATH"] = f"{tools}{os.pathsep}{cls.env.get('PATH', '')}"
        # The Linux Wi-Fi commands talk to NetworkManager on the system bus: here a bus that is not
        # there, so they answer with a failure and change nothing (player_wifi_e2e.py gives them one).
        cls.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={cls.home / 'no-system-bus'}"
        # GTK and WebKit keep allocations for the life of the process; they are not ours to report.
        cls.env["ASAN_OPTIONS"] = "detect_leaks=0"
        cls.env.pop("WAYLAND_DISPLAY", None)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.shutdown()
        cls.proxy.server_close()
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            shutil.rmtree(cls.home, ignore_errors=True)
        else:
            print("kept", cls.home)

    @staticmethod
    def local_script(name):
        return (PAGES / "common.js").read_text() + (PAGES / name).read_text().replace("/*PLAYER*/", PLAYER)

    def start_player(self, mode, local_script=None):
        self.site.mode = mode
        self.site.reports.clear()
        env = dict(self.env)
        if local_script:
            env["GLOWMERE_TEST_LOCAL_SCRIPT"] = local_script
        self.log = open(self.home / f"player-{mode}.log", "w+")
        self.process = subprocess.Popen([EXE, "--no-watchdog"], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_player)

    def stop_player(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def window(self):
        deadline = time.monotonic() + HANG_GUARD
        while time.monotonic() < deadline:
            ids = x("xdotool", "search", "--sync", "--pid", str(self.process.pid), "--onlyvisible", "--name", f"^{TITLE}$").split()
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise AssertionError("no window")

    def wm_state(self, window):
        return x("xprop", "-id", window, "_NET_WM_STATE")

    def wait_until(self, predicate, what):
        wait_until(predicate, what, HANG_GUARD)

    def close_and_expect_zero(self, window):
        x("wmctrl", "-i", "-c", window)
        try:
            code = self.process.wait(HANG_GUARD)
        except subprocess.TimeoutExpired:
            self.fail("the player did not end after its window was closed\n" + self.hang_report(window))
        self.log.seek(0)
        self.assertEqual(code, 0, self.log.read())

    def hang_report(self, window):
        """What the player printed, whether its window is still there, and where its threads are."""
        self.log.seek(0)
        report = ["--- player output", self.log.read(),
                  "--- window still managed: " + str(int(window, 0) in managed_windows())]
        if shutil.which("gdb"):
            report += ["--- threads", subprocess.run(
                ["gdb", "-p", str(self.process.pid), "-batch", "-ex", "thread apply all bt"],
                capture_output=True, text=True, check=False, timeout=60).stdout]
        return "\n".join(report)

    def test_1_window_bridge_and_origin_matrix(self):
        self.start_player("player", self.local_script("local.js"))
        reports = self.site.wait_for(["player", "foreign-nested", "foreign-navigated", "local", "player-in-local"],
                                     self.process)

        # The start page: its markup, with the player address as the document's address, so that the
        # framed player is same-origin and keeps its storage. Its calls are the player origin's.
        start = reports["player"]["start"]
        self.assertEqual((start["href"], start["origin"]), (PLAYER + "/", PLAYER))
        self.assertEqual((start["title"], start["elements"]), ("GlowMere Player", 1))
        self.assertEqual((start["frame_src"], start["frame_allow"]), (FRAME, "autoplay; fullscreen"))
        self.assert_answered(start["get_device_id"], "get_device_id")
        self.assert_refused(start["autostart_is_enabled"], "plugin:autostart|is_enabled")

        # A page of the local origin (the embedded start page under glowmere://), here reached by the
        # player's frame navigating to it: it keeps the local grants wherever it runs.
        local = reports["local"]
        self.assertEqual(local["href"], "glowmere://localhost/index.html")
        self.assertEqual(local["frame"], FRAME)
        for op in ("enable", "is_enabled", "disable"):
            self.assert_answered(local[f"autostart_{op}"], f"plugin:autostart|{op}")
        self.assert_refused(local["autostart_unknown"], "plugin:autostart|nope")
        self.assert_answered(local["get_device_id"], "get_device_id")
        self.assert_refused(local["fs_read"], "plugin:fs|read_file")
        self.assert_refused(local["opener_open"], "plugin:opener|open_url")
        self.assert_refused(local["window_leave_fullscreen"], "plugin:window|set_fullscreen")
        self.assertEqual(local["idb_put"], "stored")
        nested = reports["player-in-local"]
        self.assertEqual(nested["origin"], PLAYER)
        self.assert_answered(nested["get_device_id"], "get_device_id")
        self.assert_refused(nested["autostart_is_enabled"], "plugin:autostart|is_enabled")

        # The framed player application, served over the player address's own origin.
        player = reports["player"]
        self.assertEqual(player["origin"], PLAYER)
        self.assertTrue(player["has_bridge"])
        for name in ("get_device_id", "take_screenshot", "list_wifi"):
            self.assert_answered(player[name], name)
        self.assertEqual(player["get_device_id_odd_args"], player["get_device_id"])
        missing = "invalid args `{0}` for command `connect_to_wifi`: command connect_to_wifi missing required key {0}"
        self.assertEqual(player["connect_no_args"], {"ok": False, "value": missing.format("ssid")})
        self.assertEqual(player["connect_no_password"], {"ok": False, "value": missing.format("password")})
        self.assertEqual(player["connect_ssid_number"], {"ok": False, "value":
                         "invalid args `ssid` for command `connect_to_wifi`: invalid type: a number (5), expected a string"})
        self.assertEqual(player["connect_bytes"], {"ok": False, "value":
                         "invalid args `ssid` for command `connect_to_wifi`: command connect_to_wifi expected a value "
                         "for key ssid but the IPC call used a bytes payload"})
        self.assert_answered(player["connect_with_args"], "connect_to_wifi")
        self.assertEqual(player["case_differs"], {"ok": False, "value": "Command Get_Device_Id not found"})
        self.assertEqual(player["trailing_blank"], {"ok": False, "value": "Command list_wifi  not found"})
        self.assertEqual(len(player["overlap"]), 2)
        for result in player["overlap"]:
            self.assert_answered(result, "list_wifi")
        for op in ("enable", "disable", "is_enabled"):
            self.assert_refused(player[f"autostart_{op}"], f"plugin:autostart|{op}")
        self.assert_refused(player["fs_read"], "plugin:fs|read_file")
        self.assert_refused(player["opener_open"], "plugin:opener|open_url")
        self.assert_refused(player["window_leave_fullscreen"], "plugin:window|set_fullscreen")
        self.assertTrue(player["link_click_taken"])

        # Another origin (the same host on another port), framed inside the player and navigated to.
        for kind in ("foreign-nested", "foreign-navigated"):
            foreign = reports[kind]
            self.assertEqual(foreign["origin"], FOREIGN, kind)
            for name in ("get_device_id", "take_screenshot", "list_wifi", "connect_to_wifi"):
                self.assert_refused(foreign[name], name)
            for op in ("enable", "disable", "is_enabled"):
                self.assert_refused(foreign[f"autostart_{op}"], f"plugin:autostart|{op}")
            self.assert_refused(foreign["fs_read"], "plugin:fs|read_file")
            self.assertEqual(foreign["forged_player"], {"ok": False, "value": REFUSED.format("get_device_id")})
            self.assertEqual(foreign["forged_local"], {"ok": False, "value": REFUSED.format("plugin:autostart|is_enabled")})

        # The window as X sees it.
        window = self.window()
        state = self.wm_state(window)
        self.assertIn("_NET_WM_STATE_FULLSCREEN", state)
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        self.assertIn(f'"{TITLE}"', x("xprop", "-id", window, "_NET_WM_NAME"))
        self.assertIn("Icon (32 x 32)", x("xprop", "-id", window, "_NET_WM_ICON"))

        # Leaving full-screen: decorated, at least 1080 x 720, still above.
        x("wmctrl", "-i", "-r", window, "-b", "remove,fullscreen")
        self.wait_until(lambda: "FULLSCREEN" not in self.wm_state(window), "left full-screen")
        self.assertIn("_NET_WM_STATE_ABOVE", self.wm_state(window))
        geometry = dict(line.strip().split(": ", 1) for line in x("xwininfo", "-id", window).splitlines()
                        if line.strip().startswith(("Width:", "Height:")))
        self.assertGreaterEqual(int(geometry["Width"]), 1080)
        self.assertGreaterEqual(int(geometry["Height"]), 720)
        extents = x("xprop", "-id", window, "_NET_FRAME_EXTENTS").split("=")[-1]
        self.assertTrue(any(int(v) > 0 for v in extents.replace(",", " ").split()), extents)

        self.close_and_expect_zero(window)

    def test_2_cookies_and_storage_persist(self):
        self.start_player("persist")
        reports = self.site.wait_for(["persist"], self.process)
        # The framed player's script cookie, localStorage and IndexedDB survive the restart.
        self.assertIn("persisted=yes", reports["persist"]["cookie"])
        self.assertEqual((reports["persist"]["local"], reports["persist"]["idb"]), ("kept", "kept"))
        self.close_and_expect_zero(self.window())

    def test_3_large_answers_whole_by_token_small_ones_as_before(self):
        self.start_player("large_answers")
        r = self.site.wait_for(["large-answers"], self.process)["large-answers"]
        large, small = sized_answer(4600000), sized_answer(100)
        # What the page received is the value, byte for byte, either way.
        self.assertEqual(r["large"], described(large))
        self.assertEqual(r["small"], described(small))
        # On the wire: the small answer whole in the call's answer, the large one as a token.
        self.assertEqual(r["small_raw"], {"keys": ["ok", "value"], "token_form": False})
        self.assertEqual(r["large_raw"], {"keys": ["ok", "token"], "token_form": True})
        # Another origin's frame reaches the collection too (the token is all that guards it), but
        # knowing no token it collects nothing, and takes nothing away.
        foreign = r["foreign"]
        self.assertTrue(foreign["has_collector"])
        self.assertEqual(foreign["attempts"], [{"ok": False, "value": UNKNOWN_TOKEN}] * 6)
        self.assertEqual(r["collected"], described(large))
        self.assertEqual(r["collected_again"], {"ok": False, "value": UNKNOWN_TOKEN})
        self.close_and_expect_zero(self.window())


UNKNOWN_TOKEN = "the answer cannot be collected: its token is not known"


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(verbosity=2, warnings="ignore")
