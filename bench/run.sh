#!/usr/bin/env bash
# Prints the benchmark table: the player beside Chromium's kiosk mode and python3-webview, on the
# same page and the same virtual display, then the screenshot micro-benchmark when it is built.
#   bench/run.sh [--runs N]        (default 10 cold starts of each, after one uncounted round)
# The player is built for the loopback page server in build/bench (port $GLOWMERE_BENCH_PORT,
# default 8766). Speed and memory are measured here only, never asserted in tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
port=${GLOWMERE_BENCH_PORT:-8766}
cmake --preset linux -B build/bench -DGLOWMERE_PLAYER_URL="http://127.0.0.1:${port}/" \
  -DGLOWMERE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target glowmere-player watchdog >/dev/null

echo "glowmere-player $(git rev-parse --short HEAD 2>/dev/null || echo '?'), WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0)," \
  "$(chromium --version 2>/dev/null | head -n1), python3-webview $(dpkg-query -W -f='${Version}' python3-webview)"
scripts/xvfb-run.sh -- /usr/bin/python3 bench/harness.py --player build/bench/bin/glowmere-player \
  --port "$port" "$@"

# The screenshot figures come from the device-commands module's own micro-benchmark.
for screenshot in bench/screenshot.sh bench/screenshot/run.sh; do
  if [[ -x "$screenshot" ]]; then
    echo
    "$screenshot"
    break
  fi
done
