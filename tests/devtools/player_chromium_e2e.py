#!/usr/bin/env python3
"""The whole player against a real browser: the shipped glowmere-player with its chromium engine
(Debian's chromium started as the Windows engine starts Edge), run end to end inside a virtual
display. The lifecycle case chooses the engine in the settings file, the others by the switch.

    player_chromium_e2e.py <glowmere-player> <player address> <case>

case is one of: lifecycle, second_instance, kiosk, screen_never_blanks (each a CTest test of its own;
screen_never_blanks runs without a window manager, since Xvfb with one never blanks), sized_answers
(with the test variant glowmere-player-test, whose made-up command it calls).

The player address of the build (a host name) is made to resolve to a loopback server of this test
(chromium's host resolver rules), served over TLS with a throwaway certificate that only this
browser trusts, so the player is a loopback player and the browser's local-network checks stay on.
A second host name stands for a foreign origin. The switches for that come from a stand-in
"chromium" first on PATH that starts Debian's with them; the player finds it as it finds Debian's. The supervisor is the real watchdog beside the
player; system tools are stand-ins that change nothing on this machine. Everything the test starts
carries a marker in its environment, by which it is found and, at the end, stopped.
"""
import base64
import glob
import ipaddress
import json
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import uuid
import wave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from bridge_checks import BridgeChecks  # noqa: E402
from chromium_stand_in import QUIET, write_chromium  # noqa: E402
from screen_saver import hold_display, screen_saver_state  # noqa: E402
from sized_answer import described, sized_answer  # noqa: E402
from loopback_proxy import LoopbackServer, QuietHandler, answer  # noqa: E402
from tls_certificate import make_certificate, spki_pin  # noqa: E402
from waiting import wait_until  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
SHELL_PAGES = HERE.parent / "shell" / "pages"
DEMO = HERE.parent.parent / "demo" / "index.html"
HANG_GUARD = 120  # seconds; only to end a hung run, never a measure of speed
LOCAL_ORIGIN = "http://glowmere.localhost"
CHROMIUM = "/usr/lib/chromium/chromium"
FOREIGN_HOST = "foreign.glowmere.test"
SKIP = 77

EXE, FRAME, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]
_player = urllib.parse.urlsplit(FRAME)
PLAYER = FRAME.rstrip("/")
FOREIGN = f"{_player.scheme}://{FOREIGN_HOST}"


def page(name):
    text = (SHELL_PAGES / name).read_text()
    return (text.replace("/*COMMON*/", (SHELL_PAGES / "common.js").read_text())
                .replace("/*FOREIGN*/", FOREIGN).replace("/*PLAYER*/", PLAYER))


# The demo page as shipped, plus a script that reports the four answers once they are on screen.
DEMO_REPORTER = """<script>
(async () => {
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const out = (id) => document.getElementById(id);
  const settled = () => ['device-out', 'scan-out', 'join-out'].every((id) => !['', '\\u2026'].includes(out(id).textContent)) &&
    (!out('shot-img').hidden || out('shot-out').className === 'failure');
  for (let i = 0; i < 1200 && !settled(); ++i) await wait(100);
  const results = {};
  for (const id of ['device', 'shot', 'scan', 'join']) {
    results[id] = { text: out(id + '-out').textContent, failure: out(id + '-out').className === 'failure' };
  }
  results.shot_src = out('shot-img').src.slice(0, 22);
  await fetch('/report/demo', { method: 'POST', body: JSON.stringify(results) });
})();
</script>
"""

