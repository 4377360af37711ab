#!/usr/bin/env python3
"""Availability benchmark: seconds of broken screen per fault, read off the screen from outside the
player, on both Linux engines.

    availability.py --player <glowmere-player built for the shipped player address>
                    [--engines webkit,chromium] [--rounds N] [--outage SECONDS] [--faults a,b,...]
                    [--out DIR] [--serial] [--memory-limit MIB] [--leak-rate MB_PER_S]
                    [--leak-window SECONDS]

The player runs as at login: the program alone, no switch, so that it starts its supervisor
(`watchdog`, beside it) as it does on a signage board; the chromium engine is chosen in its settings
file. It shows a signage page (bench/page/availability.html: slides every 3 s, and a marker in the
top-left corner whose colour steps through a known palette every 100 ms) from an https server this
benchmark runs and breaks on purpose.

Each engine runs in a network and mount namespace of its own (so both can run at once, each with
its server on the player address's own port 443, and nothing can leave the machine), inside a
fresh Xvfb 1920 x 1080 with openbox and a session bus. In that namespace the player address's host
is 127.0.0.1 (/etc/hosts) and the system's trusted authorities are the one this run made (the
CA bundle GnuTLS reads); Chromium, which does not read that bundle, is told the server key's pin by
a stand-in `chromium` first on PATH (tests/support/chromium_stand_in.py).

Every 100 ms the screen's top-left corner is read over X (python3-xlib, get_image). A sample is
broken when the marker is missing (no palette colour there) or has not changed for a second (a
frozen picture). For each fault the figure is the broken time from the fault until the screen has
been live for 5 s again, and has stayed live for 5 s past the end of the fault (so an outage's
later breaks count); a fault after which that does not happen within --give-up seconds of its end
counts as not recovered, and the player is started afresh for the next one.

Faults (names for --faults):
  start            from the exec of the player to the page live
  content_killed   every web content process of the player killed (SIGKILL)
  content_hung     every web content process stopped (SIGSTOP)
  shell_killed     the shell killed (SIGKILL); its supervisor starts it again
  refused          the address refuses connections for --outage s, the page left alone
  refused_death    the same, and the web content processes killed 1 s into it
  http503_death    the address answers 503 for --outage s, content killed 1 s into it
  silent_death     the address accepts connections but never answers for --outage s, content
                   killed 1 s into it
  cert_not_yet_valid  (WebKitGTK) the player started while the address's certificate becomes
                   valid only --outage s later, as a board whose clock is behind sees it at boot
  daily_restart    the player's own restart at 14:01 local time (it is given a time zone in which
                   that comes 130 s after its start; it restarts only after 120 s of uptime)
  memory_leak      the player (supervisor, shell and engine together) started in a memory cgroup
                   of --memory-limit MiB (v1 or v2, whichever is mounted with a memory controller;
                   skipped with the reason when neither can be used), on a variant of the page that,
                   from 15 s after the exec, leaks --leak-rate MB/s for --leak-window s and then lets
                   go (bench/page/availability-leak.js). Every content process the kernel ends
                   reloads the page, which leaks again until the window is over, so the figure is the
                   broken time summed over all those deaths: from the leak's start until the screen
                   has been live for 5 s, ending at least 5 s after the window. Also reported: how
                   many processes the kernel's out-of-memory killer ended in the cgroup, how many
                   content deaths the shell logged, and whether the shell that ran when the leak
                   began is still the one running at the end
  sw_refused_death, sw_http503_death
                   refused_death and http503_death on a variant of the page that registers a
                   service worker serving the page and its script from its cache
                   (bench/page/availability-sw.js), measured once the worker is active, on a player
                   with fresh folders of its own; an engine that cannot run the worker there gets
                   "—" with the reason the page gave

A benchmark, never a test: nothing here passes or fails on a figure. Writes results-<engine>.json
and the players' logs into --out and prints the table (min / median / max per fault per engine,
and the load average before and after).
"""
import argparse
import http.server
import json
import os
import pathlib
import shutil
import signal
import socket
import socketserver
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from chromium_stand_in import QUIET, write_chromium  # noqa: E402
from loopback_proxy import QuietHandler, answer  # noqa: E402
from process_tree import descendants  # noqa: E402
from tls_certificate import spki_pin  # noqa: E402

HOST = "signage-player.glowmere-digital.example"  # the shipped build's player address
PORT = 443
CHROMIUM = "/usr/lib/chromium/chromium"
# Kept in step with the palette of bench/page/availability.html.
MARKER_PALETTE = [(0xFF, 0, 0), (0, 0xFF, 0), (0, 0, 0xFF), (0xFF, 0xFF, 0), (0xFF, 0, 0xFF), (0, 0xFF, 0xFF),
                  (0xFF, 0x80, 0), (0x80, 0, 0xFF)]
MARKER_SIZE = 24
SAMPLE_INTERVAL = 0.1
FROZEN_AFTER = 1.0  # a marker unchanged this long is a frozen picture
LIVE_AGAIN = 5.0  # the screen counts as back once it has been live this long
RESTART_MINUTE = 14 * 3600 + 60  # the player's daily restart, 14:01 local (src/core/daily_restart.hpp)
DAILY_LEAD = 130  # seconds from the exec to 14:01 local; the restart needs 120 s of uptime
LEAK_DELAY = 15  # seconds from the exec to the start of the leak: the page is live by then
ALL_FAULTS = ["start", "content_killed", "content_hung", "shell_killed", "refused", "refused_death",
              "http503_death", "silent_death", "cert_not_yet_valid", "daily_restart", "memory_leak",
              "sw_refused_death", "sw_http503_death"]
