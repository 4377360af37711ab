#!/usr/bin/env python3
"""The Wi-Fi commands end to end: a player page calls list_wifi and connect_to_wifi through the
real bridge of the real engine, and the shell talks to python3-dbusmock's NetworkManager on a
private bus that the test hands to it as the system bus.

    player_wifi_e2e.py <test-player-executable> <player scheme> <player host> <player port> <frame url>

Uses the loopback proxy and player-origin set-up of player_e2e.py (same arguments).
"""
import json
import pathlib
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
import network_manager_mock as nm  # noqa: E402
import player_e2e as e2e  # noqa: E402  (reads the arguments)

NO_SECRETS = 7  # NMDeviceStateReason


class WifiSite(e2e.Site):
    """The player origin also takes the page's cue to make the next activations fail."""

    def __init__(self):
        super().__init__()
        self.on_control = {}

    def route(self, scheme, host, port, method, path, body):
        if e2e.origin(scheme, host.lower(), port) == e2e.PLAYER and path.startswith("/control/"):
            self.on_control[path[len("/control/"):]]()
            return 200, {"Access-Control-Allow-Origin": "*"}, b"{}"
        return super().route(scheme, host, port, method, path, body)


class WifiThroughTheBridge(e2e.PlayerWindowAndBridge):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site = cls.proxy.site = WifiSite()

    def test_wifi_commands_against_network_manager(self):
        bus = nm.PrivateBus()
        self.addCleanup(bus.close)
        mock = nm.NetworkManagerMock(bus)
        self.addCleanup(mock.close)
        wlan0 = mock.add_wifi_device()
        mock.add_access_point(wlan0, b"Lobby", 48, rsn=nm.PSK | nm.CCMP)
        mock.add_access_point(wlan0, b"Lobby", 83, rsn=nm.PSK | nm.CCMP)
        mock.add_access_point(wlan0, b"", 61, rsn=nm.SAE | nm.CCMP)
        mock.add_access_point(wlan0, b"", 20)
        mock.add_access_point(wlan0, b"Caf\xe9", 55)
        mock.add_access_point(wlan0, b"Staff", 70, rsn=nm.IEEE8021X | nm.CCMP)
        self.site.on_control["fail-activations"] = lambda: mock.fail_activations(NO_SECRETS)

        self.env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=bus.address)
        self.start_player("wifi")
        report = self.site.wait_for(["wifi"], self.process)["wifi"]

        self.assertEqual(report["list"], {"ok": True, "value": [
            {"ssid": "Lobby", "signal": "83%", "security": "WPA2-Personal"},
            {"ssid": "Staff", "signal": "70%", "security": "WPA2-Enterprise"},
            {"ssid": "", "signal": "61%", "security": "WPA3-Personal"},
            {"ssid": "Caf\ufffd", "signal": "55%", "security": "Open"},
            {"ssid": "", "signal": "20%", "security": "Open"},
        ]})
        for record in report["list"]["value"]:
            self.assertEqual(list(record), ["ssid", "signal", "security"])
        self.assertEqual(report["connect_ok"], {"ok": True, "value": "Successfully connected to Lobby"})
        self.assertEqual(report["connect_failed"], {"ok": False, "value":
                         "Failed to connect to WiFi: secrets were required, but not provided"})
        self.assertEqual(report["connect_no_password"], {"ok": False, "value":
                         "invalid args `password` for command `connect_to_wifi`: "
                         "command connect_to_wifi missing required key password"})
        # The passphrase reached NetworkManager, and nothing the shell printed.
        psks = [settings["802-11-wireless-security"]["psk"] for _, settings in mock.connections()]
        self.assertEqual(psks, ["wrong-passphrase"])  # the second call updated the saved profile
        self.close_and_expect_zero(self.window())
        output = (self.home / "player-wifi.log").read_text()
        for secret in ("lobby-passphrase", "wrong-passphrase"):
            self.assertNotIn(secret, output)


def load_tests(loader, tests, pattern):
    # Only this file's cases: the inherited ones belong to player_e2e.py.
    return unittest.TestSuite(WifiThroughTheBridge(name) for name in
                              loader.getTestCaseNames(WifiThroughTheBridge) if name.startswith("test_wifi"))


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore", ResourceWarning)
    unittest.main(verbosity=2, warnings="ignore")
