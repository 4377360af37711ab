#!/usr/bin/env python3
"""The Linux device commands against the real system services, through command_probe.

    linux_commands.py <command_probe>

get_device_id: libsystemd's application-specific machine id. The cases that need another machine
id (missing, invalid, a known one) run the probe in a private mount namespace with a file bound
over /etc/machine-id there (root and unshare needed, otherwise skipped); the real file is never
touched. list_wifi / connect_to_wifi: python3-dbusmock's NetworkManager on a private bus, handed
to the probe as DBUS_SYSTEM_BUS_ADDRESS.
"""
import hashlib
import hmac
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import network_manager_mock as nm  # noqa: E402

PROBE = sys.argv.pop(1)
# The application key of platform/linux/machine_id.cpp. Changing it changes every device's id.
APP_KEY = bytes.fromhex("5c1e8d2a93474f0bb62e71c40d98a356")
UUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
HANG_GUARD = 120


def probe(*args, env=None, prefix=()):
    run = subprocess.run([*prefix, PROBE, *args], capture_output=True, text=True, env=env, timeout=HANG_GUARD,
                         check=False)
    if run.returncode != 0:
        raise AssertionError(f"probe ended with {run.returncode}: {run.stderr}")
    return json.loads(run.stdout), run.stderr


def expected_app_specific(machine_id_hex):
    """systemd's documented derivation: HMAC-SHA256 keyed by the machine id over the application id,
    the first 16 bytes, marked as a version 4 UUID."""
    digest = bytearray(hmac.new(bytes.fromhex(machine_id_hex), APP_KEY, hashlib.sha256).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x40
    digest[8] = (digest[8] & 0x3F) | 0x80
    h = digest.hex().upper()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def user_exists_here(uid):
    """Whether this user namespace maps the uid (one that maps root alone has no other user)."""
    for line in pathlib.Path("/proc/self/uid_map").read_text().splitlines():
        inner, _, count = (int(field) for field in line.split())
        if inner <= uid < inner + count:
            return True
    return False


def can_unshare():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True, check=False).returncode == 0


class DeviceId(unittest.TestCase):
    def test_format_and_stable_across_starts(self):
        first, _ = probe("get_device_id")
        second, _ = probe("get_device_id")
        self.assertTrue(first["ok"], first)
        self.assertRegex(first["value"], UUID)
        self.assertEqual(first, second)

    def test_never_the_raw_machine_id(self):
        raw = pathlib.Path("/etc/machine-id").read_text().strip().upper()
        answer, _ = probe("get_device_id")
        self.assertNotEqual(answer["value"].replace("-", ""), raw)
        self.assertEqual(answer["value"], expected_app_specific(raw))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and user_exists_here(65534),
                         "needs root, and another user in this user namespace, to run as that user")
    def test_the_same_for_another_user(self):
        mine, _ = probe("get_device_id")
        theirs, _ = probe("get_device_id", prefix=("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"))
        self.assertEqual(mine, theirs)

    @unittest.skipUnless(can_unshare(), "needs root and unshare for a private mount namespace")
    def test_other_machine_ids_in_a_private_mount_namespace(self):
        cases = [
            ("a known id", "0123456789abcdef0123456789abcdef\n", expected_app_specific("0123456789abcdef0123456789abcdef")),
            ("an empty file (an image not yet booted)", "", None),
            ("not an id", "not-a-machine-id\n", None),
            ("all zero", "00000000000000000000000000000000\n", None),
        ]
        with tempfile.TemporaryDirectory(prefix="glowmere-machine-id-") as folder:
            for what, content, expected in cases:
                with self.subTest(what):
                    fake = pathlib.Path(folder) / "machine-id"
                    fake.write_text(content)
                    script = f'mount --bind "{fake}" /etc/machine-id && exec "{PROBE}" get_device_id'
                    run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                                         capture_output=True, text=True, timeout=HANG_GUARD, check=False)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    answer = json.loads(run.stdout)
                    if expected:
                        self.assertEqual(answer, {"ok": True, "value": expected})
                        self.assertEqual(run.stderr, "")
                    else:
                        self.assertFalse(answer["ok"], answer)
                        self.assertRegex(answer["value"], r"^failed to read the machine id: .+ \(os error \d+\)$")
                        self.assertEqual(run.stderr, answer["value"] + "\n")