WEBKIT_ONLY = {"cert_not_yet_valid"}
# The outages: the server's mode, whether the content processes are killed 1 s into it, and the
# variant of the page served.
OUTAGES = {
    "refused": ("refused", False, "plain"),
    "refused_death": ("refused", True, "plain"),
    "http503_death": ("http503", True, "plain"),
    "silent_death": ("silent", True, "plain"),
    "sw_refused_death": ("refused", True, "service_worker"),
    "sw_http503_death": ("http503", True, "service_worker"),
}
# Faults measured on a player session of their own, after the others of a round: the outages on
# another variant of the page among them.
OWN_SESSION = ["cert_not_yet_valid", "memory_leak", *(f for f, (_, _, page) in OUTAGES.items() if page != "plain")]
TITLES = {
    "start": "start, from exec to the page live",
    "content_killed": "web content process killed",
    "content_hung": "web content process hung (`SIGSTOP`)",
    "shell_killed": "the shell killed (its supervisor starts it again)",
    "refused": "the address refuses connections for {N} s, page left alone",
    "refused_death": "the same, and the web content process dies 1 s into it",
    "http503_death": "the address answers 503 for {N} s, and the web content process dies 1 s into it",
    "silent_death": "the address accepts connections but never answers for {N} s, web content process dies 1 s in",
    "cert_not_yet_valid": "the address's certificate not yet valid for {N} s from the exec, then valid",
    "daily_restart": "the daily restart at 14:01",
    "memory_leak": "the page leaks {R} MB/s for {W} s, shell and engine in a {L} MiB memory limit",
    "sw_refused_death": "service worker page: the address refuses connections for {N} s, web content process dies 1 s in",
    "sw_http503_death": "service worker page: the address answers 503 for {N} s, web content process dies 1 s in",
}


def title(fault, params):
    """A fault's row title, with the run's outage and leak figures filled in."""
    text = TITLES[fault]
    for key, name in (("{N}", "outage"), ("{R}", "leak_rate"), ("{W}", "leak_window"), ("{L}", "memory_limit")):
        text = text.replace(key, f"{params.get(name, 0):g}")
    return text


# --- the signage server --------------------------------------------------------------------------

class Site:
    """What the player address does now: "up", "refused", "http503" or "silent"; and which variant
    of the signage page it serves: "plain", "leak" (with `leak`: from, until, rate) or
    "service_worker"."""

    def __init__(self):
        self.mode = "up"
        self.changed = threading.Condition()
        self.connections = set()
        self.requests = 0
        self.paths = []  # every request's path, the service worker page's reports among them
        self.handshake_failures = []  # for the log of a run that never loads
        self.variant = "plain"
        self.leak = None

    def page(self, plain):
        """The signage page of the current variant, made from the plain one."""
        if self.variant == "leak":
            plan = json.dumps({"from": int(self.leak["from"] * 1000), "until": int(self.leak["until"] * 1000),
                               "rate": int(self.leak["rate"])})
            script = (HERE / "page" / "availability-leak.js").read_text()
            extra = f"<script>window.leakPlan = {plan};</script>\n<script>\n{script}</script>\n"
        elif self.variant == "service_worker":
            extra = '<script src="/availability-sw-page.js"></script>\n'
        else:
            return plain
        return plain.replace(b"</body>", extra.encode() + b"</body>")


# The service worker variant's files, and the paths its page reports on (answered with nothing).
SCRIPTS = {"/availability-sw.js", "/availability-sw-page.js"}
REPORTS = {"/service-worker-ready", "/service-worker-failed", "/service-worker-missing"}


class Handler(QuietHandler):
    def answer(self, status, body, mime="text/html; charset=utf-8"):
        answer(self, status, {"Content-Type": mime}, body)

    def do_GET(self):
        site = self.server.site
        site.requests += 1
        path = self.path.split("?")[0]
        site.paths.append(self.path)
        with site.changed:
            mode = site.mode
            if mode == "silent":
                # A backend that took the connection and hangs: nothing comes back until it is over,
                # and then the connection just closes.
                site.changed.wait_for(lambda: site.mode != "silent")
                self.close_connection = True
                return
        if mode == "http503":
            self.answer(503, b"<!DOCTYPE html><title>503 Service Unavailable</title><h1>503 Service Unavailable</h1>")
        elif path == "/":
            self.answer(200, site.page(self.server.page))
        elif path in SCRIPTS:
            self.answer(200, (HERE / "page" / path[1:]).read_bytes(), "text/javascript; charset=utf-8")
        elif path in REPORTS:
            self.answer(204, b"", "text/plain")
        else:
            self.answer(404, b"not found", "text/plain")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """HTTPS on 127.0.0.1:443; the TLS handshake runs on each connection's own thread, so that a
    client stuck in it holds up nobody else. `tls` may be replaced at any time."""
    daemon_threads = True
    allow_reuse_address = True

    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            tls = self.tls.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError) as error:
            self.site.handshake_failures.append(str(error))
            return
        # The TLS socket has taken over the connection (wrapping detaches the plain one).
        with self.site.changed:
            self.site.connections.add(tls)
        try:
            super().finish_request(tls, client_address)
        except OSError:
            pass
        finally:
            with self.site.changed:
                self.site.connections.discard(tls)
            try:
                tls.close()
            except OSError:
                pass


