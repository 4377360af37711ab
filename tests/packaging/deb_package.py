#!/usr/bin/env python3
"""The Linux package, checked as built and as installed.

    deb_package.py contents <package.deb> <version>
        Fields, files, links, desktop entry, icons, documentation and library dependencies, from
        the package itself (dpkg-deb), without installing it.
    deb_package.py lintian <package.deb> <version>
        Debian's package checker: any error or warning fails (info and pedantic tags do not).
    deb_package.py install <package.deb> <version>
        Installs it into this machine with apt-get (root only, skipped otherwise), starts the
        installed player from PATH inside the current X display, waits for its window, closes it,
        expects exit code 0, then removes the package and checks that its files are gone.
        Run inside scripts/xvfb-run.sh.
    deb_package.py upgrade <package.deb> <version> <later player> <later version>
        Installs the package (root only), starts the installed player with its supervisor, then
        upgrades it with apt-get to a copy of the package that carries <later player> (this
        build's player with only its version changed) under <later version>, while it runs. The
        running player goes on; the supervisor's restart and the next login start the later
        version; the settings file, the web data and the autostart entry are what they were.
        Run inside scripts/xvfb-run.sh.

A package of another architecture (a cross build's) is checked against a root of that
architecture instead of this machine: GLOWMERE_DEB_ARCH names the architecture,
GLOWMERE_DEB_ROOT a root with its runtime libraries installed through dpkg (the libraries are
found and owned there), GLOWMERE_DEB_EMULATOR the command prefix that runs its programs.
"""
import fcntl
import gzip
import hashlib
import os
import pathlib
import re
import shutil
import shlex
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import process_tree  # noqa: E402
from installed_player import run  # noqa: E402
from waiting import wait_until  # noqa: E402

MODE, DEB, VERSION = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
del sys.argv[1:4]
if MODE == "upgrade":
    NEXT_PLAYER, NEXT_VERSION = os.path.abspath(sys.argv[1]), sys.argv[2]
    del sys.argv[1:3]

PACKAGE = "glowmere-player"
APP_DIR = "usr/lib/glowmere-player"
DOC_DIR = "usr/share/doc/glowmere-player"
MAINTAINER = "Glowmere Digital <packages@glowmere-digital.example>"
TITLE = "Glowmere Player"
SKIP = 77
MEDIA_PACKAGES = (
    ("MP4 container", "gstreamer1.0-plugins-good", "libgstisomp4.so"),
    ("H.264 and AAC", "gstreamer1.0-libav", "libgstlibav.so"),
    ("WebM container", "gstreamer1.0-plugins-good", "libgstmatroska.so"),
    ("VP8 and VP9", "gstreamer1.0-plugins-good", "libgstvpx.so"),
    ("Opus", "gstreamer1.0-plugins-base", "libgstopus.so"),
    ("MP3", "gstreamer1.0-plugins-good", "libgstmpg123.so"),
    ("AV1", "gstreamer1.0-plugins-bad", "libgstaom.so"),
)
MEDIA_RECOMMENDS = ("gstreamer1.0-gl",)
ROOT = os.environ.get("GLOWMERE_DEB_ROOT", "")
EMULATOR = shlex.split(os.environ.get("GLOWMERE_DEB_EMULATOR", ""))


def png_size(path):
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key.strip()] = value.strip()
    return entry


def owning_package(library_path):
    # dpkg knows files by the path they were installed under; /lib is a link to /usr/lib here.
    for candidate in (library_path, re.sub(r"^/usr/lib/", "/lib/", library_path),
                      re.sub(r"^/lib/", "/usr/lib/", library_path)):
        admin = ["--admindir", os.path.join(ROOT, "var/lib/dpkg")] if ROOT else []
        result = run("dpkg-query", *admin, "-S", candidate, check=False)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0].strip()
    raise AssertionError(f"no package owns {library_path}")


