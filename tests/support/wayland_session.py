"""A throwaway headless Wayland session for tests: sway, cage, weston or labwc on a pixman renderer,
run as an unprivileged account (wlroots compositors refuse to run while they could regain root,
and CI runs as root), each in a private runtime directory, so sessions run side by side.

    with WaylandSession("sway", mode="1920x1080", transform="90") as session:
        player = session.spawn([exe, "--no-watchdog"], env=extra, log=path)
        session.swaymsg("-t", "get_tree")
        session.run(["grim", "out.png"])

cage needs its one client on its command line: pass it as `client=(argv, env, log)`. labwc reads
its configuration folder (autostart, rc.xml): pass its files as `config={name: text}`; the
client's environment and log go as for cage, `client=(None, env, log)`, since labwc's autostart
inherits both.
"""
import json
import os
import pathlib
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

ACCOUNT = "glowmere-wayland-test"
START_GUARD = 60  # seconds; only to end a hung start, never a measure of speed


def _account():
    """(uid, gid) to run the session as: the test account when root (made once if missing), else ourselves."""
    if os.geteuid() != 0:
        return os.getuid(), os.getgid()
    deadline = time.monotonic() + START_GUARD
    while True:
        try:
            entry = pwd.getpwnam(ACCOUNT)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            if time.monotonic() > deadline:
                raise
        # A system account without a home or a login shell. Another test may be making it right now
        # (useradd then fails on the lock): look again.
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", ACCOUNT], capture_output=True, check=False)
        time.sleep(0.2)


def _drop_to(uid, gid):
    def drop():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
    return drop


def runnable(path, keep):
    """`path` as the session's account can run it. A build tree under a folder only root may enter
    (a clone in /root, say) is not reachable: the program is then copied into a folder of `keep`'s
    (a list of folders the caller removes) that is. Our executables link our own code statically, so
    the copy runs alone."""
    uid, gid = _account()
    check = ["test", "-r", str(path), "-a", "-x", str(path)]
    if subprocess.run(check, preexec_fn=_drop_to(uid, gid), check=False).returncode == 0:
        return str(path)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-wl-bin-"))
    folder.chmod(0o755)
    keep.append(folder)
    copy = folder / pathlib.Path(path).name
    shutil.copy2(path, copy)
    copy.chmod(0o755)
    return str(copy)