class Signage:
    """The server of one run: started, stopped (refusing: nothing listens on the port) and moved
    between modes."""

    def __init__(self, site, page):
        self.site, self.page, self.server, self.tls = site, page, None, None

    def use(self, cert, key):
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        if self.server:
            self.server.tls = self.tls

    def listen(self):
        self.server = Server(("127.0.0.1", PORT), Handler)
        self.server.site, self.server.page, self.server.tls = self.site, self.page, self.tls
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def set_mode(self, mode):
        if mode == "refused" and self.server:
            # A server that is down: the port refuses, and open connections are reset.
            self.server.shutdown()
            self.server.server_close()
            self.server = None
            with self.site.changed:
                for connection in list(self.site.connections):
                    try:
                        connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        with self.site.changed:
            self.site.mode = mode
            self.site.changed.notify_all()
        if mode != "refused" and self.server is None:
            self.listen()


# --- certificates ----------------------------------------------------------------------------------

def openssl(*args, faketime=None):
    command = (["faketime", "-f", f"@{faketime}"] if faketime else []) + ["openssl", *args]
    subprocess.run(command, check=True, capture_output=True)


def make_authority(folder):
    """A throwaway authority and one server key; returns (ca.pem, key.pem)."""
    ca, ca_key, key = folder / "ca.pem", folder / "ca-key.pem", folder / "key.pem"
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "3",
            "-subj", "/CN=glowmere availability benchmark authority", "-keyout", str(ca_key), "-out", str(ca))
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(key))
    return ca, key


def make_server_certificate(folder, name, key, valid_from=None):
    """The player address's certificate for `key`, signed by the authority, valid from `valid_from`
    (a Unix time; now when None) for two days."""
    csr, cert = folder / f"{name}.csr", folder / f"{name}.pem"
    openssl("req", "-new", "-key", str(key), "-subj", f"/CN={HOST}", "-out", str(csr))
    extensions = folder / "server.ext"
    extensions.write_text(f"subjectAltName=DNS:{HOST}\nextendedKeyUsage=serverAuth\n")
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(valid_from)) if valid_from else None
    openssl("x509", "-req", "-in", str(csr), "-CA", str(folder / "ca.pem"), "-CAkey", str(folder / "ca-key.pem"),
            "-CAcreateserial", "-days", "2", "-extfile", str(extensions), "-out", str(cert),
            faketime=f"{stamp}" if stamp else None)
    return cert


# --- the screen ------------------------------------------------------------------------------------

