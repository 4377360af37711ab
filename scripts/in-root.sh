#!/usr/bin/env bash
# Runs a command inside a Debian root folder as that root's own system would: its /proc, the
# machine's /dev and /sys, a fresh /tmp, and (with --bind) folders of this machine at the same
# path inside. Everything is mounted in a private mount and process namespace, so nothing is left
# mounted and no process outlives the run.
#   scripts/in-root.sh [--private-network] [--bind DIR]... ROOT -- COMMAND [ARG...]
# --private-network gives the run a network of its own with only a loopback interface (as
# scripts/arm64-run.sh does): whatever it serves or calls stays inside it. Needs root.
set -euo pipefail

if [[ ${GLOWMERE_IN_ROOT_NAMESPACE:-} != 1 || $$ != 1 ]]; then
  network=()
  for arg in "$@"; do
    [[ $arg == -- ]] && break
    [[ $arg == --private-network ]] && network=(--net)
  done
  exec unshare --mount --pid --fork --kill-child=SIGKILL "${network[@]}" \
    env GLOWMERE_IN_ROOT_NAMESPACE=1 "$0" "$@"
fi
unset GLOWMERE_IN_ROOT_NAMESPACE

binds=()
root=
while [[ $# -gt 0 ]]; do
  case $1 in
    --private-network)
      ip link set lo up
      # glibc's getaddrinfo (AI_ADDRCONFIG, as GLib asks) answers nothing for IPv4 while 127.0.0.1 is
      # the only IPv4 address: one more loopback address lets names in the hosts file resolve.
      ip addr add 127.0.0.2/8 dev lo
      shift ;;
    --bind) binds+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "in-root: unknown option $1" >&2; exit 2 ;;
    *) root=$1; shift ;;
  esac
done
[[ -n $root && -d $root && $# -gt 0 ]] || { echo "usage: see $0" >&2; exit 2; }

# Mounts made here must not travel back to the machine's own namespace.
mount --make-rprivate /
# The root a mount point of its own: programs inside that make sandboxes (bubblewrap, for WebKit's
# processes) call pivot_root, which refuses a root that is only a folder.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for dir in "${binds[@]}"; do
  mkdir -p "$root$dir"
  mount --rbind "$dir" "$root$dir"
done
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@"
