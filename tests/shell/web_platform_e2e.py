#!/usr/bin/env python3
"""What the web platform gives the framed player page, on each engine, in a virtual display.

    web_platform_e2e.py <routing> <player executable> <frame url> <case> [player arguments...]
    web_platform_e2e.py compare <answers.json> <answers.json>

routing is "proxy" (the WebKitGTK test variant) or "chromium-on-path" (the player on its chromium
engine), as in media_e2e.py. The cases:

    probe            the feature questions of tests/support/web_platform_probe.js, answered in the
                     player's frame; the answers that guard sound autoplay, storage and the APIs
                     turned on must hold. GLOWMERE_PROBE_ANSWERS=<folder> also writes every
                     answer there, as <engine>.json.
    storage_offline  the page keeps 1.125 GiB in Cache Storage (past the engine's old 1 GiB
                     ceiling), the player ends; started again with the player address down, the
                     page comes from its service worker and reads every entry back.
    disk_full        the same page on a file system of its own (a small tmpfs in a private mount
                     namespace, root only) stores until refused: the page gets the quota error, the
                     player keeps running, its log is still written, and a start on the full disk
                     writes its settings and shows the page with its content.

compare prints, as a Markdown table, every question two answer files differ on.

The player address and a report origin (reachable when the player address is not) are served by
one loopback proxy that is itself every origin (https through CONNECT with a throwaway
certificate); nothing leaves this machine.
"""
import ctypes
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE))
import media_e2e  # noqa: E402
import media_site  # noqa: E402
import process_tree  # noqa: E402
from loopback_proxy import private_dirs, proxy_env, serve_tls  # noqa: E402
from tls_certificate import make_certificate, spki_pin  # noqa: E402

PROBE_SCRIPT = HERE.parent / "support" / "web_platform_probe.js"
PAGE_SCRIPTS = {"/offline_store.js": HERE / "pages" / "offline_store.js",
                "/offline_sw.js": HERE / "pages" / "offline_sw.js",
                "/probe.js": PROBE_SCRIPT}
REPORT_HOST = "reports.glowmere.test"
GUARD = 180  # seconds; only to end a hung run, never a measure of speed
MiB = 1 << 20
STORED_ENTRY = 32 * MiB
STORED_TOTAL = 36 * STORED_ENTRY  # 1.125 GiB
SMALL_DISK = 1024 * MiB
SKIP = 77

# Answers that differ between the engines, with their reasons in docs/web-platform.md: Debian's
# WebKitGTK is built without WebRTC and Encrypted Media; on Chromium the shell grants the player's
# frame persistent storage (the browser no longer evicts its data for low disk space), while
# WebKitGTK refuses persistence to a frame of another site than the top page.
PERSISTED = {"webkit": False, "chromium": True}
ENGINE_ANSWERS = {
    "webrtc.peer_connection": {"webkit": False, "chromium": True},
    "media.encrypted_media": {"webkit": False, "chromium": True},
    "storage.persisted_before": PERSISTED,
    "storage.persist": PERSISTED,
    "storage.persisted_after": PERSISTED,
    "storage.permission_state": {"webkit": "TypeError", "chromium": "granted"},
}

PROBE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>web platform probe</title></head>
<body style="margin:0;height:100vh;background:#123"><script src="/probe.js"></script><script>
webPlatformProbe({toneUrl: '/media/audio.mp3'}).then(
  (answers) => fetch('/report/probe', {method: 'POST', body: JSON.stringify(answers)}),
  (error) => fetch('/report/probe-failed', {method: 'POST', body: JSON.stringify(String(error))}));
</script></body></html>
"""

OFFLINE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>offline player</title></head>
<body style="margin:0;height:100vh;background:#321"><script src="/offline_store.js"></script>
<script>offlineStore('https://%s');</script></body></html>
""" % REPORT_HOST


