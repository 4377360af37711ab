#!/usr/bin/env bash
# Builds the player against the local demo player page and starts it: in the current X display,
# or in a virtual one (Xvfb) when there is none. Ctrl+C stops the player and the demo server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
port=${GLOWMERE_DEMO_PORT:-8765}
cmake --preset linux -DGLOWMERE_PLAYER_URL="http://127.0.0.1:${port}/" >/dev/null
cmake --build --preset linux --target glowmere-player watchdog

player=build/linux/bin/glowmere-player
demo=scripts/demo-server.py
if [[ -f "$demo" ]]; then
  python3 "$demo" --port "$port" &
  demo_pid=$!
  trap 'kill $demo_pid 2>/dev/null || true' EXIT
fi

if [[ -n "${DISPLAY:-}" ]]; then
  "$player" "$@"
else
  echo "No display: starting the player in a virtual one (Xvfb 1920x1080)."
  scripts/xvfb-run.sh -- "$player" "$@"
fi
