#!/usr/bin/env python3
"""Silent install and uninstall of the Windows setup program under Wine.

    nsis_install.py <wine-run.sh> <setup.exe> <built glowmere-player.exe> <built watchdog.exe>

Runs in the build tree's private Wine prefix (GLOWMERE_WINEPREFIX): installs with /S into the
default per-user folder, checks the files, the Start-menu entry and the uninstall record, writes
the login-autostart values as the player does, uninstalls with /S and checks that everything of
ours is gone while another program's autostart value stays.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

WINE_RUN, SETUP, PLAYER, WATCHDOG = sys.argv[1:5]
del sys.argv[1:5]
PREFIX = os.environ["GLOWMERE_WINEPREFIX"]

PRODUCT = "Glowmere Player"
RUN_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
APPROVED_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.glowmere.player"
OTHER = "Some Other Program"


def wine(*args, check=True):
    # Output goes to files, not pipes: Wine's helper processes (services, devices) outlive the
    # program while the test's wine server runs, and would hold a pipe open.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([WINE_RUN, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=180).returncode
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(args, code, out.read().decode(errors="replace"),
                                             err.read().decode(errors="replace"))
    if check and result.returncode != 0:
        raise AssertionError(f"{args} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def windows_env(name):
    out = wine("cmd", "/c", f"echo %{name}%").stdout.strip()
    assert out and "%" not in out, f"no {name} in the prefix: {out!r}"
    return out


def unix_path(windows_path):
    return pathlib.Path(wine("winepath", "-u", windows_path).stdout.strip())


def reg_value(key, name):
    """The value's data as `reg query` prints it, or None when the value does not exist."""
    result = wine("reg", "query", key, "/v", name, check=False)
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        match = re.match(r"^\s+(.+?) {4}(REG_\w+)(?: {4}(.*))?$", line.rstrip("\r\n"))
        if match and match.group(1) == name:
            return match.group(3) or ""
    return None


def reg_delete(key, name):
    wine("reg", "delete", key, "/v", name, "/f", check=False)


class SilentInstallAndUninstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One wine server for the whole test instead of one per program: saves seconds per call.
        # The first call lets wine-run.sh create the prefix if this build has none yet; its server
        # is let go before the lasting one starts. Stopped in tearDownClass; the prefix is locked
        # for this test alone.
        wine("cmd", "/c", "exit")
        server = {"env": {**os.environ, "WINEPREFIX": PREFIX}, "stdin": subprocess.DEVNULL,
                  "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-w"], check=False, timeout=120, **server)
        subprocess.run(["wineserver", "-p"], check=False, **server)
        cls.install_win = windows_env("LOCALAPPDATA") + "\\Programs\\" + PRODUCT
        cls.install_dir = unix_path(cls.install_win).resolve()
        cls.shortcut = unix_path(windows_env("APPDATA")) / "Microsoft/Windows/Start Menu/Programs" / f"{PRODUCT}.lnk"
        # Leftovers of an interrupted earlier run would make the checks meaningless.
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        cls.shortcut.unlink(missing_ok=True)
        for key in (RUN_KEY, APPROVED_KEY):
            reg_delete(key, PRODUCT)
        wine("reg", "delete", UNINSTALL_KEY, "/f", check=False)

    @classmethod
    def tearDownClass(cls):
        reg_delete(RUN_KEY, OTHER)
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        subprocess.run(["wineserver", "-k"], env={**os.environ, "WINEPREFIX": PREFIX}, check=False)

    def test_install_then_uninstall(self):
        wine(SETUP, "/S")

        with self.subTest("files"):
            for name, built in (("glowmere-player.exe", PLAYER), ("watchdog.exe", WATCHDOG)):
                installed = self.install_dir / name
                self.assertTrue(installed.is_file(), installed)
                self.assertEqual(installed.read_bytes(), pathlib.Path(built).read_bytes(),
                                 f"{name} is not the built program")
            for name in ("icon.ico", "uninstall.exe"):
                self.assertTrue((self.install_dir / name).is_file(), name)
            self.assertTrue(self.shortcut.is_file(), self.shortcut)
        with self.subTest("uninstall record"):
            self.assertEqual(reg_value(UNINSTALL_KEY, "DisplayName"), PRODUCT)
            self.assertEqual(reg_value(UNINSTALL_KEY, "UninstallString"),
                             f'"{self.install_win}\\uninstall.exe"')
        with self.subTest("installed supervisor runs"):
            # Started without arguments it must answer with its usage line: proves the file
            # installed as watchdog.exe is the supervisor and runs from there.
            result = wine(self.install_win + "\\watchdog.exe", check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Usage: watchdog <app_executable_path> <pid>", result.stderr)

        # The login-autostart values, written as the player writes them at every start, next to
        # another program's entry that must survive.
        command = f'"{self.install_win}\\glowmere-player.exe" '
        wine("reg", "add", RUN_KEY, "/v", PRODUCT, "/t", "REG_SZ", "/d", command, "/f")
        wine("reg", "add", APPROVED_KEY, "/v", PRODUCT, "/t", "REG_BINARY",
             "/d", "020000000000000000000000", "/f")
        wine("reg", "add", RUN_KEY, "/v", OTHER, "/t", "REG_SZ", "/d", r"C:\other\other.exe", "/f")
        self.assertIsNotNone(reg_value(RUN_KEY, PRODUCT))

        # The uninstaller normally copies itself away and returns at once; _?= keeps it in place
        # so that the call returns only when it is done. The switch takes the rest of the command
        # line unquoted, spaces and all, which no argument list can express: a batch file can.
        batch_win = "C:\\glowmere-uninstall-test.bat"
        batch = unix_path(batch_win)
        batch.write_bytes(f'"{self.install_win}\\uninstall.exe" /S _?={self.install_win}\r\n'
                          f'exit /b %ERRORLEVEL%\r\n'.encode())
        try:
            wine("cmd", "/c", batch_win)
        finally:
            batch.unlink()

        with self.subTest("files removed"):
            left = sorted(p.name for p in self.install_dir.iterdir()) if self.install_dir.exists() else []
            # Run in place, the uninstaller cannot delete its own file; everything else must go.
            self.assertEqual([n for n in left if n != "uninstall.exe"], [])
            self.assertFalse(self.shortcut.exists(), self.shortcut)
        with self.subTest("registry cleaned"):
            self.assertIsNone(reg_value(RUN_KEY, PRODUCT))
            self.assertIsNone(reg_value(APPROVED_KEY, PRODUCT))
            self.assertIsNone(reg_value(UNINSTALL_KEY, "DisplayName"))
            self.assertEqual(reg_value(RUN_KEY, OTHER), r"C:\other\other.exe")


if __name__ == "__main__":
    unittest.main(verbosity=2)