# Autoplay and zoom as the framed player sees them.
KIOSK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>kiosk probe</title></head>
<body style="margin:0;height:100vh;background:#234">
<video id="v" src="/tone.wav" autoplay></video>
<script>
const v = document.getElementById('v');
const seen = { keys: 0, keys_prevented: 0, wheels: 0, wheels_prevented: 0 };
const MODIFIERS = ['Control', 'Shift', 'Alt', 'Meta'];
addEventListener('keydown', (e) => { if (e.ctrlKey && !MODIFIERS.includes(e.key)) { seen.keys++; if (e.defaultPrevented) seen.keys_prevented++; } });
addEventListener('wheel', (e) => { if (e.ctrlKey) { seen.wheels++; if (e.defaultPrevented) seen.wheels_prevented++; } }, { passive: true });
const post = (kind, body) => fetch('/report/' + kind, { method: 'POST', body: JSON.stringify(body) });
const state = () => ({ dpr: devicePixelRatio, inner: innerWidth, scale: visualViewport.scale, seen: seen });
(async () => {
  let play;
  try { await v.play(); play = 'playing'; } catch (error) { play = String(error && error.name); }
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await post('kiosk-ready', Object.assign({ origin: location.origin, play: play, paused: v.paused, muted: v.muted,
                                            time: v.currentTime, activated: navigator.userActivation.hasBeenActive }, state()));
  setInterval(() => post('kiosk-input', state()), 300);
})();
</script></body></html>
"""


# A still page that reports once it is on screen.
PLAIN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>still</title></head>
<body style="margin:0;height:100vh;background:#432">
<script>addEventListener('load', () => fetch('/report/plain', { method: 'POST', body: '{}' }));</script>
</body></html>
"""


def tone_wav():
    """Five seconds of a 440 Hz square tone, 8 kHz mono PCM: a media file made here, no encoder."""
    path = pathlib.Path(tempfile.mkstemp(suffix=".wav")[1])
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(8000)
        out.writeframes(bytes((200 if (i // 9) % 2 else 56) for i in range(8000 * 5)))
    data = path.read_bytes()
    path.unlink()
    return data


class Site:
    """What the player host and the foreign host serve, and the reports the pages post back."""

    def __init__(self):
        self.mode = "demo"
        self.reports = {}
        self.changed = threading.Condition()
        self.tone = tone_wav()

    def route(self, host, method, path, body):
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "POST, GET, OPTIONS"}
        html = {"Content-Type": "text/html; charset=utf-8"}
        url = urllib.parse.urlsplit(path)
        if method == "OPTIONS":
            return 204, cors, b""
        if method == "POST" and url.path.startswith("/report/"):
            with self.changed:
                self.reports.setdefault(url.path[len("/report/"):], []).append(json.loads(body))
                self.changed.notify_all()
            return 200, cors, b"{}"
        if host == _player.hostname and url.path == "/demo-settings.json" and self.mode == "demo":
            # What scripts/demo-server.py gives the page: here a network to join at start, so that
            # connect_to_wifi goes out with its arguments as from its button.
            settings = {"wifi": "the test's stand-in tools", "join": {"ssid": "Lobby", "password": "demo-passphrase"}}
            return 200, {"Content-Type": "application/json"}, json.dumps(settings).encode()
        if host == _player.hostname and url.path == "/":
            if self.mode == "demo":
                return 200, html, DEMO.read_text().replace("</body>", DEMO_REPORTER + "</body>").encode()
            if self.mode == "kiosk":
                return 200, html, KIOSK_PAGE.encode()
            if self.mode == "plain":
                return 200, html, PLAIN_PAGE.encode()
            if self.mode == "sized_answers":
                return 200, html, page("sized_answers.html").encode()
            return 200, html, page("player.html").encode()
        if host == _player.hostname and url.path == "/tone.wav":
            return 200, {"Content-Type": "audio/wav"}, self.tone
        if host == FOREIGN_HOST and url.path == "/foreign":
            return 200, html, page("foreign.html").encode()
        return 404, {}, b"not here"

    def wait_for(self, kind, count=1, alive=None, fresh_after=0):
        deadline = time.monotonic() + HANG_GUARD
        with self.changed:
            while len(self.reports.get(kind, [])) < count:
                if alive is not None and not alive():
                    raise AssertionError(f"the player ended before reporting {kind}")
                if time.monotonic() > deadline:
                    raise AssertionError(f"no report {kind} (have {sorted(self.reports)})")
                self.changed.wait(0.2)
            return self.reports[kind][count - 1]

    def count(self, kind):
        with self.changed:
            return len(self.reports.get(kind, []))

    def last(self, kind):
        with self.changed:
            return self.reports[kind][-1]


class Handler(QuietHandler):
    def _serve(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0] if not (self.headers.get("Host") or "").startswith("[") else ""
        answer(self, *self.server.site.route(host.lower(), self.command, self.path, body))

    do_GET = do_POST = do_OPTIONS = _serve


Server = LoopbackServer


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=False).stdout


def processes(marker):
    """(pid, argv) of every process that carries the marker in its environment."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as env:
                if marker not in env.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                argv = [a.decode(errors="replace") for a in cmdline.read().split(b"\0") if a]
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        if argv:
            found.append((int(entry), argv))
    return found


def devtools_call(url, method, params):
    """One DevTools command over the browser's WebSocket endpoint (loopback), its answer."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, parts.port), timeout=10) as sock:
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                      f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        pending = b""

        def take(count):
            nonlocal pending
            while len(pending) < count:
                chunk = sock.recv(65536)
                if not chunk:
                    raise OSError("the DevTools connection closed")
                pending += chunk
            taken, pending = pending[:count], pending[count:]
            return taken

        while b"\r\n\r\n" not in pending:
            chunk = sock.recv(65536)
            if not chunk:
                raise OSError("the DevTools connection closed")
            pending += chunk
        head, pending = pending.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError(f"no WebSocket: {head[:80]!r}")
        message = json.dumps({"id": 1, "method": method, "params": params}).encode()
        size = len(message)
        header = bytes([0x81]) + (bytes([0x80 | size]) if size < 126 else
                                  bytes([0x80 | 126]) + size.to_bytes(2, "big") if size < 65536 else
                                  bytes([0x80 | 127]) + size.to_bytes(8, "big"))
        mask = os.urandom(4)
        sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(message)))
        while True:
            first, second = take(2)
            size = second & 0x7F
            if size == 126:
                size = int.from_bytes(take(2), "big")
            elif size == 127:
                size = int.from_bytes(take(8), "big")
            data = take(size)
            if first & 0x0F == 1:
                answer = json.loads(data)
                if answer.get("id") == 1:
                    return answer