class Wifi(unittest.TestCase):
    """Each case on a fresh private bus with a fresh mock."""

    def setUp(self):
        self.bus = nm.PrivateBus()
        self.addCleanup(self.bus.close)
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)

    def start_mock(self):
        mock = nm.NetworkManagerMock(self.bus)
        self.addCleanup(mock.close)
        return mock

    def list_wifi(self):
        answer, _ = probe("list_wifi", env=self.env)
        return answer

    def connect(self, ssid, password):
        return probe("connect_to_wifi", ssid, password, env=self.env)

    def test_list_merges_names_keeps_hidden_and_maps_security(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device("wlan0")
        wlan1 = mock.add_wifi_device("wlan1")
        mock.add_ethernet_device("eth0")
        mock.add_access_point(wlan0, b"Office", 35, rsn=nm.PSK | nm.CCMP)
        mock.add_access_point(wlan1, b"Office", 91, rsn=nm.PSK | nm.CCMP)  # same name, other device
        mock.add_access_point(wlan0, b"Office", 60, rsn=nm.PSK | nm.CCMP)
        mock.add_access_point(wlan0, b"", 44, rsn=nm.PSK | nm.CCMP)
        mock.add_access_point(wlan0, b"", 12)
        mock.add_access_point(wlan0, b"Caf\xe9 \xff", 70)
        mock.add_access_point(wlan0, "Café ☕".encode(), 66, rsn=nm.SAE | nm.CCMP)
        mock.add_access_point(wlan0, b"Legacy", 30, wpa=nm.PSK | 0x44)
        mock.add_access_point(wlan0, b"Old", 25, flags=nm.PRIVACY)
        mock.add_access_point(wlan0, b"Corp", 80, rsn=nm.IEEE8021X | nm.CCMP)
        mock.add_access_point(wlan0, b"Corp3", 79, rsn=nm.SUITE_B_192 | nm.CCMP)
        answer = self.list_wifi()
        self.assertEqual(answer, {"ok": True, "value": [
            {"ssid": "Office", "signal": "91%", "security": "WPA2-Personal"},
            {"ssid": "Corp", "signal": "80%", "security": "WPA2-Enterprise"},
            {"ssid": "Corp3", "signal": "79%", "security": "WPA3-Enterprise"},
            {"ssid": "Caf\ufffd \ufffd", "signal": "70%", "security": "Open"},
            {"ssid": "Café ☕", "signal": "66%", "security": "WPA3-Personal"},
            {"ssid": "", "signal": "44%", "security": "WPA2-Personal"},
            {"ssid": "Legacy", "signal": "30%", "security": "WPA-Personal"},
            {"ssid": "Old", "signal": "25%", "security": "WEP"},
            {"ssid": "", "signal": "12%", "security": "Open"},
        ]})
        # A fresh scan was asked of each Wi-Fi device.
        for device in (wlan0, wlan1):
            self.assertEqual(len(mock.calls_on(device, "RequestScan")), 1, device)

    def test_list_answers_after_a_finished_scan_with_what_it_found(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Known", 50)
        mock.scan_adds(wlan0, [wlan0, "fresh", "Fresh", "00:11:22:33:44:99", 2, 2437, 54000, 77, 0])
        ssids = [network["ssid"] for network in self.list_wifi()["value"]]
        self.assertEqual(ssids, ["Fresh", "Known"])

    def test_list_answers_when_the_scan_is_refused_or_never_ends(self):
        for refused in (True, False):
            with self.subTest(refused=refused):
                mock = nm.NetworkManagerMock(self.bus)
                try:
                    wlan0 = mock.add_wifi_device()
                    mock.add_access_point(wlan0, b"Known", 50)
                    if refused:
                        mock.refuse_scans(wlan0)
                    else:
                        mock.never_finish_scans(wlan0)
                    self.assertEqual(self.list_wifi(), {"ok": True, "value": [
                        {"ssid": "Known", "signal": "50%", "security": "Open"}]})
                finally:
                    mock.close()

    def test_without_wifi_device(self):
        mock = self.start_mock()
        mock.add_ethernet_device()
        self.assertEqual(self.list_wifi(), {"ok": True, "value": []})
        answer, _ = self.connect("Lobby", "password1")
        self.assertEqual(answer, {"ok": False, "value": "Failed to connect to WiFi: no Wi-Fi device"})

    def test_network_manager_absent(self):
        # A bus without the service, then no bus at all.
        answer = self.list_wifi()
        self.assertFalse(answer["ok"])
        self.assertRegex(answer["value"], r"^Failed to execute command: .*org\.freedesktop\.NetworkManager")
        answer, _ = self.connect("Lobby", "password1")
        self.assertRegex(answer["value"], r"^Failed to connect to WiFi: .*org\.freedesktop\.NetworkManager")
        with tempfile.TemporaryDirectory() as folder:
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={folder}/no-bus"
            answer = self.list_wifi()
        self.assertEqual(answer, {"ok": False, "value": "Failed to execute command: Could not connect: No such file or directory"})

    def test_connect_adds_a_wpa_psk_profile_and_waits_for_the_activation(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Lobby", 40, rsn=nm.PSK | nm.CCMP)
        strongest = mock.add_access_point(wlan0, b"Lobby", 90, rsn=nm.PSK | nm.CCMP)
        password = "pass \"word\" \\ 1"
        answer, stderr = self.connect("Lobby", password)
        self.assertEqual(answer, {"ok": True, "value": "Successfully connected to Lobby"})
        self.assertNotIn(password, stderr)
        [(_, settings)] = mock.connections()
        self.assertEqual(bytes(settings["802-11-wireless"]["ssid"]), b"Lobby")
        self.assertEqual(settings["802-11-wireless-security"]["key-mgmt"], "wpa-psk")
        self.assertEqual(settings["802-11-wireless-security"]["psk"], password)
        [call] = mock.calls_on(nm.MANAGER, "AddAndActivateConnection")
        self.assertEqual(call[2][1:], [wlan0, strongest])

    def test_connect_updates_the_saved_profile_of_that_network(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, "Café".encode(), 60, rsn=nm.PSK | nm.CCMP)
        saved = mock.add_saved_profile("Café".encode(), "old-password")
        answer, _ = self.connect("Café", "new-password")
        self.assertEqual(answer, {"ok": True, "value": "Successfully connected to Café"})
        [(path, settings)] = mock.connections()
        self.assertEqual(path, saved)
        self.assertEqual(settings["802-11-wireless-security"]["psk"], "new-password")
        self.assertEqual(settings["connection"]["uuid"], "d3b3c2ae-0000-4000-8000-000000000001")
        self.assertEqual(len(mock.calls_on(nm.MANAGER, "ActivateConnection")), 1)
        self.assertEqual(mock.calls_on(nm.MANAGER, "AddAndActivateConnection"), [])

    def test_connect_reports_why_the_activation_failed(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Lobby", 70, rsn=nm.PSK | nm.CCMP)
        mock.fail_activations(7)  # NM_DEVICE_STATE_REASON_NO_SECRETS: the passphrase was refused
        answer, stderr = self.connect("Lobby", "wrong-password")
        self.assertEqual(answer, {"ok": False, "value":
                                  "Failed to connect to WiFi: secrets were required, but not provided"})
        self.assertNotIn("wrong-password", stderr)

    def test_connect_to_a_network_nobody_sees_asks_for_a_hidden_one(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Other", 50)
        answer, _ = self.connect("Backroom", "password1")
        self.assertEqual(answer, {"ok": True, "value": "Successfully connected to Backroom"})
        [(_, settings)] = mock.connections()
        self.assertEqual(bytes(settings["802-11-wireless"]["ssid"]), b"Backroom")
        self.assertTrue(settings["802-11-wireless"]["hidden"])
        [call] = mock.calls_on(nm.MANAGER, "AddAndActivateConnection")
        self.assertEqual(call[2][1:], [wlan0, "/"])

    def test_invalid_passphrase_is_networkmanagers_answer(self):
        mock = self.start_mock()
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Lobby", 70, rsn=nm.PSK | nm.CCMP)
        mock.reject_profiles("802-11-wireless-security.psk: property is invalid")
        answer, _ = self.connect("Lobby", "short")
        self.assertEqual(answer, {"ok": False, "value":
                                  "Failed to connect to WiFi: 802-11-wireless-security.psk: property is invalid"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
