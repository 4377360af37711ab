#!/usr/bin/env python3
"""End-to-end test of the shell's self-repair in the real engine, inside a virtual display.

    recovery_e2e.py <test-player-executable> <player scheme> <player host> <player port> <frame url> [case]

The player address is served as in player_e2e.py (one loopback proxy, TLS with a throwaway
certificate only the test variant trusts); here the proxy can also refuse the player, as a server
that is down. The player page reports every load of its document with a bridge call's answer.
Faults are caused for real: the web content process is killed or stopped, the server goes away.
One case per run, so that CTest runs them side by side.
"""
import os
import pathlib
import signal
import ssl
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import player_e2e as e2e  # noqa: E402  (reads the five arguments above)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from process_tree import children, named  # noqa: E402
from screen_saver import screen_saver_state  # noqa: E402
from waiting import wait_until  # noqa: E402

GUARD = 150  # seconds; ends a hung run, never a measure of speed


def busy_bound(seconds):
    """A time bound for an idle machine, stretched by the load on this one (its CPUs are shared
    with other builds, and the engine's processes start at the speed the load leaves them)."""
    busy = os.getloadavg()[0] / (os.cpu_count() or 1)
    return seconds * max(1.0, busy)


class DownableProxyHandler(e2e.ProxyHandler):
    """The test proxy, but while the site is down the player's origin cannot be reached."""

    def do_CONNECT(self):
        if self.server.site.down and self.server.site.unanswered:
            # As a server that refuses connections: no answer at all, the request fails.
            self.server.site.refused += 1
            self.close_connection = True
            self.connection.close()
            return
        if self.server.site.down:
            self.server.site.refused += 1
            self.send_response(502, "Bad Gateway")
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.close_connection = True
            return
        # Requests inside a tunnel opened before the server went down fail as well (_serve below).
        super().do_CONNECT()

    def _serve(self):
        if self.server.site.down:
            self.close_connection = True
            self.connection.close()
            return
        super()._serve()

    do_GET = do_POST = do_OPTIONS = _serve


class Site(e2e.Site):
    def __init__(self):
        super().__init__()
        self.down = False
        self.unanswered = False  # while down: connections closed unanswered, not answered 502
        self.refused = 0  # connections to the player refused while down
        self.arrivals = {}
        self.error_status = None  # while set, the player's document is answered with this status
        self.errors_served = 0

    def route(self, scheme, host, port, method, path, body):
        if self.error_status and method == "GET" and path.split("?")[0] == "/" and \
                e2e.origin(scheme, host.lower(), port) == e2e.PLAYER:
            with self.changed:
                self.errors_served += 1
            return self.error_status, {"Content-Type": "text/html"}, \
                f"<html><body><h1>{self.error_status} Service Unavailable</h1></body></html>".encode()
        result = super().route(scheme, host, port, method, path, body)
        with self.changed:
            for kind in self.reports:
                self.arrivals.setdefault(kind, time.monotonic())
        return result

    def loads(self):
        with self.changed:
            return sorted((self.arrivals[k], k, v) for k, v in self.reports.items() if k.startswith("load-"))


def web_processes(pid):
    return named(children(pid), "WebKitWebProces")


class Recovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e2e.PlayerWindowAndBridge.setUpClass.__func__(cls)
        cls.proxy.shutdown()
        cls.proxy.server_close()
        cls.site = Site()
        cls.proxy = e2e.Proxy(("127.0.0.1", 0), DownableProxyHandler)
        cls.proxy.site = cls.site
        cls.proxy.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cls.proxy.tls.load_cert_chain(cls.home / "cert.pem", cls.home / "key.pem")
        threading.Thread(target=cls.proxy.serve_forever, daemon=True).start()
        cls.env["GLOWMERE_TEST_PROXY"] = f"http://127.0.0.1:{cls.proxy.server_address[1]}"

    tearDownClass = classmethod(e2e.PlayerWindowAndBridge.tearDownClass.__func__)

    def start(self, mode, down=False, name=None, error_status=None):
        self.site.mode = mode
        self.site.down = down
        self.site.unanswered = False
        self.site.error_status = error_status
        with self.site.changed:
            self.site.reports.clear()
            self.site.arrivals.clear()
        self.log = open(self.home / f"player-{name or self.id().split('.')[-1]}.log", "w+")
        self.process = subprocess.Popen([e2e.EXE, "--no-watchdog"], env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.addCleanup(self.stop)
        return time.monotonic()

    def stop(self):
        stopped = web_processes(self.process.pid) if self.process.poll() is None else []
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def output(self):
        self.log.flush()
        return (self.home / pathlib.Path(self.log.name).name).read_text()

    def wait(self, predicate, what, guard=GUARD):
        def gone():
            if self.process.poll() is not None:
                return f"the player ended with {self.process.returncode} before: {what}"
            return None
        return wait_until(predicate, what, guard, fail=self.fail, detail=self.output, gone=gone)

    def assert_same_shell(self):
        """The shell that started the case is still the one running: it neither crashed nor
        ended (the cases run it without its supervisor, which would start another)."""
        self.assertIsNone(self.process.poll(), f"the shell ended with {self.process.returncode}\n" + self.output())
        for crash in ("Segmentation fault", "AddressSanitizer"):
            self.assertNotIn(crash, self.output())

    def loads_after(self, instant):
        return [load for load in self.site.loads() if load[0] > instant]

    def web_process(self):
        return self.wait(lambda: (web_processes(self.process.pid) or [None])[0], "a web content process")

    def assert_answered(self, answer):
        self.assertIn("ok", answer)
        if not answer["ok"]:
            self.assertNotIn("not allowed", answer["value"])
            self.assertFalse(answer["value"].startswith("thrown:"), answer["value"])

    def kill_and_expect_back(self, sig, bound, line):
        first = self.wait(lambda: self.site.loads(), "the player's first load")[0]
        victim = self.web_process()
        # Screenshot calls are in flight when it dies; their answers must go nowhere harmlessly.
        # A second more and the content has answered a probe: it runs, it is not starting.
        time.sleep(2)
        killed = time.monotonic()
        os.kill(victim, sig)
        back = self.wait(lambda: self.loads_after(killed), "the player back")[0]
        self.assertNotEqual(back[1], first[1])
        print(f"back after {back[0] - killed:.1f} s (load {os.getloadavg()[0]:.1f})", file=sys.stderr)
        self.assertLess(back[0] - killed, bound, "the player was back too late")
        self.assert_answered(back[2]["answer"])
        self.assertTrue(back[2]["framed"])
        self.assertIn(line, self.output())
        self.assert_same_shell()
        # The old process is ended and reaped, though not necessarily before the new page loaded.
        self.wait(lambda: victim not in web_processes(self.process.pid), "the old web process gone", guard=30)
        return back

    def close_and_expect_zero(self):
        window = self.wait(lambda: e2e.x("xdotool", "search", "--pid", str(self.process.pid), "--onlyvisible",
                                         "--name", f"^{e2e.TITLE}$").split(), "the player's window")
        e2e.x("wmctrl", "-i", "-c", window[0])
        try:
            code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the player did not end after its window was closed")
        self.assertEqual(code, 0, self.output())

    # --- the cases -------------------------------------------------------------------------

    def test_killed_content_process(self):
        self.start("recovery")
        self.wait(lambda: self.site.loads(), "the player's first load")
        # When memory runs out, the kernel ends a content process before the shell.
        shell_score = int(pathlib.Path(f"/proc/{self.process.pid}/oom_score_adj").read_text())
        content_score = int(pathlib.Path(f"/proc/{self.web_process()}/oom_score_adj").read_text())
        self.assertGreaterEqual(content_score, 300)
        self.assertLess(shell_score, content_score)
        self.kill_and_expect_back(signal.SIGKILL, busy_bound(5),
                                  "web content process ended (crashed or was killed); showing the start page again")

    def test_stopped_content_process(self):
        self.start("recovery")
        self.kill_and_expect_back(signal.SIGSTOP, 6 + busy_bound(15), "web content process has not answered for 6 s; ending it")
        self.assertIn("web content process ended (ended by the shell)", self.output())

    def test_player_down_at_start(self):
        self.start("recovery", down=True)
        # Down for 10 s from the shell's first attempt (its start-up takes a while on a busy machine).
        self.wait(lambda: self.site.refused > 0, "the shell's first attempt")
        time.sleep(10)
        self.assertEqual(self.site.loads(), [])
        self.site.down = False
        up = time.monotonic()
        back = self.wait(lambda: self.site.loads(), "the player on screen")[0]
        # The wait for the player in progress when it came back (15 s) bounds it, plus start-up
        # and load time on a loaded machine.
        self.assertLess(back[0] - up, 15 + busy_bound(15))
        self.assert_answered(back[2]["answer"])
        # The proxy answers the refused tunnel with 502, which the engine reports as the frame's answer.
        self.assertRegex(self.output(), r"player not on screen \((not loaded within 15 s|the player address answered "
                                        r"502)\); showing the start page without it until the player address answers "
                                        r"\(attempt 1\)")
        self.assertIn("the player address answers again; loading the player in ", self.output())
        self.assertIn("player loaded after", self.output())
        self.assert_same_shell()

    def test_killed_while_player_down(self):
        self.start("recovery")
        self.wait(lambda: self.site.loads(), "the player's first load")
        victim = self.web_process()
        # Refused outright (no answer at all), longer than the wait for the player: the start page
        # stays without it and the shell's own checks of the player address fail one after another.
        self.site.unanswered = True
        self.site.down = True
        killed = time.monotonic()
        os.kill(victim, signal.SIGKILL)
        self.wait(lambda: "web content process ended (crashed or was killed)" in self.output(), "the crash line")
        self.wait(lambda: "until the player address answers (attempt 1)" in self.output(), "the away line")
        refused = self.site.refused
        self.wait(lambda: self.site.refused >= refused + 3, "three failed checks of the player address")
        self.assertEqual(self.loads_after(killed), [])
        self.assert_same_shell()
        self.site.down = False
        up = time.monotonic()
        back = self.wait(lambda: self.loads_after(killed), "the player on screen")[0]
        # The checks of the player address bring it back, not the next try of a backoff.
        print(f"on screen {back[0] - up:.1f} s after the server was up (load {os.getloadavg()[0]:.1f})",
              file=sys.stderr)
        self.assertLess(back[0] - up, busy_bound(15))
        self.assert_answered(back[2]["answer"])
        self.assertIn("the player address answers again; loading the player in ", self.output())
        self.assert_same_shell()

    def test_error_answer_then_player(self):
        self.start("recovery", error_status=503)
        self.wait(lambda: "player not on screen (the player address answered 503)" in self.output(),
                  "the error answer taken for a failed load")
        time.sleep(3)
        self.assertEqual(self.site.loads(), [])
        served = self.site.errors_served
        self.assertGreater(served, 1, "the player address was not asked again")
        self.site.error_status = None
        up = time.monotonic()
        back = self.wait(lambda: self.site.loads(), "the player on screen")[0]
        print(f"on screen {back[0] - up:.1f} s after the first 200 (load {os.getloadavg()[0]:.1f})",
              file=sys.stderr)
        self.assertLess(back[0] - up, busy_bound(15))
        self.assert_answered(back[2]["answer"])
        self.assertTrue(back[2]["framed"])
        self.assertIn("the player address answers again; loading the player in ", self.output())
        self.assertIn("player loaded after 1 failed attempt\n", self.output())
        self.assert_same_shell()

    def test_busy_page_not_repaired(self):
        """The player's scripts hold its thread for 3 s at a time: slow, not hung."""
        self.start("busy")
        first = self.wait(lambda: self.site.loads(), "the busy player's first load")[0]
        self.wait(lambda: "busy-3" in self.site.reports, "three busy spells", guard=60)
        time.sleep(10)
        self.assertEqual([load[1] for load in self.site.loads()], [first[1]], "the busy page was loaded again")
        self.assertNotIn("has not answered", self.output())
        self.assertNotIn("web content process ended", self.output())

    def test_escalation_after_six_deaths(self):
        self.start("recovery")
        for death in range(6):
            self.wait(lambda: self.site.loads(), "the player loaded")
            victim = self.web_process()
            with self.site.changed:
                self.site.reports.clear()
                self.site.arrivals.clear()
            os.kill(victim, signal.SIGKILL)
            if death < 5:
                self.wait(lambda: victim not in web_processes(self.process.pid), "the killed process gone")
        try:
            code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the shell did not end after the sixth death\n" + self.output())
        self.assertEqual(code, 101)
        self.assertIn("error while running the shell: the web content process ended 6 times within 10 minutes; "
                      "ending the shell so that it starts afresh\n", self.output())
        self.assertEqual(self.output().count("web content process ended (crashed or was killed)"), 5)

    def test_storage_survives_restart_and_killed_content(self):
        self.start("storage", name="storage-1")
        first = self.wait(lambda: self.site.loads(), "the first load")[0][2]
        self.assertEqual((first["local"], first["idb"]), (None, None))
        self.assertEqual(first["idb_put"], "stored")
        killed = time.monotonic()
        os.kill(self.web_process(), signal.SIGKILL)
        again = self.wait(lambda: self.loads_after(killed), "the player back")[0][2]
        self.assertEqual((again["local"], again["idb"]), ("kept", "kept"))
        self.assertIn("glowmere-store=kept", again["cookie"])
        self.close_and_expect_zero()

        self.start("storage", name="storage-2")
        restarted = self.wait(lambda: self.site.loads(), "the load after the restart")[0][2]
        self.assertEqual((restarted["local"], restarted["idb"]), ("kept", "kept"))
        self.assertIn("glowmere-store=kept", restarted["cookie"])
        self.close_and_expect_zero()

    def test_screen_never_blanks(self):
        """Runs without a window manager (with one, Xvfb never blanks anyway). Xvfb draws nothing
        when its saver is on, so the saver's state is read from the server (MIT-SCREEN-SAVER)."""
        self.start("recovery")
        self.wait(lambda: self.site.loads(), "the player on screen")
        e2e.x("xset", "s", "3", "3")
        e2e.x("xset", "s", "reset")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.assertEqual(screen_saver_state(), "off", "the screen saver came on while the shell ran")
            time.sleep(0.5)
        # Without the shell the same server blanks within its 3 s: the check above can fail.
        self.process.terminate()
        self.process.wait(30)
        self.wait_without_process(lambda: screen_saver_state() == "on", "the saver on once the shell ended")

    def wait_without_process(self, predicate, what):
        deadline = time.monotonic() + 30
        while not predicate():
            if time.monotonic() > deadline:
                self.fail(f"never: {what}")
            time.sleep(0.2)

if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(verbosity=2, warnings="ignore")
