#!/usr/bin/env python3
"""Silent install and uninstall of the Windows setup program under Wine.

    nsis_install.py <wine-run.sh> <setup.exe> <built glowmere-player.exe> <built watchdog.exe>

Runs in the build tree's private Wine prefix (GLOWMERE_WINEPREFIX): installs with /S into the
default per-user folder, checks the files, the Start-menu entry, the uninstall record and the
login-autostart values the setup program has the installed player write (so that the next login
starts it without a first start by hand), uninstalls with /S and checks that everything of ours is
gone while another program's autostart value stays.
"""
import pathlib
import shutil
import sys
import unittest

from wine_prefix import (AUTOSTART_REMOVED, OTHER, OTHER_COMMAND, PRODUCT, RUN_KEY, Prefix, autostart_values,
                         remove_autostart_values)

WINE_RUN, SETUP, PLAYER, WATCHDOG = sys.argv[1:5]
del sys.argv[1:5]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.glowmere.player"


class SilentInstallAndUninstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Stopped in tearDownClass; the prefix is locked for this test alone.
        cls.wine = Prefix(WINE_RUN)
        cls.wine.start_lasting_server()
        cls.install_win = cls.wine.env("LOCALAPPDATA") + "\\Programs\\" + PRODUCT
        cls.install_dir = cls.wine.unix_path(cls.install_win).resolve()
        cls.shortcut = (cls.wine.unix_path(cls.wine.env("APPDATA")) / "Microsoft/Windows/Start Menu/Programs"
                        / f"{PRODUCT}.lnk")
        # Leftovers of an interrupted earlier run would make the checks meaningless.
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        cls.shortcut.unlink(missing_ok=True)
        remove_autostart_values(cls.wine)
        cls.wine.run("reg", "delete", UNINSTALL_KEY, "/f", check=False)

    @classmethod
    def tearDownClass(cls):
        remove_autostart_values(cls.wine)
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        cls.wine.stop_server()

    def test_install_then_uninstall(self):
        wine = self.wine
        wine.run(SETUP, "/S")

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
            self.assertEqual(wine.reg_value(UNINSTALL_KEY, "DisplayName"), PRODUCT)
            self.assertEqual(wine.reg_value(UNINSTALL_KEY, "UninstallString"),
                             f'"{self.install_win}\\uninstall.exe"')
        with self.subTest("installed supervisor runs"):
            # Started without arguments it must answer with its usage line: proves the file
            # installed as watchdog.exe is the supervisor and runs from there.
            result = wine.run(self.install_win + "\\watchdog.exe", check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Usage: watchdog <app_executable_path> <pid>", result.stderr)

        with self.subTest("login autostart registered"):
            values = autostart_values(wine)
            self.assertEqual(values["run"], f'"{self.install_win}\\glowmere-player.exe" ')
            # The approval record is written where the user's key for it exists (Wine makes none).
            self.assertIn(values["approved"], (None, "020000000000000000000000"))
        wine.reg_add(RUN_KEY, OTHER, "REG_SZ", OTHER_COMMAND)

        # The uninstaller normally copies itself away and returns at once; _?= keeps it in place
        # so that the call returns only when it is done. The switch takes the rest of the command
        # line unquoted, spaces and all, which no argument list can express: a batch file can.
        batch_win = "C:\\glowmere-uninstall-test.bat"
        batch = wine.unix_path(batch_win)
        batch.write_bytes(f'"{self.install_win}\\uninstall.exe" /S _?={self.install_win}\r\n'
                          f'exit /b %ERRORLEVEL%\r\n'.encode())
        try:
            wine.run("cmd", "/c", batch_win)
        finally:
            batch.unlink()

        with self.subTest("files removed"):
            left = sorted(p.name for p in self.install_dir.iterdir()) if self.install_dir.exists() else []
            # Run in place, the uninstaller cannot delete its own file; everything else must go.
            self.assertEqual([n for n in left if n != "uninstall.exe"], [])
            self.assertFalse(self.shortcut.exists(), self.shortcut)
        with self.subTest("registry cleaned"):
            self.assertEqual(autostart_values(wine), AUTOSTART_REMOVED)
            self.assertIsNone(wine.reg_value(UNINSTALL_KEY, "DisplayName"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
