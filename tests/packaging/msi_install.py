#!/usr/bin/env python3
"""Silent install and removal of the MSI package under Wine, the way device management runs it.

    msi_install.py <wine-run.sh> <package.msi> <product code> <version>
                   <built glowmere-player.exe> <built watchdog.exe>

Runs in the build tree's private Wine prefix (GLOWMERE_WINEPREFIX): `msiexec /i … /qn` installs
per machine into Program Files; the files, the all-users Start-menu entry and the uninstall record
are checked; the per-machine login step is run the way Windows runs it at the login of a user
who has never started the player, and must leave that user's login-autostart values naming the
installed player; `msiexec /x … /qn` removes the package, and everything of ours must be gone
(the login step too) while another program's autostart value stays: the same result as the setup
program's uninstaller.
"""
import re
import pathlib
import shutil
import sys
import unittest

from wine_prefix import (AUTOSTART_REMOVED, OTHER, OTHER_COMMAND, PRODUCT, RUN_KEY, Prefix, autostart_values,
                         remove_autostart_values)

WINE_RUN, MSI, PRODUCT_CODE, VERSION, PLAYER, WATCHDOG = sys.argv[1:7]
del sys.argv[1:7]
UNINSTALL_KEY = rf"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{PRODUCT_CODE}"
# What the setup program installs, less its own uninstaller: Windows Installer removes the package.
INSTALLED = ["glowmere-player.exe", "icon.ico", "watchdog.exe"]
# Windows' Active Setup: each user's login runs StubPath once per Version, before the Run values.
LOGIN_STEP = r"SOFTWARE\Microsoft\Active Setup\Installed Components\{6C1F3A52-5E0B-4D5F-9A57-0A8F3D2B7C41}"
LOGIN_STEP_KEY = "HKLM\\" + LOGIN_STEP
LOGIN_STEP_RECORD = "HKCU\\" + LOGIN_STEP


class SilentInstallAndRemoval(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Stopped in tearDownClass; the prefix is locked for this test alone.
        cls.wine = Prefix(WINE_RUN)
        cls.wine.start_lasting_server()
        cls.msi_win = cls.wine.windows_path(pathlib.Path(MSI).resolve())
        cls.install_win = cls.wine.env("ProgramW6432") + "\\" + PRODUCT
        cls.install_dir = cls.wine.unix_path(cls.install_win).resolve()
        # Per machine, Windows Installer puts the entry into the all-users Start menu. Wine's
        # resolves ProgramMenuFolder to the user's Start menu whatever ALLUSERS says, so the entry
        # is looked for in both; exactly one of them must hold it.
        cls.shortcuts = [cls.wine.unix_path(cls.wine.env(folder)) / "Microsoft/Windows/Start Menu/Programs"
                         / f"{PRODUCT}.lnk" for folder in ("ProgramData", "APPDATA")]
        # Leftovers of an interrupted earlier run would make the checks meaningless.
        cls.wine.run("msiexec", "/x", PRODUCT_CODE, "/qn", check=False, timeout=600)
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        for shortcut in cls.shortcuts:
            shortcut.unlink(missing_ok=True)
        remove_autostart_values(cls.wine)
        cls.wine.run("reg", "delete", LOGIN_STEP_RECORD, "/f", check=False)

    @classmethod
    def tearDownClass(cls):
        cls.wine.run("msiexec", "/x", PRODUCT_CODE, "/qn", check=False, timeout=600)
        remove_autostart_values(cls.wine)
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        cls.wine.stop_server()

    def test_install_then_remove(self):
        wine = self.wine
        wine.run("msiexec", "/i", self.msi_win, "/qn", timeout=600)

        with self.subTest("files"):
            self.assertEqual(sorted(p.name for p in self.install_dir.iterdir()), INSTALLED)
            for name, built in (("glowmere-player.exe", PLAYER), ("watchdog.exe", WATCHDOG)):
                self.assertEqual((self.install_dir / name).read_bytes(), pathlib.Path(built).read_bytes(),
                                 f"{name} is not the built program")
            entries = [shortcut for shortcut in self.shortcuts if shortcut.is_file()]
            self.assertEqual(len(entries), 1, self.shortcuts)
            # A shell link names its target in the local code page and in UTF-16.
            link = entries[0].read_bytes()
            target = self.install_win + "\\glowmere-player.exe"
            self.assertTrue(target.encode() in link or target.encode("utf-16-le") in link, target)
        with self.subTest("uninstall record"):
            self.assertEqual(wine.reg_value(UNINSTALL_KEY, "DisplayName"), PRODUCT)
            self.assertEqual(wine.reg_value(UNINSTALL_KEY, "DisplayVersion"), VERSION)
        with self.subTest("installed supervisor runs"):
            result = wine.run(self.install_win + "\\watchdog.exe", check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Usage: watchdog <app_executable_path> <pid>", result.stderr)

        with self.subTest("login step for every user"):
            self.assertEqual(wine.reg_value(LOGIN_STEP_KEY, "Version"), VERSION.replace(".", ","))
            self.assertEqual(wine.reg_value(LOGIN_STEP_KEY, "IsInstalled"), "0x1")
            stub = wine.reg_value(LOGIN_STEP_KEY, "StubPath")
            self.assertEqual(stub, f'"{self.install_win}\\glowmere-player.exe" --enable-autostart')
        # A user who has never started the player logs in: nothing of ours in the user's keys yet,
        # another program's value beside them. Windows runs the step as that user and records it.
        remove_autostart_values(wine)
        wine.reg_add(RUN_KEY, OTHER, "REG_SZ", OTHER_COMMAND)
        self.assertEqual(autostart_values(wine), AUTOSTART_REMOVED)
        program, arguments = re.fullmatch(r'"([^"]+)" (.*)', stub).groups()
        step = wine.run(program, *arguments.split(), timeout=120)
        wine.reg_add(LOGIN_STEP_RECORD, "Version", "REG_SZ", VERSION.replace(".", ","))
        with self.subTest("login step registers the user"):
            self.assertEqual(step.stdout.splitlines(), ["Autostart enabled successfully"])
            values = autostart_values(wine)
            self.assertEqual(values["run"], f'"{self.install_win}\\glowmere-player.exe" ')
            # The approval record is written where the user's key for it exists (Wine makes none).
            self.assertIn(values["approved"], (None, "020000000000000000000000"))
            self.assertEqual(values["other"], OTHER_COMMAND)

        wine.run("msiexec", "/x", PRODUCT_CODE, "/qn", timeout=600)

        with self.subTest("files removed"):
            self.assertFalse(self.install_dir.exists(), self.install_dir)
            self.assertEqual([shortcut for shortcut in self.shortcuts if shortcut.exists()], [])
        with self.subTest("registry cleaned"):
            self.assertEqual(autostart_values(wine), AUTOSTART_REMOVED)
            self.assertIsNone(wine.reg_value(UNINSTALL_KEY, "DisplayName"))
        with self.subTest("login step removed"):
            for key in (LOGIN_STEP_KEY, LOGIN_STEP_RECORD):
                self.assertNotEqual(wine.run("reg", "query", key, check=False).returncode, 0, key)


if __name__ == "__main__":
    unittest.main(verbosity=2)
