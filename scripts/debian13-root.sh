#!/usr/bin/env bash
# Makes, once, a Debian 13 (trixie) root of the given architecture in which the package built on
# Debian 12 is installed and run as on a Debian 13 or Raspberry Pi OS 13 device, and prints its path.
#   amd64  the player's runtime libraries under their Debian 13 names (so that installing the
#          package downloads nothing), the sessions a device runs it in (X11 with a window manager,
#          labwc, sway, cage), and what the tests drive and check them with. apt's package lists
#          are kept, so that `apt-get install ./package.deb` resolves against them without an
#          update.
#   arm64  the same runtime libraries as arm64 packages, beside an amd64 system (as
#          scripts/arm64-root.sh's chroot: the machine needs no arm64 emulator registered to make
#          it); the arm64 package is installed into a copy with dpkg, and its programs run under
#          scripts/arm64-run.sh. The session is the test's own Xvfb.
# Kept between runs (scripts/cached-root.sh) in GLOWMERE_DEBIAN13_CACHE, default
# /var/cache/glowmere-player/debian13.
# Usage: scripts/debian13-root.sh amd64|arm64   (needs root and Debian's package registries)
set -euo pipefail
arch=${1:-}
[[ $arch == amd64 || $arch == arm64 ]] || { echo "usage: $0 amd64|arm64" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${GLOWMERE_DEBIAN13_CACHE:-/var/cache/glowmere-player/debian13}
suite=trixie
source "$here/cached-root.sh"

# The package's media Depends and Recommends, as packaging/CMakeLists.txt declares them.
media=$(awk '/^set\(GLOWMERE_DEB_MEDIA_(DEPENDS|RECOMMENDS)/ { block = 1 }
  block && /"/ { split($0, quoted, "\""); print quoted[2]; block = 0 }' "$here/../packaging/CMakeLists.txt" |
  tr -s ', ' '\n\n' | sed '/^$/d')
[[ -n $media ]] || { echo "$0: no media packages found in packaging/CMakeLists.txt" >&2; exit 1; }
# What the player loads, under Debian 13's names.
runtime=$(printf '%s\n' $media \
  libwebkit2gtk-4.1-0 libgtk-3-0t64 libglib2.0-0t64 libbrotli1 libisal2 libpng16-16t64 libx11-6 \
  libxext6 libxrandr2 libxss1 libxcb1 libxcb-randr0 libxcb-shm0 libsystemd0)
case $arch in
  amd64)
    packages=$(printf '%s\n' $runtime fonts-dejavu-core \
      xvfb xauth openbox x11-utils xdotool wmctrl \
      labwc sway cage xwayland grim swayidle \
      dbus-daemon dbus-bin python3 python3-dbus python3-dbusmock python3-gi libglib2.0-bin \
      passwd procps imagemagick ca-certificates | sort -u)
    recipe="apt $arch $suite lists-kept"
    make_root() {  # <dir> <packages>
      debian_tree "$1" "$2" "$suite" amd64 --variant=apt --skip=cleanup/apt/lists
    }
    ;;
  arm64)
    packages=$( (printf '%s\n' $runtime libc6 libstdc++6 libgcc-s1 | for_architecture arm64; echo fonts-dejavu-core) | sort -u)
    recipe="apt amd64,arm64 $suite"
    make_root() {  # <dir> <packages>
      debian_tree "$1" "$2" "$suite" amd64,arm64 --variant=apt
    }
    ;;
esac
cached_root "$cache" "$arch" "$recipe" "$packages" make_root
