#!/usr/bin/env bash
# Builds the player against the local demo player page and starts it: in the current X display,
# or in a virtual one (Xvfb) when there is none. Ctrl+C stops the player and the demo server.
#
# The demo keeps everything it writes in one temporary folder, removed at the end: its
# configuration (the player registers itself for login autostart at every start, and a demo must
# not leave an autostart entry behind that points into this build tree), the web view's data and
# cache, and the logs of the player and its supervisor. Ctrl+C is a request to stop: the player
# ends normally and its supervisor with it; whatever of the demo is still running after that (a
# player the supervisor had restarted, the supervisor itself) is ended here.
#
# The Wi-Fi commands ask the machine's own NetworkManager when one runs on the system bus; without
# one (a new machine, a container) the demo starts a stand-in with a few networks on a private bus
# (tests/support/network_manager_mock.py) and the page says so. GLOWMERE_DEMO_WIFI=mock takes the
# stand-in anyway, GLOWMERE_DEMO_WIFI=system the machine's own whatever it answers.
# GLOWMERE_DEMO_JOIN=SSID:PASSWORD makes the page join that network once at start, as the
# connect_to_wifi button does with what is typed in.
set -euo pipefail
cd "$(dirname "$0")/.."

# The same packages as the tests, among them the media packages the Linux package depends on and
# recommends: the demo plays the video an installed player plays.
scripts/install-deps.sh
port=${GLOWMERE_DEMO_PORT:-8765}
cmake --preset linux -DGLOWMERE_PLAYER_URL="http://127.0.0.1:${port}/" >/dev/null
cmake --build --preset linux --target glowmere-player watchdog

player=build/linux/bin/glowmere-player
demo=scripts/demo-server.py
background=()
demo_home=$(mktemp -d "${TMPDIR:-/tmp}/glowmere-demo.XXXXXX")
# Every process of the demo inherits these variables, so they also name what is left of it.
end_what_is_left() {
  python3 - "$demo_home" "$$" <<'PY'
import os, signal, sys, time
marker, script = ("XDG_CONFIG_HOME=" + sys.argv[1] + "/config").encode(), int(sys.argv[2])
def left():
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in (os.getpid(), script):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as env:
                if marker in env.read().split(b"\0"):
                    with open(f"/proc/{entry}/stat") as stat:
                        if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                            found.append(int(entry))
        except OSError:
            pass
    return found
# The supervisor stops by itself once the player has ended normally; give it that moment.
for sig in (None, signal.SIGTERM, signal.SIGKILL):
    for pid in left() if sig else []:
        try:
            os.kill(pid, sig)
        except OSError:
            pass
    deadline = time.monotonic() + 2
    while left() and time.monotonic() < deadline:
        time.sleep(0.1)
    if not left():
        break
PY
}
cleanup() {
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  end_what_is_left
  rm -rf "$demo_home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
export XDG_CONFIG_HOME=$demo_home/config XDG_DATA_HOME=$demo_home/data XDG_STATE_HOME=$demo_home/state \
  XDG_CACHE_HOME=$demo_home/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
echo "Demo folder: $demo_home (temporary, removed at the end): its configuration with the autostart"
echo "entry the player writes, the web view's data and cache, and the logs in state/com.glowmere.player/."

network_manager_runs() {
  gdbus call --system --timeout 5 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.NetworkManager 2>/dev/null | grep -q true
}
wifi=${GLOWMERE_DEMO_WIFI:-}
if [[ -z "$wifi" ]]; then
  if network_manager_runs; then wifi=system; else wifi=mock; fi
fi
if [[ "$wifi" == mock ]]; then
  coproc wifi_mock { exec /usr/bin/python3 tests/support/network_manager_mock.py; }
  background+=("$wifi_mock_PID")
  read -r bus_line <&"${wifi_mock[0]}"
  export "${bus_line?}"
  wifi_note="a stand-in NetworkManager with made-up networks (no NetworkManager runs on this machine's system bus)"
  [[ -n "${GLOWMERE_DEMO_WIFI:-}" ]] && wifi_note="a stand-in NetworkManager with made-up networks (GLOWMERE_DEMO_WIFI=mock)"
  echo "Wi-Fi: $wifi_note, on a private bus ($DBUS_SYSTEM_BUS_ADDRESS)."
else
  wifi_note="this machine's NetworkManager"
  echo "Wi-Fi: $wifi_note."
fi

if [[ -f "$demo" ]]; then
  python3 "$demo" --port "$port" --wifi "$wifi_note" --join "${GLOWMERE_DEMO_JOIN:-}" &
  background+=($!)
fi

# Without a session bus, GLib would start one for the display that stays behind and leaves its
# address in ~/.dbus; a private one ends with the demo.
session_bus=()
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
  session_bus=(dbus-run-session --)
fi

if [[ -n "${DISPLAY:-}" ]]; then
  "${session_bus[@]}" "$player" "$@"
else
  echo "No display: starting the player in a virtual one (Xvfb 1920x1080)."
  "${session_bus[@]}" scripts/xvfb-run.sh -- "$player" "$@"
fi