class Site(media_site.Site):
    def __init__(self, media_dir, player_host):
        super().__init__(media_dir)
        self.player_host = player_host
        self.page_html = PROBE_PAGE
        self.store = {"store_bytes": 0, "entry_bytes": STORED_ENTRY}
        self.down = False
        self.refused = 0  # requests for the player address refused while it was down


class Handler(media_site.Handler):
    """The player address (its page, scripts and media) and the report origin."""

    def host(self):
        return (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()

    def player_down(self):
        site = self.server.site
        if site.down and self.host() == site.player_host:
            site.refused += 1
            self.close_connection = True
            self.connection.close()
            return True
        return False

    def do_GET(self):
        if self.player_down():
            return None
        path = urllib.parse.urlsplit(self.path).path
        if self.host() == REPORT_HOST:
            if path == "/config":
                return self.reply(200, json.dumps(self.server.site.store).encode(), "application/json")
            return self.reply(404, b"", "text/plain")
        if path == "/":
            return self.reply(200, self.server.site.page_html.encode(), "text/html; charset=utf-8")
        if path in PAGE_SCRIPTS:
            return self.reply(200, PAGE_SCRIPTS[path].read_bytes(), "text/javascript; charset=utf-8")
        return super().do_GET()

    def do_POST(self):
        if self.player_down():
            return None
        return super().do_POST()


class ProxyHandler(media_e2e.ProxyHandler, Handler):
    tunnel = Handler

    def do_CONNECT(self):
        site = self.server.site
        # Down: the connection is dropped, as by a host that cannot be reached. (A 502 answer to
        # CONNECT instead leaves WebKit's service-worker fetch waiting rather than failing.)
        if site.down and self.path.rsplit(":", 1)[0].lower() == site.player_host:
            site.refused += 1
            self.close_connection = True
            self.connection.close()
            return
        super().do_CONNECT()


def private_small_disk(path, size):
    """Mounts a tmpfs of size bytes on path, seen by this process and its children only (a private
    mount namespace, left behind when they end). Must run before any thread starts."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x00020000, 0x4000, 1 << 18
    if libc.unshare(clone_newns) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    if libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0:
        raise OSError(ctypes.get_errno(), "making / private")
    path.mkdir(parents=True, exist_ok=True)
    if libc.mount(b"glowmere-small-disk", str(path).encode(), b"tmpfs", 0, f"size={size}".encode()) != 0:
        raise OSError(ctypes.get_errno(), f"mounting a tmpfs on {path}")


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


class WebPlatform(unittest.TestCase):
    routing = exe = frame = None
    extra = []
    data_root = None  # where the player's folders live; the case's temporary folder by default

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-web-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        player_host = urllib.parse.urlsplit(self.frame).hostname
        cert, key = make_certificate(self.home, player_host, REPORT_HOST)
        self.site = Site(self.home / "media", player_host)
        self.proxy = media_e2e.Proxy(("127.0.0.1", 0), ProxyHandler)
        self.proxy.site = self.site
        serve_tls(self.proxy, cert, key)
        self.addCleanup(self.proxy.server_close)
        self.addCleanup(self.proxy.shutdown)

        root = self.data_root or self.home
        self.env = dict(os.environ, HOME=str(root), **private_dirs(root))
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.env.pop("WAYLAND_DISPLAY", None)
        proxy_url = f"http://127.0.0.1:{self.proxy.server_address[1]}"
        if self.routing == "proxy":
            self.env.update(proxy_env(self.proxy, cert, player_host, REPORT_HOST))
        elif self.routing == "chromium-on-path":
            tools = media_site.stand_in_chromium(self.home / "tools", proxy_url, spki_pin(cert))
            self.env["PATH"] = f"{tools}{os.pathsep}{self.env.get('PATH', '')}"
        else:
            raise SystemExit(f"unknown routing {self.routing}")
        self.marker = f"GLOWMERE_WEB_PLATFORM_TEST={self.home}"
        self.env["GLOWMERE_WEB_PLATFORM_TEST"] = str(self.home)
        self.state_dir = pathlib.Path(self.env["XDG_STATE_HOME"]) / "com.glowmere.player"
        self.runs = 0
        self.process = None

    # --- the player ----------------------------------------------------------------------

    def engine(self):
        return "webkit" if self.routing == "proxy" else "chromium"

    def start(self):
        self.runs += 1
        self.site.clear()
        self.log = open(self.home / f"player-{self.runs}.out", "w+")
        self.process = subprocess.Popen([self.exe, "--no-watchdog", *self.extra], env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.kill)
        return time.monotonic()

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """Asks the player to stop as a service manager does; its exit code."""
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            return self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the player did not end after SIGTERM\n" + self.output())

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        # Whatever the player started (engine processes) carries the marker.
        process_tree.kill_carrying(self.marker)
        self.log.close()

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def wait_for(self, *kinds):
        try:
            reports = self.site.wait_for(list(kinds), self.alive, GUARD)
        except AssertionError as failure:
            self.fail(f"{failure}; reports {self.site.reports}\n{self.output()}")
        self.assertNotIn("failed", self.site.reports, self.site.reports.get("failed"))
        return reports

    # --- the cases -----------------------------------------------------------------------

    def test_probe(self):
        media_site.make_clip(self.site.media_dir, "mp3", seconds=20, recipe=media_site.PROBES["mp3"])
        self.start()
        answers = self.wait_for("probe")["probe"]
        print(json.dumps(answers, indent=1, sort_keys=True), flush=True)
        engine = self.engine()
        if os.environ.get("GLOWMERE_PROBE_ANSWERS"):
            (pathlib.Path(os.environ["GLOWMERE_PROBE_ANSWERS"]) / f"{engine}.json").write_text(
                json.dumps(answers, indent=1, sort_keys=True))
        # Sound starts by itself: an unmuted element's time runs with no gesture ever made.
        self.assertEqual(answers["autoplay.user_activation"], False)
        video = answers["autoplay.video_with_sound"]
        self.assertEqual((video["paused"], video["muted"], video["advanced"], video["error"]),
                         (False, False, True, None), video)
        self.assertEqual((answers["autoplay.audio_play"], answers["autoplay.audio_advanced"]), ("playing", True))
        # Storage: the API is there and the quota is past the old ceiling.
        self.assertTrue(answers["storage.api"])
        self.assertGreater(answers["storage.estimate"]["quota"], 2 * 1024 * MiB, answers["storage.estimate"])
        for question in ("storage.cache_storage", "storage.indexeddb", "storage.service_worker", "context.secure"):
            self.assertTrue(answers[question], question)
        self.assertEqual(answers["storage.origin_private_file_system"], "written and read")
        self.assertTrue(answers["screen.orientation"].startswith("landscape"), answers["screen.orientation"])
        # Where the engines differ, each answers as docs/web-platform.md says and why.
        for question, expected in ENGINE_ANSWERS.items():
            self.assertEqual(answers[question], expected[engine], question)

    def test_storage_offline(self):
        self.site.page_html = OFFLINE_PAGE
        self.site.store = {"store_bytes": STORED_TOTAL, "entry_bytes": STORED_ENTRY}
        self.start()
        reports = self.wait_for("read", "stored")
        stored = reports["stored"]
        print(f"stored {stored['bytes'] / MiB:.0f} MiB in {stored['ms'] / 1000:.1f} s, estimate {stored['estimate']}, "
              f"load average {load_average()}", flush=True)
        self.assertEqual(reports["read"]["entries"], 0)
        self.assertIsNone(stored["failure"], stored)
        self.assertEqual(stored["bytes"], STORED_TOTAL)
        self.assertEqual(stored["persisted"], PERSISTED[self.engine()], stored)
        self.assertEqual(self.stop(), 0, self.output())

        # Started again with the player address down: the service worker shows the page.
        self.site.down = True
        self.site.store = {"store_bytes": 0, "entry_bytes": STORED_ENTRY}
        self.start()
        try:
            read = self.wait_for("read")["read"]
        finally:
            print(f"reports of the start without the player address: {self.site.reports}", flush=True)
        print(f"read back {read['readable']} of {read['entries']} entries in {read['ms'] / 1000:.1f} s, "
              f"{self.site.refused} requests for the player address refused", flush=True)
        self.assertGreater(self.site.refused, 0, "the player address was never asked: not a start without it")
        self.assertTrue(read["controlled"])
        self.assertEqual((read["entries"], read["readable"]), (STORED_TOTAL // STORED_ENTRY,) * 2)
        self.assertEqual(self.stop(), 0, self.output())

    def test_disk_full(self):
        disk = self.data_root
        self.site.page_html = OFFLINE_PAGE
        self.site.store = {"store_bytes": 64 * SMALL_DISK, "entry_bytes": 8 * MiB}
        self.start()
        stored = self.wait_for("read", "stored")["stored"]
        free = shutil.disk_usage(disk).free
        print(f"stored {stored['bytes'] / MiB:.0f} MiB of a {SMALL_DISK // MiB} MiB disk, then {stored['failure']}; "
              f"{free / MiB:.0f} MiB left free; estimate {stored['estimate']}", flush=True)
        self.assertEqual(stored["failure"] and stored["failure"]["name"], "QuotaExceededError", stored)
        self.assertGreater(stored["bytes"], 0)
        self.assertEqual(stored["persisted"], PERSISTED[self.engine()], stored)
        time.sleep(2)
        self.assertTrue(self.alive(), "the player ended when its page filled the disk\n" + self.output())
        # The log is still written: the stop request's line reaches it.
        self.assertEqual(self.stop(), 0, self.output())
        log = (self.state_dir / "player.log").read_text()
        self.assertIn("asked to stop (SIGTERM); ending", log)

        # A start on the full disk writes its settings again and shows the page with its content.
        autostart = pathlib.Path(self.env["XDG_CONFIG_HOME"]) / "autostart"
        for entry in autostart.glob("*.desktop"):
            entry.unlink()
        self.start()
        read = self.wait_for("read")["read"]
        self.assertEqual(read["readable"], stored["entries"], read)
        self.assertEqual(len(list(autostart.glob("*.desktop"))), 1, "the autostart entry was not written")
        self.assertEqual(self.stop(), 0, self.output())


def compare(first, second):
    a, b = (json.loads(pathlib.Path(name).read_text()) for name in (first, second))
    print(f"| question | {pathlib.Path(first).stem} | {pathlib.Path(second).stem} |\n|---|---|---|")
    for question in sorted(set(a) | set(b)):
        if a.get(question) != b.get(question):
            print(f"| `{question}` | {json.dumps(a.get(question))} | {json.dumps(b.get(question))} |")


def main():
    if sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3])
        return
    WebPlatform.routing, WebPlatform.exe, WebPlatform.frame, case = sys.argv[1:5]
    WebPlatform.extra = sys.argv[5:]
    if case == "disk_full":
        if os.geteuid() != 0:
            print("the small disk needs root (a tmpfs in a private mount namespace)")
            sys.exit(SKIP)
        WebPlatform.data_root = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-small-disk-"))
        private_small_disk(WebPlatform.data_root, SMALL_DISK)
    del sys.argv[1:]
    result = unittest.main(argv=[sys.argv[0], f"WebPlatform.test_{case}"], verbosity=2, exit=False).result
    if WebPlatform.data_root:
        ctypes.CDLL(None).umount2(str(WebPlatform.data_root).encode(), 2)  # MNT_DETACH
        shutil.rmtree(WebPlatform.data_root, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
