#!/usr/bin/env bash
# Builds every configuration from scratch and runs all tests:
#   linux       native build, unit and end-to-end tests (Xvfb where a display is needed), and the
#               package installed and run in a Debian 13 root (made once and kept, see
#               scripts/debian13-root.sh) under X11, labwc, sway and cage
#   linux-asan  the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   windows     mingw-w64 cross build, tests under Wine (private prefix in build/windows)
#   linux-arm64 aarch64 cross build against a Debian arm64 sysroot, its tests under qemu-user, the
#               arm64 .deb checked and installed into throwaway arm64 Debian 12 and Debian 13 roots
#               where the whole player runs under emulation (the sysroot and the roots are made
#               once and kept, see scripts/arm64-root.sh and scripts/debian13-root.sh; end-to-end
#               cases of the engine stay with the linux stage, docs/arm64.md says which and why)
# Prints the time of each step. Usage: scripts/test-all.sh [preset...]   (default: all four)
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(linux linux-asan windows linux-arm64)

jobs=$(nproc)
total_passed=0
total_failed=0
status=0
took() {  # <what> <start in seconds since the epoch>
  echo "=== $1: $(($(date +%s) - $2)) s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}
for preset in "${presets[@]}"; do
  if [[ $preset == linux-arm64 ]]; then
    # Made on the first run, then kept (a new package list makes new ones).
    for tree in sysroot chroot; do
      start=$(date +%s)
      if ! scripts/arm64-root.sh "$tree" >/dev/null; then
        echo "=== ${preset}: the arm64 ${tree} could not be made"
        status=1
        continue 2
      fi
      took "${preset}: arm64 ${tree}" "$start"
    done
    # The arm64 Debian 13 root the package is run in (deb_emulated_player_debian13), as the linux
    # stage's Debian 13 root below: a failure is reported by the case itself.
    start=$(date +%s)
    scripts/debian13-root.sh arm64 >/dev/null || echo "=== ${preset}: the arm64 Debian 13 root could not be made"
    took "${preset}: arm64 Debian 13 root" "$start"
  fi
  if [[ $preset == linux && $(id -u) -eq 0 ]]; then
    # The Debian 13 root the package is run in (deb_debian13_* cases), made on the first run and
    # then kept; timed here so that its making is not counted as a test's. A failure is reported
    # by the cases themselves.
    start=$(date +%s)
    scripts/debian13-root.sh amd64 >/dev/null || echo "=== ${preset}: the Debian 13 root could not be made"
    took "${preset}: Debian 13 root" "$start"
  fi
  echo "=== ${preset}: configure and build"
  start=$(date +%s)
  rm -rf "build/${preset}"
  if ! cmake --preset "$preset" >"build-${preset}.log" 2>&1 || ! cmake --build --preset "$preset" -j "$jobs" >>"build-${preset}.log" 2>&1; then
    tail -n 60 "build-${preset}.log"
    echo "=== ${preset}: build failed"
    status=1
    continue
  fi
  rm -f "build-${preset}.log"
  took "${preset}: configure and build" "$start"
  echo "=== ${preset}: test"
  start=$(date +%s)
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  took "${preset}: test" "$start"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  rm -f "$log"
  if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_failed=$((total_failed + BASH_REMATCH[1]))
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
done

# The shipped artifacts of linux, windows and linux-arm64 built once more, in another folder, must
# come out byte for byte the same (only for a checkout of a commit without local changes).
repro=()
for preset in "${presets[@]}"; do
  [[ ($preset == linux || $preset == windows || $preset == linux-arm64) && -d build/$preset/bin ]] && repro+=("$preset")
done
if [[ ${#repro[@]} -gt 0 ]]; then
  if git diff --quiet HEAD -- 2>/dev/null && [[ -z $(git ls-files --others --exclude-standard) ]]; then
    echo "=== reproducible artifacts: ${repro[*]}"
    start=$(date +%s)
    log=$(mktemp)
    JOBS=$jobs scripts/check-reproducible.sh --against-build "${repro[@]}" 2>&1 | tee "$log"
    [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
    if [[ $(tail -n1 "$log") =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
      total_passed=$((total_passed + BASH_REMATCH[1]))
      total_failed=$((total_failed + BASH_REMATCH[2]))
    else
      total_failed=$((total_failed + 1))
    fi
    rm -f "$log"
    took "reproducible artifacts" "$start"
  else
    echo "=== reproducible artifacts: skipped (local changes; scripts/check-reproducible.sh checks a commit)"
  fi
fi

# Wine leaves its server running after the last program; stop ours.
for prefix in build/*/wineprefix; do
  [[ -d "$prefix" ]] && WINEPREFIX=$(realpath "$prefix") wineserver -k 2>/dev/null || true
done

echo
echo "${total_passed} passed, ${total_failed} failed"
exit $status
