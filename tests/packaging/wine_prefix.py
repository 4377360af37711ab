"""Driving programs in the build tree's private Wine prefix, for the Windows installer tests.

The prefix is GLOWMERE_WINEPREFIX; programs run through scripts/wine-run.sh, whose path the test
passes on. LastingServer keeps one wine server for a whole test instead of one per program.
"""
import os
import pathlib
import re
import subprocess
import tempfile


class Prefix:
    def __init__(self, wine_run):
        self.wine_run = wine_run
        self.path = os.environ["GLOWMERE_WINEPREFIX"]

    def run(self, *args, check=True, timeout=180):
        # Output goes to files, not pipes: Wine's helper processes (services, devices) outlive the
        # program while the test's wine server runs, and would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([self.wine_run, *args], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=err, timeout=timeout, env=self._program_env()).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(args, code, out.read().decode(errors="replace"),
                                                 err.read().decode(errors="replace"))
        if check and result.returncode != 0:
            raise AssertionError(f"{args} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
        return result

    @staticmethod
    def _program_env():
        # Shortcuts the installers create would otherwise also become menu entries in the real
        # user's desktop menus (winemenubuilder).
        return {**os.environ, "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}

    def start_lasting_server(self):
        # The first call lets wine-run.sh create the prefix if this build has none yet; its server
        # is let go before the lasting one starts.
        self.run("cmd", "/c", "exit")
        self._server("-w", timeout=120)
        self._server("-p")

    def stop_server(self):
        self._server("-k")

    def _server(self, option, timeout=None):
        subprocess.run(["wineserver", option], env={**os.environ, "WINEPREFIX": self.path},
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, timeout=timeout)

    def env(self, name):
        out = self.run("cmd", "/c", f"echo %{name}%").stdout.strip()
        assert out and "%" not in out, f"no {name} in the prefix: {out!r}"
        return out

    def unix_path(self, windows_path):
        return pathlib.Path(self.run("winepath", "-u", windows_path).stdout.strip())

    def windows_path(self, unix_path):
        return self.run("winepath", "-w", str(unix_path)).stdout.strip()

    def reg_value(self, key, name):
        """The value's data as `reg query` prints it, or None when the value does not exist."""
        result = self.run("reg", "query", key, "/v", name, check=False)
        if result.returncode != 0:
            return None
        for line in result.stdout.splitlines():
            match = re.match(r"^\s+(.+?) {4}(REG_\w+)(?: {4}(.*))?$", line.rstrip("\r\n"))
            if match and match.group(1) == name:
                return match.group(3) or ""
        return None

    def reg_add(self, key, name, kind, data):
        self.run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")

    def reg_delete(self, key, name):
        self.run("reg", "delete", key, "/v", name, "/f", check=False)


# The login-autostart values the player writes at every start (HKCU), which every uninstall must
# take away, and another program's value in the same key, which must stay.
PRODUCT = "Glowmere Player"
RUN_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
OTHER = "Some Other Program"
OTHER_COMMAND = r"C:\other\other.exe"


def autostart_values(prefix):
    """Ours in both keys and the other program's; after an uninstall: {None, None, OTHER_COMMAND}."""
    return {"run": prefix.reg_value(RUN_KEY, PRODUCT), "approved": prefix.reg_value(APPROVED_KEY, PRODUCT),
            "other": prefix.reg_value(RUN_KEY, OTHER)}


AUTOSTART_REMOVED = {"run": None, "approved": None, "other": OTHER_COMMAND}


def remove_autostart_values(prefix):
    for key in (RUN_KEY, APPROVED_KEY):
        prefix.reg_delete(key, PRODUCT)
    prefix.reg_delete(RUN_KEY, OTHER)
