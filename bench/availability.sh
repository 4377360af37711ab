#!/usr/bin/env bash
# Availability benchmark: seconds of broken screen per fault on both Linux engines, the screen
# read from outside the player (bench/availability.py; docs/availability.md).
#   bench/availability.sh [--rounds N] [--outage SECONDS] [--faults a,b,...] [--engines webkit,chromium]
# Builds the player as shipped (its own player address, which the benchmark's namespaces point at
# their loopback server) in build/availability and runs the rounds there. Needs root (each engine
# runs in a network and mount namespace of its own). A benchmark, never a test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux -B build/availability -DGLOWMERE_BUILD_TESTS=OFF >/dev/null
cmake --build build/availability --target glowmere-player watchdog >/dev/null

echo "glowmere-player $(git rev-parse --short HEAD 2>/dev/null || echo '?'), WebKitGTK $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0)," \
  "$(chromium --version 2>/dev/null | head -n1)"
/usr/bin/python3 bench/availability.py --player build/availability/bin/glowmere-player --out build/availability/results "$@"
