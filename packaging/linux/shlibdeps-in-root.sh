#!/usr/bin/env bash
# dpkg-shlibdeps for a package of another architecture: it maps each library the programs load to
# the package that holds it through dpkg's database, so it runs inside a root where the target's
# runtime libraries are installed (scripts/arm64-root.sh chroot). The folder it is called in (the
# package's staging folder) is bound into that root for the run only.
#   shlibdeps-in-root.sh ROOT DEB_ARCH [dpkg-shlibdeps arguments...]
set -euo pipefail
root=$1 arch=$2
shift 2
if [[ ${GLOWMERE_SHLIBDEPS_NAMESPACE:-} != 1 ]]; then
  exec unshare --mount --propagation private env GLOWMERE_SHLIBDEPS_NAMESPACE=1 "$0" "$root" "$arch" "$@"
fi
mount --bind "$PWD" "$root/mnt"
# shellcheck disable=SC2016
exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C DEB_HOST_ARCH="$arch" \
  sh -c 'cd /mnt && exec dpkg-shlibdeps "$@"' dpkg-shlibdeps "$@"
