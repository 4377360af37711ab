#!/usr/bin/env bash
# Video playback side by side (bench/media/bench.py): the player on WebKitGTK, the player on the
# chromium engine (the shipped player with --engine=chromium) and plain chromium --kiosk, on one page
# and one virtual display, 1080p30 H.264, 1080p30 VP9 and 2160p30 H.264.
#   bench/media/run.sh [--rounds N] [--clips h264-1080p,vp9-1080p,h264-2160p]
# The clips are made once into build/linux/media-bench. Run it holding a heavy slot. A benchmark,
# never a test: nothing here passes or fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target glowmere-player-test glowmere-player watchdog >/dev/null
frame=$(sed -n 's/^GLOWMERE_PLAYER_URL:[A-Z]*=//p' build/linux/CMakeCache.txt)
echo "glowmere-player $(git rev-parse --short HEAD 2>/dev/null || echo '?'), taken $(date -u '+%Y-%m-%d %H:%M UTC')"
scripts/xvfb-run.sh -- dbus-run-session -- /usr/bin/python3 bench/media/bench.py --media build/linux/media-bench \
  --player build/linux/bin/glowmere-player-test --chromium-player build/linux/bin/glowmere-player \
  ${frame:+--frame "$frame"} "$@"
