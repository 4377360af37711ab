#!/usr/bin/env python3
"""A bare WebKitGTK 4.1 window (the engine library the player links) that shows one address
full-screen, for taking the video path apart stage by stage without rebuilding the player:

    webkit_probe.py <url> [--policy always|never|on-demand] [--no-fullscreen]

Engine environment switches (WEBKIT_*, GST_*) are given in this program's environment by the
caller; the hardware-acceleration policy is the one engine setting the shell could set. Ends on
SIGTERM.
"""
import argparse
import signal

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("url")
parser.add_argument("--policy", choices=["always", "never", "on-demand"])
parser.add_argument("--no-fullscreen", action="store_true")
args = parser.parse_args()

settings = WebKit2.Settings()
settings.set_media_playback_requires_user_gesture(False)
if args.policy:
    settings.set_hardware_acceleration_policy({
        "always": WebKit2.HardwareAccelerationPolicy.ALWAYS,
        "never": WebKit2.HardwareAccelerationPolicy.NEVER,
        "on-demand": WebKit2.HardwareAccelerationPolicy.ON_DEMAND}[args.policy])
view = WebKit2.WebView.new_with_settings(settings)
window = Gtk.Window()
window.set_default_size(1920, 1080)
window.add(view)
window.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
window.show_all()
if not args.no_fullscreen:
    window.fullscreen()
view.load_uri(args.url)
Gtk.main()