class Screen:
    """Samples the top-left corner every 100 ms on a thread of its own: (time, palette index or
    None) per sample."""

    def __init__(self):
        from Xlib import X, display  # python3-xlib
        self.X = X
        self.display = display.Display()
        self.root = self.display.screen().root
        self.samples = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self.run, daemon=True).start()

    def colour(self):
        image = self.root.get_image(0, 0, MARKER_SIZE, MARKER_SIZE, self.X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        seen = set()
        for x, y in ((4, 4), (12, 12), (19, 19), (4, 19), (19, 4)):
            offset = (y * MARKER_SIZE + x) * 4
            b, g, r = data[offset], data[offset + 1], data[offset + 2]
            seen.add((r, g, b))
        if len(seen) != 1:
            return None
        (r, g, b), = seen
        for index, (pr, pg, pb) in enumerate(MARKER_PALETTE):
            if abs(r - pr) <= 40 and abs(g - pg) <= 40 and abs(b - pb) <= 40:
                return index
        return None

    def run(self):
        due = time.monotonic()
        while self.running:
            now = time.monotonic()
            try:
                value = self.colour()
            except Exception:  # noqa: BLE001  a sample that cannot be read is a broken one
                value = None
            with self.lock:
                self.samples.append((now, value))
            due += SAMPLE_INTERVAL
            time.sleep(max(0.0, due - time.monotonic()))

    def states(self, since):
        """(time, broken, why) for every sample from `since` on; why is "gone" or "frozen"."""
        with self.lock:
            samples = list(self.samples)
        result, previous, changed = [], None, None
        for instant, value in samples:
            if value is None:
                changed = None
            elif value != previous or changed is None:
                changed = instant
            previous = value
            if instant < since:
                continue
            if value is None:
                result.append((instant, True, "gone"))
            elif instant - changed >= FROZEN_AFTER:
                result.append((instant, True, "frozen"))
            else:
                result.append((instant, False, None))
        return result

    def live_streak(self):
        """Seconds the screen has been live up to now."""
        states = self.states(time.monotonic() - 30)
        if not states or states[-1][1]:
            return 0.0
        start = states[-1][0]
        for instant, broken, _ in reversed(states):
            if broken:
                break
            start = instant
        return states[-1][0] - start


def broken_until_back(screen, since, fault_end, give_up):
    """Waits until the screen has been live for LIVE_AGAIN s, ending at least LIVE_AGAIN s after
    `fault_end`; returns {"broken": seconds broken from `since` until then, "gone", "frozen"}, or
    None if that did not happen by `give_up` (a monotonic instant)."""
    while True:
        now = time.monotonic()
        states = screen.states(since)
        streak = None
        broken = {"gone": 0.0, "frozen": 0.0}
        for i, (instant, is_broken, why) in enumerate(states):
            following = states[i + 1][0] if i + 1 < len(states) else instant + SAMPLE_INTERVAL
            if is_broken:
                broken[why] += min(following - instant, 0.5)
                streak = None
            elif streak is None:
                streak = instant
            if streak is not None and instant - streak >= LIVE_AGAIN and instant >= fault_end + LIVE_AGAIN:
                return {"broken": round(broken["gone"] + broken["frozen"], 2), "gone": round(broken["gone"], 2),
                        "frozen": round(broken["frozen"], 2)}
        if now > give_up:
            return None
        time.sleep(0.2)


# --- the player ------------------------------------------------------------------------------------

def processes(marker):
    """(pid, argv) of the living processes that carry the run's marker in their environment."""
    found = []
    needle = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if needle not in pathlib.Path(f"/proc/{entry}/environ").read_bytes().split(b"\0"):
                continue
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            argv = [a.decode(errors="replace") for a in pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0") if a]
        except OSError:
            continue
        if argv:
            found.append((int(entry), argv))
    return found


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


class Player:
    """One player installation (its XDG folders); `name` tells its session logs apart, and `group`
    (a MemoryGroup) is the cgroup every session starts in."""

    def __init__(self, exe, engine, home, out, name="", group=None):
        self.exe, self.engine, self.home, self.out = exe, engine, home, out
        self.name, self.group, self.log = name, group, None
        self.marker = f"GLOWMERE_AVAILABILITY_RUN={uuid.uuid4().hex}"
        self.sessions = 0
        self.env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            self.env[name] = str(home / name.lower())
        self.env["HOME"] = str(home)
        name, _, value = self.marker.partition("=")
        self.env[name] = value
        self.env.pop("WAYLAND_DISPLAY", None)
        if engine == "chromium":
            settings = home / "xdg_config_home" / "com.glowmere.player" / "player.conf"
            settings.parent.mkdir(parents=True, exist_ok=True)
            settings.write_text("engine = chromium\n")

    def start(self, tz):
        self.stop()
        self.sessions += 1
        env = dict(self.env, TZ=tz)
        self.log = self.out / f"{self.engine}{'-' + self.name if self.name else ''}-session{self.sessions}.log"
        log = open(self.log, "w")
        started = time.monotonic()
        # As at login: the program alone, which starts its supervisor beside it; in the cgroup from
        # its first instruction on, so that everything it starts is counted there too.
        command = [self.exe] if self.group is None else self.group.enter([self.exe])
        subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         start_new_session=True)
        log.close()
        return started

    def stop(self):
        # Chromium's processes lose the marker (their command lines are written over it), and a
        # stopped renderer would outlive its browser.
        content = [pid for shell in self.shells() for pid in descendants(shell)]
        # Supervisors first, so that nothing is started again meanwhile.
        for _ in range(100):
            found = processes(self.marker)
            if not found:
                signal_all(content, signal.SIGKILL)
                return
            watchdogs = [pid for pid, argv in found if os.path.basename(argv[0]) == "watchdog"]
            signal_all(watchdogs or [pid for pid, _ in found], signal.SIGKILL)
            time.sleep(0.1)

    def shells(self):
        return [pid for pid, argv in processes(self.marker) if os.path.basename(argv[0]) == "glowmere-player"]

    def content(self):
        """The processes that draw the page: WebKit's web processes, Chromium's renderers (the
        start page's and the frame's are separate ones there; the spare one is among them)."""
        if self.engine == "webkit":
            found = []
            for shell in self.shells():
                for pid in descendants(shell):
                    try:
                        if pathlib.Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                            found.append(pid)
                    except OSError:
                        pass
            return found
        found = []
        # Chromium rewrites its processes' command lines over their environment, the run's marker
        # with it: its renderers are found below the shells.
        for shell in self.shells():
            for pid in descendants(shell):
                try:
                    words = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").split()
                except OSError:
                    continue
                # Chromium's own WebUI and extension renderers draw nothing of the page.
                if b"--type=renderer" in words and b"--top-chrome-webui" not in words and \
                        b"--extension-process" not in words:
                    found.append(pid)
        return found


class MemoryGroup:
    """A memory cgroup of its own below the benchmark's, limited to `limit` bytes: cgroup v1's
    memory controller or cgroup v2's, whichever is mounted and usable. `unusable` says why neither
    is (then nothing was made)."""

    def __init__(self, name, limit):
        self.path, self.version, self.relative, self.unusable = None, None, None, None
        mounts = {}
        for line in pathlib.Path("/proc/self/mountinfo").read_text().splitlines():
            fields = line.split()
            dash = fields.index("-")
            kind, options = fields[dash + 1], fields[dash + 3].split(",") + fields[5].split(",")
            if kind == "cgroup" and "memory" in options:
                mounts.setdefault(1, (fields[3], fields[4]))
            elif kind == "cgroup2":
                mounts.setdefault(2, (fields[3], fields[4]))
        own = {}
        for line in pathlib.Path("/proc/self/cgroup").read_text().splitlines():
            number, controllers, path = line.split(":", 2)
            if number == "0" and controllers == "":
                own[2] = path
            elif "memory" in controllers.split(","):
                own[1] = path
        reasons = []
        for version in (1, 2):
            if version not in mounts or version not in own:
                reasons.append(f"cgroup v{version}: no memory controller mounted")
                continue
            root, mount = mounts[version]
            # The mount shows the hierarchy from `root` on; our own group is given from the top.
            relative = os.path.relpath(own[version], root) if own[version].startswith(root) else own[version]
            parent = pathlib.Path(mount) if relative == "." else pathlib.Path(mount) / relative.lstrip("/")
            try:
                self.make(version, parent / name, limit)
                self.relative = f"{own[version].rstrip('/')}/{name}"  # as the kernel's log names the group
                return
            except OSError as error:
                reasons.append(f"cgroup v{version} at {parent}: {error.strerror or error}")
        self.unusable = "; ".join(reasons)

    def make(self, version, path, limit):
        if version == 2:
            controllers = (path.parent / "cgroup.subtree_control").read_text().split()
            if "memory" not in controllers:
                (path.parent / "cgroup.subtree_control").write_text("+memory")
        path.mkdir()
        try:
            if version == 1:
                (path / "memory.limit_in_bytes").write_text(str(limit))
                if (path / "memory.memsw.limit_in_bytes").exists():
                    (path / "memory.memsw.limit_in_bytes").write_text(str(limit))
            else:
                (path / "memory.max").write_text(str(limit))
                if (path / "memory.swap.max").exists():
                    (path / "memory.swap.max").write_text("0")
        except OSError:
            path.rmdir()
            raise
        self.path, self.version = path, version

    def enter(self, command):
        """`command` run so that it joins the group before its exec."""
        return ["/bin/sh", "-c", f'echo $$ > "{self.path}/cgroup.procs" && exec "$@"', "sh", *command]

    def oom_kills(self):
        """Processes the kernel's out-of-memory killer has ended in the group so far."""
        text = (self.path / ("memory.oom_control" if self.version == 1 else "memory.events")).read_text()
        for line in text.splitlines():
            key, _, value = line.partition(" ")
            if key == "oom_kill":
                return int(value)
        return None

    def killed(self):
        """The processes the kernel's out-of-memory killer ended in the group, by name and score, from
        its log (None where the log cannot be read)."""
        try:
            log = subprocess.run(["dmesg"], capture_output=True, text=True, check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            return None
        names, ours = [], False
        for line in log.splitlines():
            if "oom-kill:" in line:
                ours = f"task_memcg={self.relative}," in line
            elif ours and "Killed process" in line:
                # "Killed process PID (NAME) ... oom_score_adj:N": the score tells Chromium's
                # renderers (all named "chromium") from its browser.
                name = line.split("(", 1)[1].split(")", 1)[0]
                names.append(f"{name} (oom_score_adj {line.rsplit('oom_score_adj:', 1)[-1].strip()})")
                ours = False
        return names

    def peak(self):
        """The group's highest memory use so far, in bytes (None where the kernel does not tell)."""
        file = self.path / ("memory.max_usage_in_bytes" if self.version == 1 else "memory.peak")
        try:
            return int(file.read_text())
        except (OSError, ValueError):
            return None

    def remove(self):
        for _ in range(50):
            try:
                self.path.rmdir()
                return
            except OSError:
                time.sleep(0.1)
        print(f"cannot remove the cgroup {self.path} (processes left in it)", file=sys.stderr, flush=True)


def time_zone(lead):
    """A TZ in which it is 14:01:00 `lead` seconds from now (POSIX counts offsets west of UTC)."""
    now = time.time() + lead
    utc = int(now) % 86400
    offset = (utc - RESTART_MINUTE) % 86400
    if offset > 43200:
        offset -= 86400
    sign = "+" if offset >= 0 else "-"
    offset = abs(offset)
    return f"GLW{sign}{offset // 3600}:{offset % 3600 // 60:02d}:{offset % 60:02d}", now - time.time()


def far_time_zone():
    """A TZ in which the daily restart is half a day away."""
    return time_zone(12 * 3600)[0]


# --- one engine's rounds ------------------------------------------------------------------------------

class Run:
    def __init__(self, args, engine, folder, key):
        self.args, self.engine, self.folder, self.key = args, engine, folder, key
        self.site = Site()
        self.signage = Signage(self.site, (HERE / "page" / "availability.html").read_bytes())
        self.cert = make_server_certificate(folder, "server", self.key)
        self.signage.use(self.cert, self.key)
        self.signage.listen()
        self.tools = None
        if engine == "chromium":
            self.tools = folder / "tools"
            self.tools.mkdir()
            write_chromium(self.tools, [f"--ignore-certificate-errors-spki-list={spki_pin(self.cert)}",
                                        f"--host-resolver-rules=MAP {HOST} 127.0.0.1:{PORT}", *QUIET])
        self.main = self.player = self.new_player("home")
        self.screen = Screen()
        self.results = {fault: [] for fault in args.faults}
        self.live = False

    def new_player(self, name, group=None):
        """A player with fresh folders of its own, `name` telling its folder and logs apart."""
        home = self.folder / name
        home.mkdir()
        player = Player(self.args.player, self.engine, home, self.args.out, "" if name == "home" else name, group)
        if self.tools:
            player.env["PATH"] = f"{self.tools}{os.pathsep}{player.env.get('PATH', '')}"
        return player

    def record(self, fault, value, round_number):
        self.results[fault].append(value)
        if value is None:
            text = "not back"
        elif "unsupported" in value:
            text = f"not measured: {value['unsupported']}"
        else:
            text = f"{value['broken']:.1f} s (gone {value['gone']:.1f}, frozen {value['frozen']:.1f})"
            if "kills" in value:
                text += (f"; {value['kills']} out-of-memory kill(s), {value['ended']} content death(s) logged "
                         f"({value['memory_lines']} over the memory limit), the kernel's log names "
                         f"{', '.join(value['killed']) if value['killed'] else 'none'}, peak {value['peak_mib']} MiB, "
                         f"shell {'the same' if value['shell_kept'] else 'NOT the same'}")
        print(f"[{self.engine}] round {round_number} {fault}: {text}; load {os.getloadavg()[0]:.1f}",
              file=sys.stderr, flush=True)
        if value is None or "unsupported" in value:
            self.live = False

    def fresh(self, tz=None):
        """A new session of the player, live for LIVE_AGAIN s; returns (exec instant, figure)."""
        self.signage.use(self.cert, self.key)
        self.signage.set_mode("up")
        started = self.player.start(tz or far_time_zone())
        figure = broken_until_back(self.screen, started, started, started + 90)
        self.live = figure is not None
        return started, figure

    def ensure_live(self):
        if not self.live or self.player.content() == []:
            self.fresh()
        return self.live

    def wait_content(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.player.content()
            if found:
                return found
            time.sleep(0.1)
        return []

    def kill_content(self, sig=signal.SIGKILL):
        victims = self.wait_content()
        signal_all(victims, sig)
        print(f"[{self.engine}] {signal.Signals(sig).name} to {len(victims)} content process(es)", file=sys.stderr,
              flush=True)
        return victims

    def outage(self, fault):
        mode, death, _variant = OUTAGES[fault]
        n = self.args.outage
        t0 = time.monotonic()
        self.signage.set_mode(mode)
        if death:
            time.sleep(1)
            self.kill_content()
        time.sleep(max(0.0, t0 + n - time.monotonic()))
        self.signage.set_mode("up")
        end = time.monotonic()
        return broken_until_back(self.screen, t0, end, end + self.args.give_up)

    def fault(self, fault):
        """Causes one fault on a live player and measures it."""
        if fault == "content_killed":
            t0 = time.monotonic()
            self.kill_content()
            return broken_until_back(self.screen, t0, t0, t0 + self.args.give_up)
        if fault == "content_hung":
            t0 = time.monotonic()
            stopped = self.kill_content(signal.SIGSTOP)
            figure = broken_until_back(self.screen, t0, t0, t0 + self.args.give_up)
            # Whatever the shell left of the stopped processes goes now (its repair may have
            # replaced them without ending them).
            signal_all([pid for pid in stopped if pid in self.player.content()], signal.SIGKILL)
            return figure
        if fault == "shell_killed":
            t0 = time.monotonic()
            signal_all(self.player.shells(), signal.SIGKILL)
            return broken_until_back(self.screen, t0, t0, t0 + self.args.give_up)
        if fault in OUTAGES:
            return self.outage(fault)
        raise ValueError(fault)

    def daily_restart(self, at):
        """The restart at 14:01 local, `at` being that instant (monotonic): the figure runs from it
        until the screen is live again after the shell that ran at that instant has ended."""
        time.sleep(max(0.0, at - time.monotonic()))
        shells = self.player.shells()
        if len(shells) != 1:
            return "skip"
        old = shells[0]
        deadline = at + 90
        while time.monotonic() < deadline and old in self.player.shells():
            time.sleep(0.1)
        if old in self.player.shells():
            return None
        ended = time.monotonic()
        return broken_until_back(self.screen, at, ended, ended + self.args.give_up)

    def cert_not_yet_valid(self):
        self.player.stop()
        valid_from = time.time() + self.args.outage + 2
        late = make_server_certificate(self.folder, "late", self.key, valid_from=valid_from)
        # Seconds are the certificate's resolution: the exec comes when the rest of the outage is
        # exactly --outage s.
        time.sleep(max(0.0, valid_from - self.args.outage - time.time()))
        self.signage.use(late, self.key)
        started = self.player.start(far_time_zone())
        end = started + self.args.outage
        figure = broken_until_back(self.screen, started, end, end + self.args.give_up)
        self.live = figure is not None
        return figure

    def own_session(self, player, variant, tz=None):
        """Leaves the round's player for `player` on the page's `variant`; returns fresh()'s."""
        self.player.stop()
        self.player, self.site.variant = player, variant
        return self.fresh(tz)

    def back_to_main(self):
        self.player.stop()
        self.player, self.site.variant = self.main, "plain"
        self.live = False

    def memory_leak(self, number):
        limit = int(self.args.memory_limit * 1024 * 1024)
        group = MemoryGroup(f"glowmere-availability-{self.engine}-{uuid.uuid4().hex[:8]}", limit)
        if group.unusable:
            print(f"[{self.engine}] memory_leak skipped: no usable memory cgroup ({group.unusable})", file=sys.stderr,
                  flush=True)
            return {"unsupported": f"no usable memory cgroup ({group.unusable})"}
        try:
            begins = time.time() + LEAK_DELAY
            self.site.leak = {"from": begins, "until": begins + self.args.leak_window,
                              "rate": self.args.leak_rate * 1e6}
            self.own_session(self.new_player(f"memory{number}", group), "leak")
            if not self.live:
                return None
            t0 = time.monotonic() + begins - time.time()
            time.sleep(max(0.0, t0 - time.monotonic()))
            shells = self.player.shells()
            end = t0 + self.args.leak_window
            figure = broken_until_back(self.screen, t0, end, end + self.args.give_up)
            log = self.player.log.read_text(errors="replace")
            killed = group.killed()
            extra = {"kills": group.oom_kills(), "killed": None if killed is None else sorted(set(killed)),
                     "ended": log.count("web content process ended ("),
                     "memory_lines": log.count("web content process ended (exceeded its memory limit)"),
                     "peak_mib": round((group.peak() or 0) / 1048576), "shell_kept": shells == self.player.shells()}
            if figure is None:
                print(f"[{self.engine}] memory_leak not back: {extra}", file=sys.stderr, flush=True)
                return None
            return {**figure, **extra}
        finally:
            self.back_to_main()
            group.remove()

    def service_worker_outage(self, fault, number):
        self.site.paths.clear()
        self.own_session(self.new_player(f"{fault}{number}"), OUTAGES[fault][2])
        try:
            if not self.live:
                return None
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                reports = [p for p in self.site.paths if p.split("?")[0] in REPORTS]
                if reports:
                    break
                time.sleep(0.1)
            else:
                return {"unsupported": "no service worker became active within 30 s"}
            path, _, why = reports[0].partition("?")
            if path != "/service-worker-ready":
                return {"unsupported": urllib.parse.unquote(why) or path}
            return self.outage(fault)
        finally:
            self.back_to_main()

    def round(self, number):
        faults = [f for f in self.args.faults if not (self.engine != "webkit" and f in WEBKIT_ONLY)]
        daily = "daily_restart" in faults
        # The restart needs 120 s of uptime: the session that measures the start also carries it,
        # and the faults that leave the shell running fill the wait.
        tz, lead = time_zone(DAILY_LEAD) if daily else (far_time_zone(), 0)
        started, figure = self.fresh(tz)
        restart_at = started + lead
        if "start" in faults:
            self.record("start", figure, number)
        rest = [f for f in faults if f not in ("start", "daily_restart", *OWN_SESSION)]
        before = [f for f in ("content_killed", "content_hung", "refused") if f in rest]
        budget = {"content_killed": 20, "content_hung": 60, "refused": self.args.outage + 15}
        for fault in before:
            if not daily or not self.live or time.monotonic() + budget[fault] > restart_at - 5:
                break
            self.record(fault, self.fault(fault), number)
            rest.remove(fault)
        if daily:
            if self.live and self.player.shells():
                figure = self.daily_restart(restart_at)
                if figure != "skip":
                    self.record("daily_restart", figure, number)
            else:
                print(f"[{self.engine}] round {number}: daily restart not measured (the session did not last)",
                      file=sys.stderr, flush=True)
        for fault in rest:
            if not self.ensure_live():
                print(f"[{self.engine}] round {number}: no live player for {fault}", file=sys.stderr, flush=True)
                continue
            self.record(fault, self.fault(fault), number)
        sessions = {"cert_not_yet_valid": self.cert_not_yet_valid, "memory_leak": lambda: self.memory_leak(number)}
        for fault in OWN_SESSION:
            if fault in faults:
                figure = sessions[fault]() if fault in sessions else self.service_worker_outage(fault, number)
                self.record(fault, figure, number)
        self.player.stop()

    def run(self):
        load_before = os.getloadavg()
        # A run that is interrupted leaves no player behind (its supervisor would start it again).
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        try:
            for number in range(1, self.args.rounds + 1):
                self.round(number)
        finally:
            self.player.stop()
            self.screen.running = False
        return {"engine": self.engine, "results": self.results, "load_before": load_before,
                "load_after": os.getloadavg(), "rounds": self.args.rounds, "outage": self.args.outage,
                "leak_rate": self.args.leak_rate, "leak_window": self.args.leak_window,
                "memory_limit": self.args.memory_limit}


# --- inside the namespace ---------------------------------------------------------------------------

def isolate(folder, ca):
    """In this mount and network namespace: loopback up, the player's host on it, this run's
    authority the only trusted one, and X sockets of its own."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # glibc's getaddrinfo (AI_ADDRCONFIG, as GLib asks) answers nothing for IPv4 while 127.0.0.1 is
    # the only IPv4 address: one more loopback address lets the hosts file's names resolve.
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    hosts = folder / "hosts"
    hosts.write_text(f"127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {HOST}\n")
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", str(ca), "/etc/ssl/certs/ca-certificates.crt"], check=True)
    # Xvfb's abstract socket is this namespace's own, but its socket file would be shared with
    # every other display of the machine, and python3-xlib connects through the file.
    subprocess.run(["mount", "-t", "tmpfs", "glowmere-x11", "/tmp/.X11-unix"], check=True)
    os.chmod("/tmp/.X11-unix", 0o1777)


def isolated(args, forwarded):
    """Runs in the fresh namespaces: makes the authority, isolates, then starts the display and the
    engine's rounds inside it."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f"glowmere-availability-{args.isolated}-"))
    # The authority must be the trusted one before anything of the player starts.
    ca, _key = make_authority(folder)
    isolate(folder, ca)
    command = [str(ROOT / "scripts" / "xvfb-run.sh"), "--screen", "1920x1080x24", "--", "dbus-run-session", "--",
               "/usr/bin/python3", str(pathlib.Path(__file__).resolve()), *forwarded, "--inside", args.isolated,
               "--work", str(folder)]
    code = subprocess.run(command).returncode
    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(code)


def inside(args):
    engine = args.inside
    folder = pathlib.Path(args.work)
    result = Run(args, engine, folder, folder / "key.pem").run()
    (args.out / f"results-{engine}.json").write_text(json.dumps(result, indent=1))


# --- the report -------------------------------------------------------------------------------------

def cell(values):
    unsupported = [v["unsupported"] for v in values if v and "unsupported" in v]
    rounds = len(values)
    values = [v for v in values if not (v and "unsupported" in v)]
    measured = [v["broken"] for v in values if v is not None]
    lost = sum(1 for v in values if v is None)
    if not values:
        return f"— ({'; '.join(sorted(set(unsupported)))})" if unsupported else "—"
    parts = []
    if measured:
        kind = ""
        frozen = sum(v["frozen"] for v in values if v)
        gone = sum(v["gone"] for v in values if v)
        if frozen + gone > 0:
            kind = ", frozen" if frozen > gone else ""
        parts.append(f"{min(measured):.1f} / **{statistics.median(measured):.1f}** / {max(measured):.1f} s{kind}")
    leaks = [v for v in values if v is not None and "kills" in v]
    if leaks:
        names = sorted({name for v in leaks for name in v.get("killed") or []})
        parts.append(f"out-of-memory kills {' / '.join(str(v['kills']) for v in leaks)}"
                     f"{' (' + ', '.join(names) + ')' if names else ''}, shell the same in "
                     f"{sum(1 for v in leaks if v['shell_kept'])} of {len(leaks)}")
    if lost:
        parts.append(f"**not back** in {lost} of {len(values)}")
    if unsupported:
        parts.append(f"not measured in {len(unsupported)} of {rounds}: {'; '.join(sorted(set(unsupported)))}")
    return "; ".join(parts)


def report(results, args):
    engines = [r for r in results if r]
    print()
    print(f"Broken seconds per fault, {args.rounds} round(s), outage {args.outage} s; min / **median** / max")
    print()
    titles = {"webkit": "WebKitGTK (default)", "chromium": "chromium engine"}
    print("| fault | " + " | ".join(titles[r["engine"]] for r in engines) + " |")
    print("|---|" + "---|" * len(engines))
    for fault in args.faults:
        print(f"| {title(fault, vars(args))} | " + " | ".join(cell(r["results"].get(fault, [])) for r in engines) + " |")
    print()
    for r in engines:
        print(f"{titles[r['engine']]}: load average {r['load_before'][0]:.1f} before, {r['load_after'][0]:.1f} after")


def compare(before_dir, after_dir):
    """One table of two runs' results (an earlier build's and this one's), engine by engine."""
    def load(folder):
        found = {}
        for path in sorted(pathlib.Path(folder).glob("results-*.json")):
            result = json.loads(path.read_text())
            found[result["engine"]] = result
        return found

    before, after = load(before_dir), load(after_dir)
    engines = [e for e in ("webkit", "chromium") if e in before or e in after]
    titles = {"webkit": "WebKitGTK", "chromium": "chromium engine"}
    any_result = next(iter(after.values() or before.values()))
    print("| fault | " + " | ".join(f"{titles[e]} {when}" for e in engines for when in ("before", "after")) + " |")
    print("|---|" + "---|" * (2 * len(engines)))
    for fault in ALL_FAULTS:
        cells = [cell(run[e]["results"].get(fault, [])) if e in run else "not run"
                 for e in engines for run in (before, after)]
        if all(c in ("—", "not run") for c in cells):
            continue
        print(f"| {title(fault, any_result)} | " + " | ".join(cells) + " |")
    for name, run in (("before", before), ("after", after)):
        for e, r in run.items():
            print(f"\n{name}, {titles[e]}: {r['rounds']} round(s), load average {r['load_before'][0]:.1f} at the start, "
                  f"{r['load_after'][0]:.1f} at the end", end="")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--player", type=lambda p: str(pathlib.Path(p).resolve()))
    parser.add_argument("--engines", default="webkit,chromium")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--outage", type=float, default=20.0, help="seconds each outage lasts")
    parser.add_argument("--give-up", type=float, default=60.0,
                        help="seconds after a fault's end after which a screen not back counts as not recovered")
    parser.add_argument("--faults", default=",".join(ALL_FAULTS))
    parser.add_argument("--memory-limit", type=float, default=700.0,
                        help="MiB of the memory cgroup of memory_leak (shell and engine together)")
    parser.add_argument("--leak-rate", type=float, default=50.0, help="MB a second the page of memory_leak leaks")
    parser.add_argument("--leak-window", type=float, default=60.0, help="seconds the page of memory_leak leaks")
    parser.add_argument("--out", default="build/availability/results", type=lambda p: pathlib.Path(p).resolve())
    parser.add_argument("--serial", action="store_true", help="one engine after the other, not side by side")
    parser.add_argument("--compare", nargs=2, metavar=("BEFORE", "AFTER"),
                        help="print one table of two earlier runs' results folders, and nothing else")
    parser.add_argument("--isolated", help=argparse.SUPPRESS)
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    parser.add_argument("--work", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.compare:
        compare(*args.compare)
        return
    if not args.player:
        parser.error("--player is required")
    args.faults = args.faults.split(",")
    unknown = [f for f in args.faults if f not in ALL_FAULTS]
    if unknown:
        parser.error(f"unknown faults {unknown}; known: {', '.join(ALL_FAULTS)}")
    args.out.mkdir(parents=True, exist_ok=True)
    forwarded = ["--player", args.player, "--rounds", str(args.rounds), "--outage", str(args.outage),
                 "--give-up", str(args.give_up), "--faults", ",".join(args.faults), "--out", str(args.out),
                 "--memory-limit", str(args.memory_limit), "--leak-rate", str(args.leak_rate),
                 "--leak-window", str(args.leak_window)]
    if args.inside:
        inside(args)
        return
    if args.isolated:
        isolated(args, forwarded)
        return
    if os.geteuid() != 0:
        parser.error("the benchmark needs root: each engine runs in a network and mount namespace of its own")
    for tool in ("unshare", "Xvfb", "openbox", "faketime", "dbus-run-session"):
        if not shutil.which(tool):
            parser.error(f"{tool} is missing (scripts/install-deps.sh)")

    engines = args.engines.split(",")
    print(f"{os.cpu_count()} CPUs; load average {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}; "
          f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}", flush=True)
    jobs = []
    for engine in engines:
        (args.out / f"results-{engine}.json").unlink(missing_ok=True)
        command = ["unshare", "--net", "--mount", "--", "/usr/bin/python3", str(pathlib.Path(__file__).resolve()),
                   *forwarded, "--isolated", engine]
        jobs.append(subprocess.Popen(command))
        if args.serial:
            jobs[-1].wait()
    for job in jobs:
        job.wait()
    results = []
    for engine in engines:
        path = args.out / f"results-{engine}.json"
        results.append(json.loads(path.read_text()) if path.exists() else None)
        if not path.exists():
            print(f"{engine}: no results (see the output above)", file=sys.stderr)
    report(results, args)
    print(f"load average at the end {' '.join(pathlib.Path('/proc/loadavg').read_text().split()[:3])}")


if __name__ == "__main__":
    main()
