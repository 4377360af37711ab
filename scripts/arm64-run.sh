#!/usr/bin/env bash
# Runs an arm64 program on this amd64 machine under qemu-user, with every program it starts in
# turn (a test's helper, the supervisor, WebKit's web and network processes) emulated too: the
# kernel is told about arm64 programs in a binfmt_misc instance of a private user, mount and
# process namespace, so the machine's own registrations stay as they are and nothing outlives
# the run (the namespace's processes end with it).
#   scripts/arm64-run.sh --ld-prefix DIR -- PROGRAM [ARG...]   libraries from the sysroot DIR
#   scripts/arm64-run.sh [--private-network] -- COMMAND [ARG...]
#                                         any command (a test driver that sets up an arm64 root and
#                                         runs programs in it: tests/packaging/deb_emulated.py)
# --private-network gives the run a network of its own with only a loopback interface: whatever
# it serves or calls stays inside it.
set -euo pipefail
qemu=/usr/bin/qemu-aarch64-static

if [[ ${GLOWMERE_ARM64_NAMESPACE:-} != 1 || $$ != 1 ]]; then
  network=()
  for arg in "$@"; do
    [[ $arg == -- ]] && break
    [[ $arg == --private-network ]] && network=(--net)
  done
  exec unshare --user --map-root-user --mount --pid --fork --kill-child=SIGKILL --mount-proc \
    "${network[@]}" env GLOWMERE_ARM64_NAMESPACE=1 "$0" "$@"
fi

ld_prefix=
while [[ $# -gt 0 ]]; do
  case $1 in
    --ld-prefix) ld_prefix=$2; shift 2 ;;
    --private-network)
      # glibc's getaddrinfo (AI_ADDRCONFIG, as GLib asks) answers nothing for IPv4 while 127.0.0.1 is
      # the only IPv4 address: one more loopback address lets names in the hosts file resolve.
      ip link set lo up
      ip addr add 127.0.0.2/8 dev lo
      shift ;;
    --) shift; break ;;
    *) echo "arm64-run: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: see $0" >&2; exit 2; }

mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
# The ELF header of a little-endian 64-bit aarch64 program (executable or position independent),
# as Debian's qemu-user-static registers it; F opens the interpreter now, so it is found from
# inside a chroot as well.
magic='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf ':qemu-aarch64:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" >/proc/sys/fs/binfmt_misc/register

[[ -z $ld_prefix ]] || export QEMU_LD_PREFIX=$ld_prefix
exec "$@"
