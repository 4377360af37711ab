#!/usr/bin/env python3
"""Video in the real player, inside a virtual display: the player page plays a 1080p30 H.264 MP4
and then a 1080p30 VP9 WebM, served with range requests, and must show at least 24 of 30 frames a
second (getVideoPlaybackQuality: total - dropped over 10 s of wall time) without a MediaError,
with the picture on screen really changing.

    media_e2e.py clips <folder>
        Makes the clips once (a CTest fixture shared by every engine's run).
    media_e2e.py play <folder> <routing> <player executable> <frame url> [player arguments...]
        routing tells how the test variant of the player is sent to the test's loopback server:
        "proxy" (the WebKitGTK test variant: GLOWMERE_TEST_PROXY and a trusted test certificate)
        or "chromium-on-path" (the player on its chromium engine: a stand-in "chromium" first on
        PATH starts Debian's with the proxy and the certificate's key hash).

The player address is served by a loopback proxy that is itself the player origin (https through
CONNECT with a throwaway certificate); nothing leaves this machine.
"""
import os
import pathlib
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import media_site  # noqa: E402
from loopback_proxy import open_tunnel, private_dirs, proxy_env, serve_tls  # noqa: E402
from tls_certificate import make_certificate, spki_pin  # noqa: E402
import process_tree  # noqa: E402

SECONDS = 20  # longer than warm-up + window + screen check: no loop restart while measuring
WINDOW = 10
MIN_FPS = 0.8 * media_site.FPS
HANG_GUARD = 120  # only to end a hung run, never a measure of speed
TEST_CLIPS = {
    # name: (clip kind, file name, bit rate): small bit rates keep the making of the clips short
    "h264": ("h264-1080p", "test-h264-1080p.mp4", "2M"),
    "vp9": ("vp9-1080p", "test-vp9-1080p.webm", "2M"),
}


def clip_recipe(name):
    kind, file_name, rate = TEST_CLIPS[name]
    _, mime, args = media_site.CLIPS[kind]
    args = list(args)
    args[args.index("-b:v") + 1] = rate
    if "-maxrate" in args:
        args[args.index("-maxrate") + 1] = rate
    return kind, (file_name, mime, args)


