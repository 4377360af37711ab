#!/usr/bin/env bash
# Shows a missing install step before it reaches anyone: makes a new Debian 12 machine (a root
# folder with Debian's "important" packages, as a fresh install has, and nothing else), runs
# scripts/install-deps.sh in it, then builds the project there and runs a representative set of
# tests, so that a program or library a test or its session needs but that the install script
# does not install fails here instead of on a new machine.
#   scripts/check-clean-install.sh [--keep] [CTEST_REGEX]
# CTEST_REGEX picks the tests (default: the Wayland sessions, cage included, the X11 player, its
# Wi-Fi commands, a self-repair case and the package's install). "." runs the whole linux preset.
# The checkout's files as they are now (committed or not) are what is checked. The root is made
# new each time under /var/tmp and removed afterwards (--keep leaves it, and says where).
# Needs root and Debian's package registries; takes about half an hour on a 2-core machine (most of
# it downloading and building); not part of the CI run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
keep=0
if [[ ${1:-} == --keep ]]; then keep=1; shift; fi
tests=${1:-'^(shell_player_wayland_|shell_player_e2e$|shell_player_wifi_e2e$|shell_recovery_killed_content_process$|shell_ends_wayland_compositor_gone$|deb_install_start_remove$)'}
[[ $(id -u) -eq 0 ]] || { echo "$0: needs root (it makes a Debian root with mmdebstrap)" >&2; exit 1; }

started=$(date +%s)
stamp() { echo "=== $1 ($(( $(date +%s) - started )) s, load average $(cut -d' ' -f1-3 /proc/loadavg))"; }
root=$(mktemp -d /var/tmp/glowmere-clean-install.XXXXXX)
cleanup() {
  if [[ $keep -eq 1 ]]; then echo "kept $root"; else rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT

mirror=http://deb.debian.org
stamp "making a clean Debian 12 root in $root"
mmdebstrap --quiet --mode=root --variant=important bookworm "$root" \
  "deb $mirror/debian bookworm main" "deb $mirror/debian bookworm-updates main" \
  "deb $mirror/debian-security bookworm-security main"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The checkout as it stands, without its build folders, at the same path as here (so that a
# compiler cache of this machine's builds serves this one too).
mkdir -p "$root$source"
(cd "$source" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$source" && xargs -0 cp --parents -a -t "$root$source" 2>/dev/null || true)
[[ -x $root$source/scripts/install-deps.sh ]] || { echo "$0: the checkout was not copied" >&2; exit 1; }

stamp "scripts/install-deps.sh"
"$here/in-root.sh" "$root" -- "$source/scripts/install-deps.sh"

# Only to build faster: where this machine has a compiler cache (CCACHE_DIR), the root gets ccache,
# after the install script so that it cannot stand in for anything the script should install.
cache=()
if [[ -n ${CCACHE_DIR:-} && -d $CCACHE_DIR ]]; then
  "$here/in-root.sh" "$root" -- env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ccache >/dev/null
  cache=(--bind "$CCACHE_DIR")
  launcher="CCACHE_DIR=$CCACHE_DIR CCACHE_BASEDIR=${CCACHE_BASEDIR:-} CCACHE_NOHASHDIR=1 CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache"
else
  launcher=CCACHE_DISABLE=1
fi

stamp "build (linux preset)"
"$here/in-root.sh" "${cache[@]}" "$root" -- sh -c "cd '$source' && export $launcher && cmake --preset linux >/tmp/configure.log 2>&1 ||
  { cat /tmp/configure.log; exit 1; }; cmake --build --preset linux -j \"\$(nproc)\" >/tmp/build.log 2>&1 ||
  { tail -n 80 /tmp/build.log; exit 1; }"

stamp "tests: $tests"
status=0
"$here/in-root.sh" "$root" -- sh -c "cd '$source' && ctest --preset linux -j \"\$(nproc)\" -R '$tests'" || status=$?
stamp "done: $([[ $status -eq 0 ]] && echo passed || echo FAILED)"
exit $status