class PlayerAgainstChromium(BridgeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        host = _player.hostname or ""
        try:
            ipaddress.ip_address(host)
            is_address = True
        except ValueError:
            is_address = False
        if _player.scheme != "https" or is_address:
            print(f"skipped: the player address {FRAME} is not an https host name")
            sys.exit(SKIP)
        cls.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-chromium-e2e-"))
        cert, key = make_certificate(cls.home, host, FOREIGN_HOST)
        spki = spki_pin(cert)
        cls.site = Site()
        cls.server = Server(("127.0.0.1", 0), Handler)
        cls.server.site = cls.site
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        cls.server.socket = tls.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        port = cls.server.server_address[1]

        cls.marker_value = uuid.uuid4().hex
        cls.marker = f"GLOWMERE_TEST_RUN={cls.marker_value}".encode()
        cls.env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            cls.env[name] = str(cls.home / name.lower())
        cls.env["HOME"] = str(cls.home)
        cls.env["GLOWMERE_TEST_RUN"] = cls.marker_value
        tools = cls.home / "tools"
        tools.mkdir()
        for tool in ("netsh", "wmic", "nmcli", "iwlist", "iw", "wpa_cli"):
            (tools / tool).write_text("#!/bin/sh\necho 'stand-in tool of the player test' >&2\nexit 1\n")
            (tools / tool).chmod(0o755)
        cls.env["PATH"] = f"{tools}{os.pathsep}{cls.env.get('PATH', '')}"
        # What a test browser needs besides the kiosk switches: trust in the throwaway certificate,
        # both host names on this test's loopback server, a DevTools port from which the test reads
        # the browser's targets, nothing that talks to the network on its own, no GPU. No check of
        # the browser is switched off. The player finds this stand-in on PATH before Debian's.
        write_chromium(tools, [
            f"--ignore-certificate-errors-spki-list={spki}",
            f"--host-resolver-rules=MAP {host} 127.0.0.1:{port}, MAP {FOREIGN_HOST} 127.0.0.1:{port}",
            "--remote-debugging-port=0",
            *QUIET,
        ])
        cls.env.pop("WAYLAND_DISPLAY", None)
        cls.profiles = cls.home / "xdg_data_home" / "com.glowmere.player"
        cls.settings = cls.home / "xdg_config_home" / "com.glowmere.player" / "player.conf"

    @classmethod
    def tearDownClass(cls):
        cls.stop_everything()
        cls.server.shutdown()
        cls.server.server_close()
        if not os.environ.get("GLOWMERE_E2E_KEEP"):
            shutil.rmtree(cls.home, ignore_errors=True)
        else:
            print("kept", cls.home)

    @classmethod
    def stop_everything(cls):
        # Supervisors first, so that nothing is restarted meanwhile.
        for _ in range(50):
            found = processes(cls.marker)
            if not found:
                return
            watchdogs = [pid for pid, argv in found if os.path.basename(argv[0]) == "watchdog"]
            for pid, _argv in found:
                if not watchdogs or pid in watchdogs:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            time.sleep(0.1)

    # --- processes of this run ------------------------------------------------------------------

    def start_player(self, *arguments, name="player"):
        out = open(self.home / f"{name}.out", "w+")
        err = open(self.home / f"{name}.err", "w+")
        env = dict(self.env)
        if "--no-watchdog" not in arguments:
            # The supervisor reads the shell's exit code by tracing it, and LeakSanitizer cannot run
            # in a traced process; an unsupervised run (the kiosk case) keeps it.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        process = subprocess.Popen([EXE, *arguments], env=env, stdout=out, stderr=err)
        process.out, process.err = out, err
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        return process

    def browsers(self):
        """{pid: profile folder name} of the running browser processes (not their helpers)."""
        found = {}
        for pid, argv in processes(self.marker):
            if argv[0] != CHROMIUM or any(a.startswith("--type=") for a in argv):
                continue
            for a in argv:
                if a.startswith("--user-data-dir="):
                    found[pid] = pathlib.Path(a.split("=", 1)[1])
        return found

    def browser_of(self, shell_pid):
        """The browser started by the shell with this process id."""
        for pid, profile in self.browsers().items():
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == shell_pid:
                        return pid, profile
            except OSError:
                pass
        return None

    def wait_browser_of(self, shell_pid):
        return self.wait_until(lambda: self.browser_of(shell_pid), f"a browser of {shell_pid}")

    def supervisors_of(self, shell_pid):
        return [pid for pid, argv in processes(self.marker)
                if os.path.basename(argv[0]) == "watchdog" and argv[1:] == [EXE, str(shell_pid)]]

    def shells(self, *arguments):
        return [pid for pid, argv in processes(self.marker) if argv[0] == EXE and argv[1:] == list(arguments)]

    def windows_of(self, pid):
        return x("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()

    def wait_window_of(self, pid):
        return self.wait_until(lambda: self.windows_of(pid), f"a window of {pid}")[0]

    def wait_until(self, probe, what, guard=HANG_GUARD):
        return wait_until(probe, what, guard)

    def targets(self, profile):
        """The browser's targets, read over its DevTools port."""
        def read():
            try:
                port = (profile / "DevToolsActivePort").read_text().split()[0]
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as answer:
                    return json.load(answer)
            except (OSError, ValueError, IndexError):
                return None
        return self.wait_until(read, "the browser's targets")

    def run_in_start_page(self, profile, script):
        """Runs `script` once in the start page (top frame, local origin) after it has loaded, over
        the browser's DevTools port: the shipped player has no way in for a test script."""
        guarded = ("(() => { if (window.top !== window || location.origin !== %s) return false;\n"
                   "const run = () => {\n%s\n};\n"
                   "if (document.readyState === 'complete') run(); else addEventListener('load', run);\n"
                   "return true; })()") % (json.dumps(LOCAL_ORIGIN), script)

        def attempt():
            for target in self.targets(profile):
                if target["type"] == "page" and target["url"].startswith(LOCAL_ORIGIN + "/"):
                    try:
                        answer = devtools_call(target["webSocketDebuggerUrl"], "Runtime.evaluate",
                                               {"expression": guarded, "returnByValue": True})
                    except OSError:
                        return False
                    return answer.get("result", {}).get("result", {}).get("value") is True
            return False
        self.wait_until(attempt, "the script run in the start page")

    def close_window(self, process, window):
        x("wmctrl", "-i", "-c", window)
        try:
            return process.wait(HANG_GUARD)
        except subprocess.TimeoutExpired:
            self.fail("the player did not end after its window was closed")

    def read(self, file):
        file.flush()
        file.seek(0)
        return file.read()

    def wait_for_line(self, file, line):
        self.wait_until(lambda: line + "\n" in self.read(file), f"the line {line!r}")

    # --- the page-facing checks -----------------------------------------------------------------

    def assert_demo(self, demo):
        self.assertFalse(demo["device"]["failure"], demo)
        self.assertIsInstance(json.loads(demo["device"]["text"]), str, demo)  # empty with the stand-in tools
        self.assertEqual(demo["shot_src"], "data:image/png;base64,", demo)
        for key, name in (("scan", "list_wifi"), ("join", "connect_to_wifi")):
            self.assertNotIn("not allowed by ACL", demo[key]["text"], name)
            self.assertNotIn("not found", demo[key]["text"], name)
        # The join reaches the command, which finds no NetworkManager here.
        self.assertIn("failure: Failed to connect to WiFi: ", demo["join"]["text"])

    def assert_matrix(self, local, player, foreigners):
        self.assertEqual(local["origin"], LOCAL_ORIGIN)
        for op in ("enable", "is_enabled", "disable"):
            self.assert_answered(local[f"autostart_{op}"], f"plugin:autostart|{op}")
        self.assert_answered(local["get_device_id"], "get_device_id")
        self.assert_refused(local["fs_read"], "plugin:fs|read_file")
        self.assert_refused(local["opener_open"], "plugin:opener|open_url")

        self.assertEqual(player["origin"], PLAYER)
        self.assertTrue(player["has_bridge"])
        for name in ("get_device_id", "take_screenshot", "list_wifi", "connect_with_args"):
            self.assert_answered(player[name], name.replace("connect_with_args", "connect_to_wifi"))
        missing = "invalid args `{0}` for command `connect_to_wifi`: command connect_to_wifi missing required key {0}"
        self.assertEqual(player["connect_no_args"], {"ok": False, "value": missing.format("ssid")})
        self.assertEqual(player["connect_no_password"], {"ok": False, "value": missing.format("password")})
        self.assertEqual(player["connect_bytes"], {"ok": False, "value":
                         "invalid args `ssid` for command `connect_to_wifi`: command connect_to_wifi expected a value "
                         "for key ssid but the IPC call used a bytes payload"})
        self.assertEqual(player["case_differs"], {"ok": False, "value": "Command Get_Device_Id not found"})
        self.assertEqual(player["trailing_blank"], {"ok": False, "value": "Command list_wifi  not found"})
        for op in ("enable", "disable", "is_enabled"):
            self.assert_refused(player[f"autostart_{op}"], f"plugin:autostart|{op}")
        self.assert_refused(player["fs_read"], "plugin:fs|read_file")
        self.assert_refused(player["opener_open"], "plugin:opener|open_url")
        self.assertTrue(player["link_click_taken"])

        for kind, foreign in foreigners.items():
            self.assertEqual(foreign["origin"], FOREIGN, kind)
            for name in ("get_device_id", "take_screenshot", "list_wifi", "connect_to_wifi"):
                self.assert_refused(foreign[name], name)
            for op in ("enable", "disable", "is_enabled"):
                self.assert_refused(foreign[f"autostart_{op}"], f"plugin:autostart|{op}")
            # A raw call around the bridge reaches nothing at all in this engine.
            self.assertFalse(foreign["forged_player"]["ok"], kind)

    # --- the cases ------------------------------------------------------------------------------

    def test_lifecycle(self):
        """Start-up lines, autostart entry, supervisor, the demo's four commands, a killed browser
        restarted by the supervisor without prompts or extra tabs, window closed -> 0."""
        self.site.mode = "demo"
        # The settings file is what chooses the engine here: the supervisor restarts the shell with
        # "--no-watchdog" alone, and the restarted shell must come back on the same engine.
        self.settings.parent.mkdir(parents=True, exist_ok=True)
        self.settings.write_text("# the player's engine\nengine = chromium\n")
        shell = self.start_player()
        self.assert_demo(self.site.wait_for("demo", 1, alive=lambda: shell.poll() is None))
        browser, profile = self.wait_browser_of(shell.pid)
        self.assertEqual(profile, self.profiles / "browser-profile")
        watchdog = self.wait_until(lambda: self.supervisors_of(shell.pid), "a supervisor")
        self.assertEqual(len(watchdog), 1)
        # The supervisor writes to the same output, so its lines may come in between.
        lines = [line for line in self.read(shell.out).splitlines() if not line.startswith("Watchdog starting")]
        supervisor_path = str(pathlib.Path(EXE).parent / "watchdog")
        # The start line names the build and the engine the file chose, before everything else.
        self.assertRegex(lines[0], r"^Glowmere Player \d+\.\d+\.\d+ starting: engine chromium, "
                                   r"rendering the browser's own$")
        self.assertEqual(lines[1:4], ["Autostart enabled successfully",
                                     f"Spawning watchdog to monitor PID {shell.pid}: {supervisor_path}",
                                     "Watchdog spawned successfully"], lines)
        entries = glob.glob(str(self.home / "xdg_config_home" / "autostart" / "*.desktop"))
        self.assertEqual(len(entries), 1)
        self.assertIn(EXE, pathlib.Path(entries[0]).read_text())

        # The browser dies. The shell ends with the failure and the supervisor starts it again
        # (or, should the shell bring up a browser of its own, it goes on): either way the player
        # comes back on the main profile.
        self.wait_window_of(browser)
        os.kill(browser, signal.SIGKILL)
        killed = browser

        def back():
            for pid in ([shell.pid] if shell.poll() is None else []) + self.shells("--no-watchdog"):
                found = self.browser_of(pid)
                if found and found[0] != killed:
                    return pid, found
            return None
        running, (browser, profile) = self.wait_until(back, "the player back after the browser was killed")
        if running != shell.pid:
            self.assertEqual(shell.wait(HANG_GUARD), 101, self.read(shell.err))
            self.assertIn("error while running the shell: the browser ended abnormally (exit code 137)",
                          self.read(shell.err))
            # The restarted shell writes its setup lines once its browser is up, so its browser can
            # be seen a moment before they are.
            self.wait_for_line(shell.out, "Launched by watchdog - skipping watchdog spawn")
        self.assert_demo(self.site.wait_for("demo", 2))
        self.assertEqual(profile, self.profiles / "browser-profile", "the player keeps the main profile")
        # The browser's output beside its profile, the killed run's kept once.
        self.assertTrue((self.profiles / "browser-profile.log").is_file())
        self.assertTrue((self.profiles / "browser-profile.log.1").is_file())

        # No restore prompt, no first-run, welcome or what's-new page: one page, the start page,
        # and one window.
        pages = [t for t in self.targets(profile) if t["type"] == "page"]
        self.assertEqual([t["url"] for t in pages], [LOCAL_ORIGIN + "/index.html"], pages)
        window = self.wait_window_of(browser)
        time.sleep(2)  # a bubble shows shortly after the window, if at all
        self.assertEqual(self.windows_of(browser), [window])

        # The user closes the window: the shell ends with 0 and so does its supervisor.
        x("wmctrl", "-i", "-c", window)
        self.wait_until(lambda: shell.poll() is not None and not self.shells("--no-watchdog"), "the shell's end")
        if running == shell.pid:
            self.assertEqual(shell.returncode, 0, self.read(shell.err))
        self.wait_until(lambda: not self.supervisors_of(shell.pid), "the supervisor's end", guard=30)
        self.assertIn("Watchdog stopping.", self.read(shell.out))

    def test_second_instance(self):
        """A second start beside the first: its own window, supervisor and numbered profile; the
        first keeps the main profile. The permission matrix as the pages see it."""
        self.site.mode = "player"
        local_script = (SHELL_PAGES / "common.js").read_text() + \
            (SHELL_PAGES / "local.js").read_text().replace("/*PLAYER*/", PLAYER)
        first = self.start_player("--engine=chromium", name="first")
        alive = lambda: first.poll() is None
        self.run_in_start_page(self.wait_browser_of(first.pid)[1], local_script)
        player = self.site.wait_for("player", 1, alive=alive)
        local = self.site.wait_for("local", 1, alive=alive)
        foreigners = {kind: self.site.wait_for(kind, 1, alive=alive) for kind in ("foreign-nested", "foreign-navigated")}
        self.assert_matrix(local, player, foreigners)

        second = self.start_player("--engine=chromium", name="second")
        self.site.wait_for("player", 2, alive=lambda: second.poll() is None)
        first_browser, first_profile = self.wait_browser_of(first.pid)
        second_browser, second_profile = self.wait_browser_of(second.pid)
        self.assertEqual(first_profile, self.profiles / "browser-profile")
        self.assertEqual(second_profile, self.profiles / "browser-profile-2")
        self.assertEqual(len(self.wait_until(lambda: self.supervisors_of(first.pid), "first supervisor")), 1)
        self.assertEqual(len(self.wait_until(lambda: self.supervisors_of(second.pid), "second supervisor")), 1)
        first_window = self.wait_window_of(first_browser)
        second_window = self.wait_window_of(second_browser)
        self.assertNotEqual(first_window, second_window)
        for process in (first, second):
            # The supervisor can be seen running a moment before its shell writes that it started.
            self.wait_for_line(process.out, "Watchdog spawned successfully")

        self.assertEqual(self.close_window(second, second_window), 0, self.read(second.err))
        self.assertEqual(self.close_window(first, first_window), 0, self.read(first.err))

    def test_kiosk(self):
        """A loopback player loads with every check on; unmuted media plays without a gesture;
        Ctrl with plus or the wheel leaves the zoom alone."""
        self.site.mode = "kiosk"
        shell = self.start_player("--engine=chromium", "--no-watchdog")
        ready = self.site.wait_for("kiosk-ready", 1, alive=lambda: shell.poll() is None)
        browser, _profile = self.wait_browser_of(shell.pid)
        with open(f"/proc/{browser}/cmdline", "rb") as cmdline:
            switches = cmdline.read().decode()
        self.assertNotIn("LocalNetworkAccess", switches)
        for shipped in ("--kiosk", "--remote-debugging-pipe", "--password-store=basic"):
            self.assertIn(shipped + "\0", switches)
        # The browser reads only the last --enable-features: one, with the storage settings that keep
        # the page's data when the disk runs low (what makes its persist() answer true).
        enabled = [arg for arg in switches.split("\0") if arg.startswith("--enable-features=")]
        self.assertEqual(len(enabled), 1, enabled)
        self.assertIn("StorageQuotaSettings:ShouldRemainAvailableBytes/0/ShouldRemainAvailableRatio/0", enabled[0])
        self.assertEqual(ready["origin"], PLAYER)  # served from 127.0.0.1: a loopback player

        self.assertFalse(ready["activated"], "no gesture before the media started")
        self.assertEqual(ready["play"], "playing", ready)
        self.assertFalse(ready["muted"])
        self.assertFalse(ready["paused"])
        self.assertGreater(ready["time"], 0)

        window = self.wait_window_of(browser)
        # The browser's window as X sees it: kept by the shell from outside.
        state = lambda: x("xprop", "-id", window, "_NET_WM_STATE")
        self.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in state(), "a full-screen window")
        self.wait_until(lambda: "_NET_WM_STATE_ABOVE" in state(), "the window above all others")
        self.wait_until(lambda: '"Glowmere Player"' in x("xprop", "-id", window, "_NET_WM_NAME"), "the product's title")
        self.wait_until(lambda: "Icon (32 x 32)" in x("xprop", "-id", window, "_NET_WM_ICON"), "the product's icon")
        hints = x("xprop", "-id", window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 1080 by 720", hints)

        def seen_all():
            if not self.site.count("kiosk-input"):
                return None
            last = self.site.last("kiosk-input")
            return last if last["seen"]["keys"] >= 3 and last["seen"]["wheels"] >= 3 else None

        # Input to a window can be lost while the window manager is still settling on a loaded
        # machine: it is sent again until the page has seen all of it.
        seen = None
        for _attempt in range(10):
            x("xdotool", "windowactivate", "--sync", window)
            x("xdotool", "mousemove", "--window", window, "400", "300", "click", "1")
            x("xdotool", "key", "--delay", "100", "ctrl+plus", "ctrl+equal", "ctrl+plus")
            x("xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "4", "keyup", "ctrl")
            try:
                seen = self.wait_until(seen_all, "the page seeing the keys and the wheel", guard=10)
                break
            except AssertionError:
                continue
        self.assertIsNotNone(seen, self.site.last("kiosk-input") if self.site.count("kiosk-input") else "no input report")
        time.sleep(1.5)  # a zoom change would have reached the page by now
        after = self.site.last("kiosk-input")
        self.assertEqual(seen["seen"]["keys_prevented"], seen["seen"]["keys"], seen)
        self.assertEqual(seen["seen"]["wheels_prevented"], seen["seen"]["wheels"], seen)
        self.assertEqual(after["dpr"], ready["dpr"], after)
        self.assertEqual(after["inner"], ready["inner"], after)
        self.assertEqual(after["scale"], 1, after)

        self.assertEqual(self.close_window(shell, window), 0, self.read(shell.err))

    def test_sized_answers(self):
        """An answer of megabytes full of characters that need escaping, one of a few bytes and a
        failure reach the framed player exactly as the shell gave them. An answer whose protocol
        message would be longer than the browser reads (it would stop reading the pipe for good)
        ends its call with a failure that says so, and the next call is answered."""
        self.site.mode = "sized_answers"
        shell = self.start_player("--engine=chromium", "--no-watchdog")
        r = self.site.wait_for("sized-answers", 1, alive=lambda: shell.poll() is None)
        self.assertEqual(r["large"], described(sized_answer(4600000)))
        self.assertEqual(r["small"], described(sized_answer(100)))
        self.assertEqual(r["failed"], {"ok": False, "value": "test:sized_answer needs a length"})
        self.assertFalse(r["beyond"]["ok"], r["beyond"])
        self.assertTrue(r["beyond"]["value"].startswith(
            "the answer did not reach the page: Runtime.evaluate: the command is longer than the browser takes ("),
            r["beyond"])
        self.assertEqual(r["after"], described(sized_answer(100)))
        browser, _profile = self.wait_browser_of(shell.pid)
        self.assertEqual(self.close_window(shell, self.wait_window_of(browser)), 0, self.read(shell.err))

    def test_screen_never_blanks(self):
        """The screen saver stays off while the shell drives the browser, and comes back once the
        shell has ended (so the check can fail). Xvfb draws nothing when its saver is on, so the
        saver's state is read from the server."""
        self.site.mode = "plain"
        self.display = hold_display()  # the shell's end must not reset the server
        shell = self.start_player("--engine=chromium", "--no-watchdog")
        self.site.wait_for("plain", 1, alive=lambda: shell.poll() is None)
        x("xset", "s", "3", "3")
        x("xset", "s", "reset")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.assertEqual(screen_saver_state(), "off", "the screen saver came on while the shell ran")
            time.sleep(0.5)
        shell.kill()
        shell.wait(30)
        self.wait_until(lambda: screen_saver_state() == "on", "the saver on once the shell ended", guard=30)


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", ResourceWarning)
    suite = unittest.TestSuite([PlayerAgainstChromium(f"test_{CASE}")])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
