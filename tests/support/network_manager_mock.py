"""A NetworkManager stand-in on a private D-Bus for tests: a dbus-daemon of the test's own, and
python3-dbusmock's NetworkManager template (extended by network_manager_template.py) on it. Give
`bus.address` to the program under test as DBUS_SYSTEM_BUS_ADDRESS: nothing reaches the
machine's real bus or network settings."""
import os
import pathlib
import signal
import subprocess
import sys
import time

import dbus

TEMPLATE = pathlib.Path(__file__).resolve().parent / "network_manager_template.py"
NM = "org.freedesktop.NetworkManager"
MAIN = "/org/freedesktop"  # the mock's own object
MANAGER = "/org/freedesktop/NetworkManager"
SETTINGS = "/org/freedesktop/NetworkManager/Settings"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
AP_IFACE = "org.freedesktop.NetworkManager.AccessPoint"
WIRELESS_IFACE = "org.freedesktop.NetworkManager.Device.Wireless"
PROPS = "org.freedesktop.DBus.Properties"
DEVICE_DISCONNECTED = 30

# NM80211ApSecurityFlags
CCMP = 0x8 | 0x80
PSK, IEEE8021X, SAE, SUITE_B_192 = 0x100, 0x200, 0x400, 0x2000
PRIVACY = 0x1


