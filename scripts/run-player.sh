#!/usr/bin/env bash
# Builds the player against the local demo player page and starts it: in the current X display,
# or in a virtual one (Xvfb) when there is none. Ctrl+C stops the player and the demo server.
#
# The demo runs with a configuration home of its own in a temporary folder, removed at the end:
# the player registers itself for login autostart at every start, and a demo must not leave an
# autostart entry behind that points into this build tree.
#
# GLOWMERE_DEMO_WIFI=mock gives the demo a stand-in NetworkManager with a few networks on a private
# bus (tests/support/network_manager_mock.py), for machines without Wi-Fi; by default the Wi-Fi
# commands ask the machine's own NetworkManager.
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
config_home=$(mktemp -d "${TMPDIR:-/tmp}/glowmere-demo-config.XXXXXX")
cleanup() {
  for pid in "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$config_home"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$config_home
echo "Demo configuration home: $config_home (temporary, removed at the end: the autostart entry"
echo "the player writes goes there, not into your login session)."

if [[ -f "$demo" ]]; then
  python3 "$demo" --port "$port" &
  background+=($!)
fi

if [[ "${GLOWMERE_DEMO_WIFI:-}" == mock ]]; then
  coproc wifi_mock { exec /usr/bin/python3 tests/support/network_manager_mock.py; }
  background+=("$wifi_mock_PID")
  read -r bus_line <&"${wifi_mock[0]}"
  export "${bus_line?}"
  echo "Wi-Fi: a stand-in NetworkManager on a private bus ($DBUS_SYSTEM_BUS_ADDRESS)."
fi

if [[ -n "${DISPLAY:-}" ]]; then
  "$player" "$@"
else
  echo "No display: starting the player in a virtual one (Xvfb 1920x1080)."
  scripts/xvfb-run.sh -- "$player" "$@"
fi
