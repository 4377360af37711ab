#!/usr/bin/env bash
# The screenshot benchmark: take_screenshot against libpng's default settings and ImageMagick's
# `import`, on a 1920x1080 virtual display showing a mixed frame.
#   bench/screenshot.sh [runs]     (default 21 timed calls after 3 warm-up calls)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target screenshot_bench >/dev/null
exec scripts/xvfb-run.sh --no-wm --screen 1920x1080x24 -- build/linux/bin/screenshot_bench "$@"
