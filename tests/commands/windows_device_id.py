#!/usr/bin/env python3
"""get_device_id under Wine, with the prefix's own `wmic` and with every copy of it taken away.

    windows_device_id.py <wine-run.sh> <command_probe.exe>

The probe runs the command as the shell does and prints {"ok": ..., "value": ...} as its last line.
With the tool there, the answer is what the tool's second line holds (Wine's `wmic` knows no
`csproduct` alias, so that is empty here). Without it, the answer is the UUID that Windows'
management service gives for Win32_ComputerSystemProduct, read here by asking the tool itself
first, the way an administrator would, while it is still there.
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "packaging"))
from wine_prefix import Prefix  # noqa: E402

WINE_RUN, PROBE = sys.argv[1:3]
del sys.argv[1:3]
SOURCE_LINE = "Device id read from WMI (Win32_ComputerSystemProduct.UUID), since wmic cannot be started: "


def raw_stdout(*args):
    """A program's standard output as bytes (the tool writes UTF-16 when redirected)."""
    with tempfile.TemporaryFile() as out:
        subprocess.run([WINE_RUN, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                       env=Prefix._program_env(), timeout=180, check=False)
        out.seek(0)
        return out.read()


def second_line(text):
    lines = text.split("\n")
    if text.endswith("\n"):
        lines.pop()
    return lines[1].removesuffix("\r").strip() if len(lines) > 1 else ""


def probe():
    with tempfile.TemporaryDirectory() as cwd:  # nothing named wmic in the working folder either
        result = subprocess.run([WINE_RUN, PROBE, "get_device_id"], cwd=cwd, stdin=subprocess.DEVNULL,
                                capture_output=True, env=Prefix._program_env(), timeout=180, check=True)
    out = result.stdout.decode(errors="replace").splitlines()
    return json.loads(out[-1]), out[:-1], result.stderr.decode(errors="replace")


class DeviceIdUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = Prefix(WINE_RUN)
        cls.wine.start_lasting_server()
        cls.drive_c = pathlib.Path(cls.wine.path) / "drive_c"
        listing = raw_stdout("wmic", "path", "Win32_ComputerSystemProduct", "get", "UUID")
        cls.wmi_uuid = second_line(listing.decode("utf-16"))
        cls.tool_answer = second_line(raw_stdout("wmic", "csproduct", "get", "uuid").decode(errors="replace"))

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop_server()

    def test_with_the_tool_the_answer_is_its_second_line(self):
        answer, lines, _ = probe()
        self.assertEqual(answer, {"ok": True, "value": self.tool_answer})
        self.assertEqual([line for line in lines if line.startswith("Device id")], [])

    def test_without_the_tool_the_answer_is_wmis(self):
        self.assertRegex(self.wmi_uuid, r"^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$")
        copies = [path for path in self.drive_c.rglob("*") if path.name.lower() == "wmic.exe"]
        self.assertTrue(copies, "the prefix has no wmic.exe to take away")
        hidden = []
        try:
            for path in copies:
                path.rename(path.with_name(path.name + ".hidden"))
                hidden.append(path)
            answer, lines, errors = probe()
        finally:
            for path in hidden:
                path.with_name(path.name + ".hidden").rename(path)
        self.assertEqual(answer, {"ok": True, "value": self.wmi_uuid}, errors)
        source = [line for line in lines if line.startswith("Device id")]
        self.assertEqual(len(source), 1, lines)
        self.assertTrue(source[0].startswith(SOURCE_LINE), source[0])
        self.assertTrue(re.search(r"\(os error \d+\)$", source[0]), source[0])
        self.assertNotIn("failed to execute process", errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
