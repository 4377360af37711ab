#!/usr/bin/env bash
# Makes, once, a Debian 13 (trixie) root of the given architecture in which the package built on
# Debian 12 is installed and run as on a Debian 13 or Raspberry Pi OS 13 device, and prints its path.
# It holds the player's runtime libraries under their Debian 13 names (so that installing the
# package downloads nothing), the sessions a device runs it in (X11 with a window manager, labwc,
# sway, cage), and what the tests drive and check them with. apt's package lists are kept, so that
# `apt-get install ./package.deb` resolves against them without an update.
# Kept between runs (scripts/cached-root.sh) in GLOWMERE_DEBIAN13_CACHE, default
# /var/cache/glowmere-player/debian13.
# Usage: scripts/debian13-root.sh amd64   (needs root and Debian's package registries)
# (The architecture is named so that an arm64 root, made like scripts/arm64-root.sh's chroot with
# the arm64 runtime libraries beside amd64 tools, can join it under its own name.)
set -euo pipefail
arch=${1:-}
[[ $arch == amd64 ]] || { echo "usage: $0 amd64" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${GLOWMERE_DEBIAN13_CACHE:-/var/cache/glowmere-player/debian13}
suite=trixie
mirror=http://deb.debian.org/debian

# The package's media Depends and Recommends, as packaging/CMakeLists.txt declares them.
media=$(awk '/^set\(GLOWMERE_DEB_MEDIA_(DEPENDS|RECOMMENDS)/ { block = 1 }
  block && /"/ { split($0, quoted, "\""); print quoted[2]; block = 0 }' "$here/../packaging/CMakeLists.txt" |
  tr -s ', ' '\n\n' | sed '/^$/d')
[[ -n $media ]] || { echo "$0: no media packages found in packaging/CMakeLists.txt" >&2; exit 1; }
packages=$(printf '%s\n' $media \
  libwebkit2gtk-4.1-0 libgtk-3-0t64 libglib2.0-0t64 libbrotli1 libisal2 libpng16-16t64 libx11-6 \
  libxext6 libxrandr2 libxss1 libxcb1 libxcb-randr0 libxcb-shm0 libsystemd0 fonts-dejavu-core \
  xvfb xauth openbox x11-utils xdotool wmctrl \
  labwc sway cage xwayland grim swayidle \
  dbus-daemon dbus-bin python3 python3-dbus python3-dbusmock python3-gi libglib2.0-bin \
  passwd procps imagemagick ca-certificates | sort -u)

make_root() {  # <dir> <packages>
  mmdebstrap --quiet --mode=root --variant=apt --architectures="$arch" --skip=cleanup/apt/lists \
    --include="$(paste -sd, <<<"$2")" "$suite" "$1" "$mirror" >&2
}
source "$here/cached-root.sh"
cached_root "$cache" "$arch" "apt $arch $suite lists-kept" "$packages" make_root
