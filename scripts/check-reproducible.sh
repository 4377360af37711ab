#!/usr/bin/env bash
# Builds the shipped artifacts of one commit twice, in two different temporary folders, and
# compares them byte for byte.
#   scripts/check-reproducible.sh [--commit REV] [--keep] [--against-build] [preset...]
#                                                                       (default: linux windows)
# Each build unpacks the commit (git archive) into a folder of its own, with paths of different
# lengths, configures the preset without tests and builds only what ships:
#   linux    bin/glowmere-player, bin/watchdog, packages/glowmere-player_<version>_<arch>.deb
#   linux-arm64  the same for arm64
#   windows  bin/glowmere-player.exe, bin/watchdog.exe, the setup program, the MSI package
# SOURCE_DATE_EPOCH is the commit's time, as a release build from a checkout takes it. Prints one
# line per artifact and, where they differ, what differs inside a package, then a line
# "N passed, N failed". Exit status 0 when every artifact is the same.
# --against-build builds once only and compares with build/<preset> of this checkout, which must
# be a build of HEAD with no local changes (scripts/test-all.sh uses it after its own builds).
set -uo pipefail
cd "$(dirname "$0")/.."

commit=HEAD
keep=0
against_build=0
presets=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --commit) commit=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --against-build) against_build=1; shift ;;
    *) presets+=("$1"); shift ;;
  esac
done
[[ ${#presets[@]} -gt 0 ]] || presets=(linux windows)
jobs=${JOBS:-2}

rev=$(git rev-parse --verify "$commit^{commit}") || exit 2
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$rev")
export SOURCE_DATE_EPOCH

work=$(mktemp -d /tmp/glowmere-reproducible.XXXXXX)
[[ $keep -eq 1 ]] || trap 'rm -rf "$work"' EXIT
# Two trees whose paths differ in name and length.
trees=("$work/one/src" "$work/second-build/glowmere-player-source")
if [[ $against_build -eq 1 ]]; then
  if [[ $rev != $(git rev-parse HEAD) ]] || ! git diff --quiet HEAD -- || [[ -n $(git ls-files --others --exclude-standard) ]]; then
    echo "check-reproducible: --against-build needs a checkout of the commit with no local changes" >&2
    exit 2
  fi
  trees=("$PWD" "$work/second-build/glowmere-player-source")
fi

shipped() {  # <preset> <build dir>: the artifacts, relative to the build dir
  case $1 in
    linux|linux-arm64) (cd "$2" && ls bin/glowmere-player bin/watchdog packages/*.deb) ;;
    windows) (cd "$2" && ls bin/glowmere-player.exe bin/watchdog.exe ./*-setup.exe ./*.msi) ;;
  esac
}
targets() {
  case $1 in
    linux|linux-arm64) echo glowmere-player watchdog deb ;;
    windows) echo glowmere-player watchdog installer msi ;;
  esac
}

explain_deb() {  # what differs between two .deb files: members, then the files inside
  local a=$1 b=$2 x=$work/explain
  rm -rf "$x" && mkdir -p "$x/a" "$x/b"
  diff <(ar tv "$a") <(ar tv "$b") | sed 's/^/    ar: /'
  diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") | sed 's/^/    tar: /'
  dpkg-deb -R "$a" "$x/a" && dpkg-deb -R "$b" "$x/b"
  diff -r -q "$x/a" "$x/b" | sed "s|$x/||g; s/^/    /"
}
explain_msi() {  # summary information and tables of two MSI packages
  local a=$1 b=$2 table
  diff <(msiinfo suminfo "$a") <(msiinfo suminfo "$b") | sed 's/^/    summary: /'
  for table in $(msiinfo tables "$a"); do
    [[ $table == _* ]] && continue
    cmp -s <(msiinfo export "$a" "$table") <(msiinfo export "$b" "$table") || echo "    table $table differs"
  done
}

status=0
same=0
different=0
for preset in "${presets[@]}"; do
  for tree in "${trees[@]}"; do
    [[ $tree == "$PWD" ]] && continue  # --against-build: built already
    echo "=== ${preset}: building ${rev:0:12} in ${tree}"
    rm -rf "$tree" && mkdir -p "$tree"
    git archive "$rev" | tar -x -C "$tree"
    log=$tree.$preset.log
    # shellcheck disable=SC2046
    if ! (cd "$tree" && cmake --preset "$preset" -DGLOWMERE_BUILD_TESTS=OFF >"$log" 2>&1 &&
          cmake --build --preset "$preset" -j "$jobs" --target $(targets "$preset") >>"$log" 2>&1); then
      tail -n 40 "$log"
      echo "=== ${preset}: build failed"
      status=1
      continue 2
    fi
  done
  first=${trees[0]}/build/$preset
  second=${trees[1]}/build/$preset
  for artifact in $(shipped "$preset" "$first"); do
    if cmp -s "$first/$artifact" "$second/$artifact"; then
      echo "same      $(sha256sum <"$first/$artifact" | cut -c1-16)  ${preset}/${artifact#./}"
      same=$((same + 1))
    else
      echo "DIFFERENT ${preset}/${artifact#./} ($(cmp -l "$first/$artifact" "$second/$artifact" 2>/dev/null | wc -l) bytes)"
      case $artifact in
        *.deb) explain_deb "$first/$artifact" "$second/$artifact" ;;
        *.msi) explain_msi "$first/$artifact" "$second/$artifact" ;;
      esac
      different=$((different + 1))
      status=1
    fi
  done
done

echo
echo "${same} passed, ${different} failed"
exit $status
