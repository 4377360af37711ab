#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's private prefix.
#   wine-run.sh <program.exe> [args...]
# The prefix is <build dir>/wineprefix (the build dir is the nearest folder above the program that
# holds CMakeCache.txt), or $GLOWMERE_WINEPREFIX. It is initialised once, under a lock, with Mono
# and Gecko switched off so that no installer dialog ever appears. The real user's prefix is never
# touched.
set -euo pipefail

program=$1
shift

if [[ -n "${GLOWMERE_WINEPREFIX:-}" ]]; then
  prefix=$GLOWMERE_WINEPREFIX
else
  dir=$(cd "$(dirname "$program")" && pwd)
  while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir=$(dirname "$dir"); done
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    echo "wine-run.sh: $program is not inside a build tree; set GLOWMERE_WINEPREFIX" >&2
    exit 2
  fi
  prefix=$dir/wineprefix
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/.glowmere-ready" ]]; then
    rm -rf "$prefix"
    "$wine" wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    [[ -f "$prefix/system.reg" ]] || { echo "wine-run.sh: cannot initialise $prefix" >&2; exit 2; }
    touch "$prefix/.glowmere-ready"
  fi
) 9>"$prefix.lock"

exec "$wine" "$program" "$@"
