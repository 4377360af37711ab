'''NetworkManager mock for the Glowmere tests: python3-dbusmock's template, plus activations that
take a moment and can fail the way NetworkManager reports it.

Loaded by dbusmock from this file's path. Adds, on the mock interface of the manager object:
  SetActivationOutcome(device_reason u): 0 lets activations succeed, anything else makes them fail
    with that NMDeviceStateReason (device FAILED, then the active connection DEACTIVATED).
Activations go ACTIVATING -> (0.3 s) -> ACTIVATED or failed, with the StateChanged signals.
'''
# pylint: disable=wildcard-import,unused-wildcard-import,invalid-name
import dbus
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates.networkmanager import *  # noqa: F401,F403 (the methods and load of the base)
from dbusmock.templates import networkmanager as base

BUS_NAME = base.BUS_NAME
MAIN_OBJ = base.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

ACTIVATING, ACTIVATED, DEACTIVATED = 1, 2, 4
AC_REASON_DEVICE_DISCONNECTED = 3
DEVICE_FAILED = 120
PROGRESS_MS = 300


def _finish(manager, active_path, devices, fail_reason):
    active = dbusmock.get_object(active_path)
    if fail_reason == 0:
        active.Set(base.ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(ACTIVATED))
        active.EmitSignal(base.ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                          [dbus.UInt32(ACTIVATED), dbus.UInt32(1)])
        return False
    for device in devices:
        dev = dbusmock.get_object(device)
        dev.Set(base.DEVICE_IFACE, 'State', dbus.UInt32(DEVICE_FAILED))
        dev.EmitSignal(base.DEVICE_IFACE, 'StateChanged', 'uuu',
                       [dbus.UInt32(DEVICE_FAILED), dbus.UInt32(50), dbus.UInt32(fail_reason)])
    active.Set(base.ACTIVE_CONNECTION_IFACE, 'State', dbus.UInt32(DEACTIVATED))
    active.EmitSignal(base.ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu',
                      [dbus.UInt32(DEACTIVATED), dbus.UInt32(AC_REASON_DEVICE_DISCONNECTED)])
    # NetworkManager drops a deactivated connection from the bus.
    for device in devices:
        manager.RemoveActiveConnection(device, active_path)
    return False


def _activate(manager, connection, device, specific_object):
    active_connections = manager.Get(base.MANAGER_IFACE, 'ActiveConnections')
    count = 0
    while dbus.ObjectPath(f'/org/freedesktop/NetworkManager/ActiveConnection/{count}') in active_connections:
        count += 1
    devices = [device] if str(device) != '/' else []
    path = base.AddActiveConnection(manager, devices, connection, specific_object, str(count),
                                    dbus.UInt32(ACTIVATING))
    GLib.timeout_add(PROGRESS_MS, _finish, manager, path, devices, manager.activation_failure)
    return dbus.ObjectPath(path)


def _add_and_activate(manager, settings, device, specific_object):
    # The profile as it was sent (secrets included), so that the test can read what arrived.
    connection = base.SettingsAddConnection(dbusmock.get_object(base.SETTINGS_OBJ), settings)
    return (dbus.ObjectPath(connection), _activate(manager, connection, device, specific_object))


def load(mock, parameters):
    base.load(mock, parameters)
    manager = dbusmock.get_object(base.MANAGER_OBJ)
    manager.activation_failure = 0
    manager.activate_connection = _activate
    manager.add_and_activate_connection = _add_and_activate


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetActivationOutcome(self, device_reason):
    dbusmock.get_object(base.MANAGER_OBJ).activation_failure = int(device_reason)
