#!/usr/bin/env bash
# Soak benchmark: the player for a fixed number of minutes under steady use (take_screenshot every
# second, bridge calls in flight), PSS of the shell and of each engine process every minute.
#   bench/soak.sh <minutes> [--rate CALLS_PER_S] [--warmup MINUTES] [--out DIR]
# Writes soak.csv and soak.png (default build/bench/soak/) and prints the slope per hour. The
# player is built for the loopback page server in build/bench (port $GLOWMERE_BENCH_PORT, default
# 8766). A benchmark, never a test: nothing here passes or fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: bench/soak.sh <minutes> [--rate N] [--warmup M] [--out DIR]" >&2; exit 2; }
minutes=$1
shift

scripts/install-deps.sh
port=${GLOWMERE_BENCH_PORT:-8766}
cmake --preset linux -B build/bench -DGLOWMERE_PLAYER_URL="http://127.0.0.1:${port}/" \
  -DGLOWMERE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target glowmere-player >/dev/null

echo "glowmere-player $(git rev-parse --short HEAD 2>/dev/null || echo '?'), WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0), load average $(cut -d' ' -f1-3 /proc/loadavg)"
scripts/xvfb-run.sh -- /usr/bin/python3 bench/soak.py --player build/bench/bin/glowmere-player \
  --port "$port" --minutes "$minutes" "$@"