class WaylandSession:
    def __init__(self, compositor, *, mode="1920x1080", transform=None, client=None, config=None):
        assert compositor in ("sway", "cage", "weston", "labwc"), compositor
        self.compositor = compositor
        self.mode = mode
        self.transform = transform
        self.client = client
        self.config = config or {}
        self.uid, self.gid = _account()
        self.process = None
        self.children = []
        self.bus_address = None

    # --- life ------------------------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        # Under /tmp rather than the build tree: the account must be able to reach every parent.
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=f"glowmere-{self.compositor}-"))
        self.dir.chmod(0o755)
        self.runtime = self.dir / "run"
        self.runtime.mkdir(mode=0o700)
        self.home = self.dir / "home"
        self.home.mkdir(mode=0o700)
        for path in (self.runtime, self.home):
            os.chown(path, self.uid, self.gid)
        self.log_path = self.dir / "compositor.log"
        env = self.base_env()
        env.update(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        if self.compositor == "sway":
            config = self.dir / "sway.conf"
            output = f"output HEADLESS-1 mode {self.mode}"
            if self.transform:
                output += f" transform {self.transform}"
            config.write_text(output + "\nxwayland disable\n")
            argv = ["sway", "-c", str(config)]
        elif self.compositor == "cage":
            # cage takes its output's size from the headless backend's default; the client's
            # environment goes through cage, which adds its own WAYLAND_DISPLAY.
            client_argv, client_env, _ = self.client
            env.update(client_env or {})
            argv = ["cage", "--", *client_argv]
        elif self.compositor == "labwc":
            config = self.dir / "labwc"
            config.mkdir()
            for name, text in self.config.items():
                (config / name).write_text(text)
            _, client_env, _ = self.client or (None, None, None)
            env.update(client_env or {})
            argv = ["labwc", "-C", str(config)]
        else:
            width, height = self.mode.split("x")
            ini = self.dir / "weston.ini"
            ini.write_text("[core]\nidle-time=0\n")
            argv = ["weston", "--backend=headless-backend.so", "--use-pixman", "--shell=kiosk-shell.so",
                    f"--width={width}", f"--height={height}", f"--config={ini}", "--socket=wayland-1"]
        self.log = open(self.log_path, "w")
        os.chmod(self.log_path, 0o666)
        if self.compositor in ("cage", "labwc") and self.client and self.client[2] is not None:
            stdout = self.client[2]
        else:
            stdout = self.log
        self.process = subprocess.Popen(["dbus-run-session", "--", *argv], env=env, cwd=self.dir,
                                        stdout=stdout, stderr=subprocess.STDOUT, preexec_fn=self._drop,
                                        start_new_session=True)
        self.wait_for_socket()

    def stop(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        if self.process is not None and self.process.poll() is None:
            # The whole session's group: the compositor, its bus and whatever it started.
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            except ProcessLookupError:
                pass
        if hasattr(self, "log"):
            self.log.close()
        if os.environ.get("GLOWMERE_E2E_KEEP"):
            print("kept", self.dir)
        elif hasattr(self, "dir"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def _drop(self):
        _drop_to(self.uid, self.gid)()

    def base_env(self):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home),
               "XDG_RUNTIME_DIR": str(self.runtime), "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def wait_for_socket(self):
        deadline = time.monotonic() + START_GUARD
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"{self.compositor} ended early: {self.compositor_log()}")
            sockets = [p.name for p in self.runtime.glob("wayland-*") if not p.name.endswith(".lock")]
            ipc = list(self.runtime.glob("sway-ipc.*.sock"))
            if sockets and (self.compositor != "sway" or ipc):
                self.wayland_display = sockets[0]
                self.swaysock = str(ipc[0]) if ipc else None
                return
            time.sleep(0.1)
        raise AssertionError(f"{self.compositor} never opened its socket: {self.compositor_log()}")

    def compositor_log(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")[-4000:]

    # --- clients -----------------------------------------------------------------------------
    def session_env(self, extra=None):
        env = self.base_env()
        env["WAYLAND_DISPLAY"] = self.wayland_display
        if self.swaysock:
            env["SWAYSOCK"] = self.swaysock
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra or {})
        return env

    def can_run(self, path):
        """Whether the session's account can read and execute `path` (a build tree only root can
        reach would otherwise fail in a way that looks like a fault of the program)."""
        return subprocess.run(["test", "-r", str(path), "-a", "-x", str(path)], preexec_fn=self._drop,
                              check=False).returncode == 0

    def spawn(self, argv, env=None, log=None):
        child = subprocess.Popen(argv, env=self.session_env(env), cwd=self.home, stdout=log,
                                 stderr=subprocess.STDOUT, preexec_fn=self._drop)
        self.children.append(child)
        return child

    def run(self, argv, env=None, timeout=60):
        return subprocess.run(argv, env=self.session_env(env), cwd=self.home, capture_output=True,
                              preexec_fn=self._drop, timeout=timeout, check=False)

    def swaymsg(self, *args):
        done = self.run(["swaymsg", "-r", *args])
        if done.returncode != 0:
            raise AssertionError(f"swaymsg {args}: {done.stderr.decode(errors='replace')}")
        return json.loads(done.stdout or b"null")

    def start_session_bus(self):
        """A session bus of the account's own for the clients started from now on (a desktop
        session's bus, where its services can be stood in for)."""
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], env=self.base_env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=self._drop)
        self.children.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()
        return self.bus_address

    def mock_service(self, name, path, interface, methods, log):
        """A python3-dbusmock object on the session bus with `methods` [(name, in, out, code)]; the
        calls it receives are written to `log`. Returns once the methods are in place."""
        mock = self.spawn(["/usr/bin/python3", "-m", "dbusmock", "--session", "-l", str(log), name, path, interface])
        deadline = time.monotonic() + START_GUARD
        while True:
            listed = self.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name])
            if b"true" in listed.stdout:
                break
            if mock.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"the stand-in for {name} did not start")
            time.sleep(0.1)
        for method, in_sig, out_sig, code in methods:
            added = self.run(["gdbus", "call", "--session", "--dest", name, "--object-path", path, "--method",
                              "org.freedesktop.DBus.Mock.AddMethod", "", method, in_sig, out_sig, code])
            if added.returncode != 0:
                raise AssertionError(added.stderr.decode(errors="replace"))
        return mock

    def private_dir(self, name):
        """A folder owned by the session's account, for files its clients write."""
        path = self.dir / name
        path.mkdir(mode=0o700)
        os.chown(path, self.uid, self.gid)
        return path
