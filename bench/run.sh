#!/usr/bin/env bash
# Prints the benchmark tables: the player beside Chromium's kiosk mode and python3-webview, on the
# same page and the same virtual display (cold start, memory, start-up timeline, bridge, engine
# options), then the screenshot micro-benchmark at 1280x720, 1920x1080 and 3840x2160.
#   bench/run.sh [--runs N] [--baseline-player <earlier build>] [--sections ...]
#     (default 10 cold starts of each, after one uncounted round; see bench/harness.py)
# The player is built for the loopback page server in build/bench (port $GLOWMERE_BENCH_PORT,
# default 8766). Every figure carries min / median / max and the load average around it. Speed
# and memory are measured here only, never asserted in tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
port=${GLOWMERE_BENCH_PORT:-8766}
cmake --preset linux -B build/bench -DGLOWMERE_PLAYER_URL="http://127.0.0.1:${port}/" \
  -DGLOWMERE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target glowmere-player glowmere-player-bench watchdog >/dev/null

echo "glowmere-player $(git rev-parse --short HEAD 2>/dev/null || echo '?'), WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0)," \
  "$(chromium --version 2>/dev/null | head -n1), python3-webview $(dpkg-query -W -f='${Version}' python3-webview)"
echo "taken $(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
# A session bus for every contender, as a kiosk's desktop session has: without one, GTK's
# accessibility bridge and GLib autolaunch a bus per program (dbus-launch, at-spi), which is a
# cost of the bare test display, not of any contender (measured: docs/performance.md).
scripts/xvfb-run.sh -- dbus-run-session -- /usr/bin/python3 bench/harness.py --player build/bench/bin/glowmere-player \
  --bench-player build/bench/bin/glowmere-player-bench --port "$port" "$@"

# take_screenshot from the page on a 4K screen: the bridge section alone in a 3840x2160 display.
echo
scripts/xvfb-run.sh --screen 3840x2160x24 -- dbus-run-session -- /usr/bin/python3 bench/harness.py \
  --player build/bench/bin/glowmere-player --port "$port" --sections bridge --bridge-rounds 1 "$@"

# The screenshot figures come from the device-commands module's own micro-benchmark.
echo
bench/screenshot.sh
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