def make_clips(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for name in TEST_CLIPS:
        kind, recipe = clip_recipe(name)
        media_site.make_clip(folder, kind, seconds=SECONDS, recipe=recipe)


class Proxy(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """A forward proxy that is itself every origin asked of it: CONNECT is answered with TLS on the
    test certificate and the tunnel served by the media site; plain requests are served directly."""
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A browser drops connections it no longer needs in the middle of a TLS handshake or a
        # response; what matters to a test shows as a missing report, not as a trace here.
        pass


class ProxyHandler(media_site.Handler):
    tunnel = media_site.Handler  # serves the requests inside a CONNECT tunnel

    def do_CONNECT(self):
        open_tunnel(self, lambda tls: self.tunnel(tls, self.client_address, self.server))


class MediaPlayback(unittest.TestCase):
    folder = routing = exe = frame = None
    extra = []

    def setUp(self):
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-media-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        host = urllib.parse.urlsplit(self.frame).hostname
        cert, key = make_certificate(self.home, host)
        self.proxy = Proxy(("127.0.0.1", 0), ProxyHandler)
        self.proxy.site = media_site.Site(self.folder)
        serve_tls(self.proxy, cert, key)
        self.addCleanup(self.proxy.server_close)
        self.addCleanup(self.proxy.shutdown)
        origin = f"{urllib.parse.urlsplit(self.frame).scheme}://{urllib.parse.urlsplit(self.frame).netloc}"
        self.clips = [name for name in TEST_CLIPS]
        self.proxy.site.config = {
            "clips": [{"name": name, "src": f"{origin}/media/{TEST_CLIPS[name][1]}", "hold": 4, "release": True,
                       "loop": name == self.clips[-1]} for name in self.clips],
            "report": "", "warm": 2, "window": WINDOW, "types": []}

        env = dict(os.environ, HOME=str(self.home), **private_dirs(self.home))
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env.pop("WAYLAND_DISPLAY", None)
        proxy_url = f"http://127.0.0.1:{self.proxy.server_address[1]}"
        if self.routing == "proxy":
            env.update(proxy_env(self.proxy, cert, host))
        elif self.routing == "chromium-on-path":
            tools = media_site.stand_in_chromium(self.home / "tools", proxy_url, spki_pin(cert))
            env["PATH"] = f"{tools}{os.pathsep}{env.get('PATH', '')}"
        else:
            raise SystemExit(f"unknown routing {self.routing}")
        self.marker = f"GLOWMERE_MEDIA_TEST={self.home}"
        env["GLOWMERE_MEDIA_TEST"] = str(self.home)
        self.log = open(self.home / "player.log", "w+")
        self.process = subprocess.Popen([self.exe, "--no-watchdog", *self.extra], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.stop)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        # Whatever the player started (engine processes) carries the marker.
        process_tree.kill_carrying(self.marker)
        self.log.close()

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def check_clip(self, name, trail):
        site = self.proxy.site
        alive = lambda: self.process.poll() is None  # noqa: E731
        try:
            reports = site.wait_for([f"result-{name}"], alive, HANG_GUARD + WINDOW)
        except AssertionError as failure:
            self.fail(f"{failure}; reports {site.reports}\n{self.output()}")
        reported = time.monotonic()
        result = reports[f"result-{name}"]
        self.assertIsNone(result.get("error"), f"MediaError {result}")
        fps, dropped = media_site.frames_shown_per_second(result)
        jumps = media_site.restarts(result)
        # What the machine did meanwhile: processors busy beyond the player's own share are another
        # program's, which a slow window is then read against.
        window = (result["end"]["t"] - result["start"]["t"]) / 1000.0
        busy = trail.cores(reported - window, reported)
        busy_text = (f"processors busy {busy[0]:.2f} of {os.cpu_count()}, the player's processes {busy[1]:.2f}"
                     if busy else "processors busy: not sampled")
        print(f"{name}: {fps:.1f} frames shown per second, {dropped} dropped, {jumps} jumps back, "
              f"{result['width']}x{result['height']}, load average "
              f"{' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}, {busy_text}", flush=True)
        self.assertEqual((result["width"], result["height"]), (1920, 1080))
        self.assertGreaterEqual(fps, MIN_FPS, result)
        # The clip is longer than the window: the media time only goes forward (the engine's
        # default pipeline jumped back to the first frame once the download had completed).
        self.assertEqual(jumps, 0, result)
        # The counters say frames were shown; the screen must say so too (the page holds the clip
        # playing until the test releases it).
        self.assertGreaterEqual(media_site.screen_changes(os.environ, count=3, gap=1.0), 1,
                                "the picture did not change on screen")

    def test_plays_in_real_time(self):
        site = self.proxy.site
        alive = lambda: self.process.poll() is None  # noqa: E731
        trail = media_site.CpuTrail(self.process.pid)
        self.addCleanup(trail.stop)
        for name in self.clips:
            with self.subTest(clip=name):
                try:
                    self.check_clip(name, trail)
                finally:
                    # The page holds this clip until now: the screenshots above never fall into the
                    # next clip's warm-up or window.
                    site.release(name)
        # The WebKitGTK shell says once which rendering path it took (it plays on that path here).
        if self.routing == "proxy":
            chosen = [line for line in self.output().splitlines() if line.startswith("rendering: ")]
            print(f"{chosen}", flush=True)
            self.assertEqual(len(chosen), 1, self.output())
        # Signage loops its clips: past the end of the last one, the loop restarts and plays on.
        name = self.clips[-1]
        looped = site.wait_for([f"looped-{name}"], alive, HANG_GUARD)[f"looped-{name}"]
        print(f"{name} past its end: {looped}", flush=True)
        self.assertTrue(looped["wrapped"], looped)
        self.assertFalse(looped["paused"] or looped["ended"], looped)
        self.assertGreater(looped["after"], looped["before"] + 1.0, looped)


def main():
    mode = sys.argv[1]
    if mode == "clips":
        make_clips(sys.argv[2])
        return
    MediaPlayback.folder, MediaPlayback.routing, MediaPlayback.exe, MediaPlayback.frame = sys.argv[2:6]
    MediaPlayback.extra = sys.argv[6:]
    del sys.argv[1:]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
