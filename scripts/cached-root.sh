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