def needed_libraries(binary):
    """{soname: path} of the libraries the binary itself names, as the dynamic linker finds them."""
    dynamic = run("readelf", "-d", str(binary)).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    if ROOT:
        # The dynamic linker's own folders for the architecture, inside the root.
        multiarch = run("dpkg-architecture", "-a", expected_architecture(), "-qDEB_HOST_MULTIARCH",
                        env={**os.environ, "DEB_HOST_ARCH": ""}).stdout.strip()
        folders = [f"/lib/{multiarch}", f"/usr/lib/{multiarch}", "/lib", "/usr/lib"]
        return {name: next((os.path.join(d, name) for d in folders
                            if os.path.exists(ROOT + os.path.join(d, name))), None) for name in needed}
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", run("ldd", str(binary)).stdout, re.M))
    return {name: resolved.get(name) for name in needed}


def expected_architecture():
    return os.environ.get("GLOWMERE_DEB_ARCH") or run("dpkg", "--print-architecture").stdout.strip()


class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = pathlib.Path(cls.tmp.name)
        run("dpkg-deb", "-x", DEB, str(cls.root))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", DEB, name).stdout.strip()

    def test_control_fields(self):
        arch = expected_architecture()
        for name, expected in (("Package", PACKAGE), ("Version", VERSION), ("Architecture", arch),
                               ("Maintainer", MAINTAINER), ("Description", "Glowmere Digital signage")):
            with self.subTest(field=name):
                self.assertEqual(self.field(name).splitlines()[0], expected)

    def test_recommends_chromium_for_the_second_engine(self):
        recommends = {re.split(r"[\s(]", r.strip())[0] for r in self.field("Recommends").split(",") if r.strip()}
        self.assertIn("chromium", recommends)
        # Recommended, never required: the default engine runs without it.
        depends = {re.split(r"[\s(|]", d.strip())[0] for d in self.field("Depends").split(",") if d.strip()}
        self.assertNotIn("chromium", depends)

    def test_files_are_owned_by_root(self):
        for line in run("dpkg-deb", "-c", DEB).stdout.splitlines():
            with self.subTest(line=line):
                self.assertEqual(line.split()[1], "root/root")

    def test_both_programs_in_one_folder_and_a_command_on_path(self):
        for name in ("glowmere-player", "watchdog"):
            program = self.root / APP_DIR / name
            with self.subTest(program=name):
                self.assertTrue(program.is_file() and not program.is_symlink(), program)
                self.assertTrue(os.access(program, os.X_OK), program)
        link = self.root / "usr/bin/glowmere-player"
        self.assertTrue(link.is_symlink(), link)
        # Relative, so that it holds wherever the tree is unpacked, and pointing at the real file:
        # the shell looks for its supervisor beside its resolved path.
        target = os.readlink(link)
        self.assertFalse(os.path.isabs(target), target)
        self.assertEqual(link.resolve(), (self.root / APP_DIR / "glowmere-player").resolve())

    def test_packaged_supervisor_is_the_supervisor(self):
        result = run(*EMULATOR, str(self.root / APP_DIR / "watchdog"), check=False, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "Usage: watchdog <app_executable_path> <pid>\n")

    def test_desktop_entry_and_icons(self):
        entries = list((self.root / "usr/share/applications").glob("*.desktop"))
        self.assertEqual(len(entries), 1, entries)
        run("desktop-file-validate", str(entries[0]))
        entry = desktop_entry(entries[0])
        self.assertEqual(entry.get("Name"), TITLE)
        self.assertTrue((self.root / "usr/bin" / entry["Exec"].split()[0]).exists(), entry["Exec"])
        icon = entry["Icon"]
        hicolor = self.root / "usr/share/icons/hicolor"
        sizes = sorted(int(d.name.split("x")[0]) for d in hicolor.iterdir() if (d / "apps" / f"{icon}.png").exists())
        # Menus and docks pick from these; each file must really be the size its folder says.
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 128, 256])
        for size in sizes:
            with self.subTest(size=size):
                self.assertEqual(png_size(hicolor / f"{size}x{size}/apps/{icon}.png"), (size, size))

    def test_description_lines_within_limits(self):
        summary, *extended = self.field("Description").splitlines()
        self.assertLessEqual(len(summary), 80, summary)
        self.assertTrue(extended, "no extended description")
        self.assertNotEqual(extended[0].strip(), summary, "summary repeated")
        for line in extended:
            with self.subTest(line=line):
                self.assertLessEqual(len(line), 80)

    def test_documentation(self):
        copyright_file = self.root / DOC_DIR / "copyright"
        first = copyright_file.read_text().splitlines()[0]
        self.assertEqual(first, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        for path in (DOC_DIR + "/changelog.gz", "usr/share/man/man1/glowmere-player.1.gz"):
            with self.subTest(path=path):
                data = (self.root / path).read_bytes()
                # gzip -n: no file name (FLG.FNAME clear) and no time (MTIME zero) in the header, so
                # the bytes depend on the content alone.
                self.assertEqual(data[:3], b"\x1f\x8b\x08")
                self.assertEqual(data[3] & 0x08, 0, "file name stored")
                self.assertEqual(data[4:8], b"\0\0\0\0", "time stored")
        changelog = gzip.decompress((self.root / DOC_DIR / "changelog.gz").read_bytes()).decode()
        self.assertEqual(changelog.splitlines()[0], f"{PACKAGE} ({VERSION}) unstable; urgency=medium")
        self.assertRegex(changelog.splitlines()[-1], rf"^ -- {re.escape(MAINTAINER)}  \w{{3}}, \d{{2}} \w{{3}} \d{{4}} ")
        # The manual page renders without a complaint from groff, and names both programs.
        page = self.root / "usr/share/man/man1/glowmere-player.1.gz"
        rendered = run("man", "--warnings", "-E", "UTF-8", "-l", str(page), env={**os.environ, "MANWIDTH": "80"})
        self.assertEqual(rendered.stderr, "")
        self.assertIn(f"glowmere-player {VERSION}", rendered.stdout)
        self.assertIn("/usr/lib/glowmere-player/watchdog", rendered.stdout)
        # Every key of the settings file is described, each as an entry of its own.
        for key in ("engine", "rendering"):
            with self.subTest(settings_key=key):
                self.assertRegex(rendered.stdout, rf"(?m)^ +{key}\b")

    def relation(self, name):
        """Package names of a relationship field (Depends, Recommends), alternatives flattened."""
        names = set()
        for entry in self.field(name).split(","):
            for alternative in entry.split("|"):
                if alternative.strip():
                    names.add(re.split(r"[\s(]", alternative.strip())[0])
        return names

    def test_media_packages(self):
        # What signage plays, the package that decodes it on Debian and the plugin file it holds.
        # Every format of this table must play on a minimal installation (--no-install-recommends):
        # its package is a dependency. Measured in docs/media.md.
        depends = self.relation("Depends")
        for what, package, plugin in MEDIA_PACKAGES:
            with self.subTest(format=what):
                self.assertIn(package, depends)
                listing = run("dpkg", "-L", package, check=False).stdout
                if listing:  # an installed package is also checked to carry the decoder
                    self.assertIn(f"/gstreamer-1.0/{plugin}", listing)
        # The GL plugins only help with a GPU: recommended, so that a kiosk image may leave them out.
        for package in MEDIA_RECOMMENDS:
            with self.subTest(recommends=package):
                self.assertIn(package, self.relation("Recommends"))
                self.assertNotIn(package, depends)

    def test_depends_names_every_library_the_programs_load(self):
        depends = {re.split(r"[\s(]", d.strip())[0] for d in self.field("Depends").split(",") if d.strip()}
        for name in ("glowmere-player", "watchdog"):
            for library, path in needed_libraries(self.root / APP_DIR / name).items():
                with self.subTest(program=name, library=library):
                    self.assertIsNotNone(path, "not found by the dynamic linker")
                    self.assertIn(owning_package(path).split(":")[0], depends)


class RefusingProxy:
    """A loopback proxy that accepts and drops every connection: the installed player's frame
    target is the release address, and none of its traffic may leave this machine."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.close()

    def close(self):
        self.sock.close()


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class InstalledPackage(unittest.TestCase):
    def setUp(self):
        # Another build tree on this machine may run the same test: one at a time.
        self.lock = open("/tmp/glowmere-player-deb-test.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.addCleanup(self.lock.close)
        self.addCleanup(self.remove)
        run("apt-get", "install", "-y", "-q", "--no-install-recommends",
            "-o", "DPkg::Lock::Timeout=300", DEB, timeout=600,
            env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})

    def remove(self):
        run("apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", PACKAGE, check=False,
            timeout=600, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})

    def test_install_start_close_remove(self):
        status = run("dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE).stdout
        self.assertEqual(status, f"install ok installed {VERSION}")
        command = shutil.which("glowmere-player", path="/usr/bin")
        self.assertEqual(command, "/usr/bin/glowmere-player")

        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        proxy = RefusingProxy()
        self.addCleanup(proxy.close)
        marker = f"GLOWMERE_DEB_TEST={home.name}"
        env = {**os.environ, "HOME": home.name, "GLOWMERE_DEB_TEST": home.name,
               "http_proxy": proxy.url, "https_proxy": proxy.url, "all_proxy": proxy.url,
               "no_proxy": "", "NO_PROXY": ""}
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env[name] = os.path.join(home.name, name.lower())
        # Whatever the player starts (its supervisor) carries the marker; none may outlive the test.
        self.addCleanup(process_tree.kill_carrying, marker)

        out = open(os.path.join(home.name, "stdout"), "w+")
        err = open(os.path.join(home.name, "stderr"), "w+")
        player = subprocess.Popen(["glowmere-player"], env={**env, "PATH": "/usr/bin:/bin"},
                                  stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: player.poll() is None and player.kill())
        window = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(player.pid),
                     "--name", f"^{TITLE}$", timeout=90, check=False).stdout.split()
        if not window:
            player.kill()
            player.wait()
            out.seek(0)
            err.seek(0)
            self.fail(f"no window from the installed player (exit {player.returncode}):\n{out.read()}{err.read()}")
        run("wmctrl", "-i", "-c", window[0])
        self.assertEqual(player.wait(timeout=60), 0)
        out.seek(0)
        # Started through the /usr/bin link, the shell must still find its supervisor beside the
        # real file.
        self.assertIn(f"Spawning watchdog to monitor PID {player.pid}: /{APP_DIR}/watchdog\n", out.read())

        self.remove()
        gone = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
        self.assertTrue(gone.returncode != 0 or "not-installed" in gone.stdout, gone.stdout)
        for path in ("/usr/bin/glowmere-player", "/" + APP_DIR, "/usr/share/applications/glowmere-player.desktop",
                     "/usr/share/icons/hicolor/32x32/apps/glowmere-player.png"):
            with self.subTest(path=path):
                self.assertFalse(os.path.lexists(path), path)


def apt_get(*args):
    return run("apt-get", *args, "-y", "-q", "-o", "DPkg::Lock::Timeout=300", timeout=600,
               env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})


def later_package(folder):
    """This package with <later player> in the place of its player and <later version> as its
    version: the member list, the supervisor, the links and the scripts stay the package's own."""
    tree = folder / "tree"
    run("dpkg-deb", "-R", DEB, str(tree))
    player = tree / APP_DIR / "glowmere-player"
    shutil.copyfile(NEXT_PLAYER, player)
    run("strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note", str(player))
    control = tree / "DEBIAN/control"
    text = control.read_text()
    control.write_text(re.sub(r"^Version: .*$", f"Version: {NEXT_VERSION}", text, flags=re.M))
    sums = []
    for path in sorted(p for p in tree.rglob("*") if p.is_file() and not p.is_symlink()):
        relative = path.relative_to(tree)
        if relative.parts[0] != "DEBIAN":
            sums.append(f"{hashlib.md5(path.read_bytes()).hexdigest()}  {relative}\n")
    (tree / "DEBIAN/md5sums").write_text("".join(sums))
    deb = folder / f"{PACKAGE}_{NEXT_VERSION}.deb"
    run("dpkg-deb", "--root-owner-group", "-Zxz", "-b", str(tree), str(deb))
    shutil.rmtree(tree)
    return str(deb)


def files_below(folder):
    return {str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*") if p.is_file()}


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class UpgradeWhileRunning(unittest.TestCase):
    START = "Glowmere Player {} starting: engine webkit, rendering cpu\n"
    GUARD = 90  # seconds; ends a hung wait, never a measure of speed

    def setUp(self):
        self.lock = open("/tmp/glowmere-player-deb-test.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.addCleanup(self.lock.close)
        self.home = pathlib.Path(tempfile.mkdtemp(prefix="glowmere-upgrade-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.later = later_package(self.home)
        self.addCleanup(lambda: apt_get("purge", PACKAGE))
        apt_get("install", "--no-install-recommends", "--allow-downgrades", DEB)
        proxy = RefusingProxy()
        self.addCleanup(proxy.close)
        self.marker = f"GLOWMERE_DEB_TEST={self.home}"
        self.env = {**os.environ, "HOME": str(self.home), "GLOWMERE_DEB_TEST": str(self.home),
                    "http_proxy": proxy.url, "https_proxy": proxy.url, "all_proxy": proxy.url,
                    "no_proxy": "", "NO_PROXY": "", "PATH": "/usr/bin:/bin"}
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            self.env[name] = str(self.home / name.lower())
        self.addCleanup(process_tree.kill_carrying, self.marker)
        self.config = self.home / "xdg_config_home/com.glowmere.player"
        self.data = self.home / "xdg_data_home/com.glowmere.player"
        self.autostart = self.home / "xdg_config_home/autostart/com.glowmere.player.desktop"
        self.new_output("output")

    def new_output(self, name):
        self.output_path = self.home / name
        self.output = open(self.output_path, "w+")
        self.addCleanup(self.output.close)

    def text(self):
        self.output.flush()
        return self.output_path.read_text()

    def wait_for(self, what, condition):
        return wait_until(condition, what, self.GUARD, fail=self.fail, detail=self.text, interval=0.2)

    def window_of(self, pid):
        # Searched again until found: xdotool's search ends at the first X error, which a window
        # destroyed while it looks gives (a killed predecessor's).
        return self.wait_for(f"the window of player {pid}", lambda: run(
            "xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{TITLE}$",
            timeout=self.GUARD, check=False).stdout.split())

    def players(self):
        """Installed players carrying this test's marker, as {pid: executable link}."""
        found = {}
        for pid in process_tree.all_processes():
            try:
                if self.marker.encode() not in pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                    continue
                exe = os.readlink(f"/proc/{pid}/exe")
            except OSError:
                continue
            if exe.startswith(f"/{APP_DIR}/glowmere-player") and process_tree.alive(pid):
                found[pid] = exe
        return found

    def close_and_wait(self, pid):
        window = self.window_of(pid)
        self.assertTrue(window, self.text())
        run("wmctrl", "-i", "-c", window[0])
        self.wait_for(f"player {pid} to end", lambda: not process_tree.alive(pid))

    def test_upgrade_while_the_player_runs(self):
        self.config.mkdir(parents=True)
        settings = "# this display draws without GL\nrendering = cpu\n"
        (self.config / "player.conf").write_text(settings)
        first = subprocess.Popen(["glowmere-player"], env=self.env, stdout=self.output, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: first.poll() is None and first.kill())
        self.assertTrue(self.window_of(first.pid), self.text())
        self.wait_for("the supervisor", lambda: f"Spawning watchdog to monitor PID {first.pid}: " in self.text())
        self.assertTrue(self.text().startswith(self.START.format(VERSION)), self.text())
        self.wait_for("the engine's web data", lambda: self.data.is_dir() and files_below(self.data))
        (self.data / "kept-by-the-page").write_text("written before the upgrade\n")
        data_before = files_below(self.data)
        autostart_before = self.autostart.read_text()

        apt_get("install", "--no-install-recommends", self.later)
        status = run("dpkg-query", "-W", "-f=${Status} ${Version}", PACKAGE).stdout
        self.assertEqual(status, f"install ok installed {NEXT_VERSION}")

        # The running player goes on, on the program it was started from.
        time.sleep(3)
        self.assertIsNone(first.poll(), self.text())
        self.assertEqual(os.readlink(f"/proc/{first.pid}/exe"), f"/{APP_DIR}/glowmere-player (deleted)")
        self.assertTrue(self.window_of(first.pid), self.text())
        self.assertNotIn(self.START.format(NEXT_VERSION), self.text())

        # A crash: the supervisor starts the program now installed at the same path.
        first.kill()
        first.wait()
        restarted = self.wait_for("the supervisor's restart", lambda: self.START.format(NEXT_VERSION) in self.text()
                                  and self.players())
        (pid, exe), = restarted.items()
        self.assertEqual(exe, f"/{APP_DIR}/glowmere-player")
        self.assertIn("rendering: cpu, rendering = cpu in the settings file\n", self.text())
        self.close_and_wait(pid)
        self.wait_for("the supervisor's end", lambda: "Application exited normally. Watchdog stopping.\n" in self.text())

        # The next login runs the autostart entry's command.
        self.assertEqual(self.autostart.read_text(), autostart_before)
        entry = desktop_entry(self.autostart)
        self.assertEqual(shlex.split(entry["Exec"]), [f"/{APP_DIR}/glowmere-player"])
        self.new_output("output-at-login")
        login = subprocess.Popen(shlex.split(entry["Exec"]), env=self.env, stdout=self.output,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(lambda: login.poll() is None and login.kill())
        self.assertTrue(self.window_of(login.pid), self.text())
        self.assertTrue(self.text().startswith(self.START.format(NEXT_VERSION)), self.text())
        self.close_and_wait(login.pid)
        self.assertEqual(login.wait(timeout=self.GUARD), 0)

        # What the operator and the page left is all still there.
        self.assertEqual((self.config / "player.conf").read_text(), settings)
        self.assertLessEqual(data_before, files_below(self.data))
        self.assertEqual((self.data / "kept-by-the-page").read_text(), "written before the upgrade\n")
        self.assertEqual(self.autostart.read_text(), autostart_before)
        log = (self.home / "xdg_state_home/com.glowmere.player/player.log").read_text()
        self.assertIn(self.START.format(VERSION).rstrip("\n"), log)
        self.assertIn(self.START.format(NEXT_VERSION).rstrip("\n"), log)


class Lintian(unittest.TestCase):
    def test_no_error_or_warning(self):
        # Overrides, each with its reason, travel inside the package (usr/share/lintian/overrides).
        result = run("lintian", "--display-info", "--show-overrides", "--tag-display-limit", "0", DEB,
                     check=False, timeout=900)
        findings = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(findings, [], result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    cases = {"contents": PackageContents, "lintian": Lintian, "install": InstalledPackage,
             "upgrade": UpgradeWhileRunning}[MODE]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(cases)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.skipped and result.wasSuccessful() and not result.testsRun - len(result.skipped):
        sys.exit(SKIP)
    sys.exit(0 if result.wasSuccessful() else 1)
