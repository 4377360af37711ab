# Sourced by the scripts that make Debian trees for the build and the tests (scripts/arm64-root.sh,
# scripts/debian13-root.sh). A tree is made once and kept outside any source or build folder,
# under a name that holds the hash of what made it: a new package list or a new recipe makes a new
# tree, and the old ones of that kind are removed.
#
#   cached_root CACHE KIND RECIPE PACKAGES MAKER
# prints the tree's path; MAKER is a function called as `MAKER DIR PACKAGES` to fill DIR when the
# tree is not there yet. One maker at a time per kind (two builds configured at once wait for the
# first).
cached_root() {
  local cache=$1 kind=$2 recipe=$3 packages=$4 maker=$5
  local hash dest work start old lock
  hash=$(printf '%s\n%s\n' "$recipe" "$packages" | sha256sum | cut -c1-16)
  dest=$cache/$kind-$hash
  if [[ -f $dest/.complete ]]; then
    echo "$dest"
    return 0
  fi
  mkdir -p "$cache"
  exec {lock}>"$cache/.$kind.lock"
  flock "$lock"
  if [[ -f $dest/.complete ]]; then
    exec {lock}>&-
    echo "$dest"
    return 0
  fi
  start=$(date +%s)
  work=$cache/.$kind-$hash.tmp
  rm -rf --one-file-system "$work"
  mkdir -p "$work"
  "$maker" "$work" "$packages"
  printf '%s\n' "$packages" >"$work/.packages"
  touch "$work/.complete"
  for old in "$cache/$kind"-*; do
    [[ $old != "$dest" && -d $old ]] && rm -rf --one-file-system "$old"
  done
  mv "$work" "$dest"
  exec {lock}>&-
  echo "$(basename "$0"): made $kind in $(( $(date +%s) - start )) s" >&2
  echo "$dest"
}

# Fills DIR with a Debian tree made by mmdebstrap (as root):
#   debian_tree DIR PACKAGES SUITE ARCHITECTURES [MMDEBSTRAP OPTION...]
# The first of ARCHITECTURES (comma-separated) is the tree's own: its dpkg, apt and tools run
# natively here. A second one (amd64,arm64) adds that architecture beside it through dpkg's
# multi-arch: its packages, named with their architecture (libc6:arm64), are installed but none of
# their programs is run, so a tree of arm64 libraries is made without any emulator registered on
# the machine; its programs then run under scripts/arm64-run.sh.
debian_tree() {
  local dir=$1 packages=$2 suite=$3 architectures=$4
  shift 4
  mmdebstrap --quiet --mode=root --architectures="$architectures" --include="$(paste -sd, <<<"$packages")" \
    "$@" "$suite" "$dir" http://deb.debian.org/debian >&2
}

# The names of PACKAGES (one a line on standard input) as architecture ARCH's packages.
for_architecture() {  # <arch>
  sed '/^$/d;s/$/:'"$1"'/'
}