# A session bus's configuration that also lets other accounts in: a test running as root gives the
# bus to a program it runs as an unprivileged account (a Wayland session's client).
OPEN_TO_ALL_ACCOUNTS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """A dbus-daemon of our own (session configuration: no policy to install). With
    `open_to_all_accounts`, processes of any account may connect, not only the test's own."""

    def __init__(self, open_to_all_accounts=False):
        config = ["--session"]
        if open_to_all_accounts:
            import tempfile
            self.config = tempfile.NamedTemporaryFile("w", prefix="glowmere-bus-", suffix=".conf")
            self.config.write(OPEN_TO_ALL_ACCOUNTS)
            self.config.flush()
            config = [f"--config-file={self.config.name}"]
        self.process = subprocess.Popen(["dbus-daemon", *config, "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")
        self.connection = dbus.bus.BusConnection(self.address)

    def close(self):
        self.connection.close()
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()


class NetworkManagerMock:
    """The mock service on `bus`, with helpers for the scenarios the tests set up."""

    def __init__(self, bus, log_path=None):
        self.bus = bus
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus.address)
        args = ["/usr/bin/python3", "-m", "dbusmock", "--system", "--template", str(TEMPLATE)]
        if log_path:
            args += ["--logfile", str(log_path)]
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not bus.connection.name_has_owner(NM):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the NetworkManager mock did not start")
            time.sleep(0.05)
        # The template adds the manager object only once loaded.
        while True:
            try:
                self.mock = dbus.Interface(bus.connection.get_object(NM, MAIN), MOCK_IFACE)
                self.mock.GetCalls()
                break
            except dbus.exceptions.DBusException:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self._aps = 0

    def close(self):
        self.process.terminate()
        self.process.wait()

    def add_wifi_device(self, name="wlan0"):
        return self.mock.AddWiFiDevice(name, name, DEVICE_DISCONNECTED)

    def add_ethernet_device(self, name="eth0"):
        return self.mock.AddEthernetDevice(name, name, DEVICE_DISCONNECTED)

    def add_access_point(self, device, ssid, strength, rsn=0, wpa=0, flags=None):
        """`ssid` as bytes (any bytes, empty for a hidden network)."""
        self._aps += 1
        path = self.mock.AddAccessPoint(device, f"ap{self._aps}", "placeholder", f"00:11:22:33:44:{self._aps:02x}",
                                        2, 2437, 54000, strength, 0)
        if flags is None:
            flags = PRIVACY if (rsn or wpa) else 0
        for name, value in (("Ssid", dbus.ByteArray(bytes(ssid))), ("Flags", dbus.UInt32(flags)),
                            ("WpaFlags", dbus.UInt32(wpa)), ("RsnFlags", dbus.UInt32(rsn))):
            self.mock.SetProperty(path, AP_IFACE, name, value)
        return path

    def fail_activations(self, device_reason):
        self.mock.SetActivationOutcome(dbus.UInt32(device_reason))

    def refuse_scans(self, device):
        dbus.Interface(self.bus.connection.get_object(NM, device), MOCK_IFACE).AddMethod(
            WIRELESS_IFACE, "RequestScan", "a{sv}", "",
            "raise dbus.exceptions.DBusException('Scanning not allowed while unavailable', "
            "name='org.freedesktop.NetworkManager.Device.NotAllowed')")

    def scan_adds(self, device, ap_args):
        """RequestScan adds an access point (the arguments of AddAccessPoint) and moves LastScan on."""
        dev = dbus.Interface(self.bus.connection.get_object(NM, device), MOCK_IFACE)
        dev.AddProperty(WIRELESS_IFACE, "LastScan", dbus.Int64(1000))
        code = (f"objects['{MANAGER}'].AddAccessPoint(*{ap_args!r}); "
                f"self.Set('{WIRELESS_IFACE}', 'LastScan', dbus.Int64(2000))")
        dev.AddMethod(WIRELESS_IFACE, "RequestScan", "a{sv}", "", code)

    def never_finish_scans(self, device):
        dbus.Interface(self.bus.connection.get_object(NM, device), MOCK_IFACE).AddProperty(
            WIRELESS_IFACE, "LastScan", dbus.Int64(1000))

    def reject_profiles(self, message):
        """AddAndActivateConnection fails as NetworkManager does for a profile it finds invalid."""
        dbus.Interface(self.bus.connection.get_object(NM, MANAGER), MOCK_IFACE).AddMethod(
            "org.freedesktop.NetworkManager", "AddAndActivateConnection", "a{sa{sv}}oo", "oo",
            f"raise dbus.exceptions.DBusException({message!r}, "
            "name='org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty')")

    def connections(self):
        """Every saved profile's settings, secrets included (the mock keeps what it was sent)."""
        settings = dbus.Interface(self.bus.connection.get_object(NM, SETTINGS), "org.freedesktop.NetworkManager.Settings")
        result = []
        for path in settings.ListConnections():
            connection = dbus.Interface(self.bus.connection.get_object(NM, path),
                                        "org.freedesktop.NetworkManager.Settings.Connection")
            result.append((str(path), connection.GetSettings()))
        return result

    def add_saved_profile(self, ssid, psk):
        settings = dbus.Interface(self.bus.connection.get_object(NM, SETTINGS), "org.freedesktop.NetworkManager.Settings")
        return settings.AddConnection({
            "connection": {"type": "802-11-wireless", "id": ssid.decode("utf-8", "replace"), "uuid": "d3b3c2ae-0000-4000-8000-000000000001"},
            "802-11-wireless": {"ssid": dbus.ByteArray(ssid), "mode": "infrastructure"},
            "802-11-wireless-security": {"key-mgmt": "wpa-psk", "psk": psk},
        })

    def calls_on(self, path, name):
        calls = dbus.Interface(self.bus.connection.get_object(NM, path), MOCK_IFACE).GetCalls()
        return [call for call in calls if call[1] == name]


def main():
    """Manual use: start a private bus with a mock that has one Wi-Fi device and a few networks."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # so that the finally below runs
    bus = PrivateBus()
    mock = NetworkManagerMock(bus)
    device = mock.add_wifi_device()
    mock.add_access_point(device, b"Lobby", 80, rsn=PSK | CCMP)
    mock.add_access_point(device, b"Guest", 55)
    print(f"DBUS_SYSTEM_BUS_ADDRESS={bus.address}", flush=True)
    try:
        sys.stdin.read()
    finally:
        mock.close()
        bus.close()


if __name__ == "__main__":
    main()
