#!/usr/bin/env bash
# Style and static checks on our own sources: clang-format (report only) and clang-tidy with the
# repository's .clang-tidy, using the compile database of the linux preset.
#   scripts/lint.sh [--fix-format]
set -euo pipefail
cd "$(dirname "$0")/.."

[[ -f build/linux/compile_commands.json ]] || cmake --preset linux >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'watchdog/*.cpp' 'watchdog/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  | grep -v -E '/win32/|_win32\.cpp$')

if [[ "${1:-}" == --fix-format ]]; then
  clang-format -i "${sources[@]}"
else
  clang-format --dry-run "${sources[@]}" 2>&1 | grep -c 'warning:' | xargs -I{} echo "clang-format: {} places differ from .clang-format"
fi
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
clang-tidy -p build/linux --quiet "${units[@]}" 2>/dev/null | grep -E 'warning:|error:' || echo "clang-tidy: clean"
