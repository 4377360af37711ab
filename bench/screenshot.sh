#!/usr/bin/env bash
# The screenshot benchmark: take_screenshot and its stages against libpng's default settings and
# ImageMagick's `import`, on virtual displays of the sizes signage screens come in, each showing a
# mixed frame of its size.
#   bench/screenshot.sh [runs]     (default 21 timed calls after 3 warm-up calls, per size)
# GLOWMERE_SCREENSHOT_SIZES overrides the sizes (default "1280x720 1920x1080 3840x2160").
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset linux >/dev/null
cmake --build --preset linux --target screenshot_bench >/dev/null
build/linux/bin/screenshot_bench --header
for size in ${GLOWMERE_SCREENSHOT_SIZES:-1280x720 1920x1080 3840x2160}; do
  scripts/xvfb-run.sh --no-wm --screen "${size}x24" -- build/linux/bin/screenshot_bench "$@"
done
