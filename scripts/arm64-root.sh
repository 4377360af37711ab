#!/usr/bin/env bash
# Makes, once, the Debian arm64 trees the arm64 build uses, and prints the path of the one asked for:
#   sysroot  the arm64 -dev packages of the native build (the "libraries (native)" section of
#            scripts/install-deps.sh), extracted only: the cross compiler's --sysroot and the
#            library path of qemu-user for the unit tests
#   chroot   an amd64 root with the arm64 runtime libraries installed through dpkg: dpkg-shlibdeps
#            reads the package's dependencies from its database, and the emulated whole-player
#            test installs the package into a throwaway copy of it
# Both are kept between runs (scripts/cached-root.sh) in GLOWMERE_ARM64_CACHE, default
# /var/cache/glowmere-player/arm64.
# Usage: scripts/arm64-root.sh sysroot|chroot   (needs root: mmdebstrap extracts as root)
set -euo pipefail
kind=${1:-}
[[ $kind == sysroot || $kind == chroot ]] || { echo "usage: $0 sysroot|chroot" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
cache=${GLOWMERE_ARM64_CACHE:-/var/cache/glowmere-player/arm64}
suite=bookworm
source "$here/cached-root.sh"

# The native build's libraries, as install-deps.sh lists them.
native_dev=$(sed -n '/^ *# libraries (native)/,/^ *# /{/^ *#/d;p}' "$here/install-deps.sh" | tr -s ' \n' '\n' | sed '/^$/d' | sort -u)
[[ -n $native_dev ]] || { echo "$0: no native libraries found in install-deps.sh" >&2; exit 1; }

case $kind in
  sysroot)
    # The C and C++ runtime come with the cross compiler's own packages; the target's libc and
    # libstdc++ development files come from here, the same versions the player will load.
    packages=$(printf '%s\n' "$native_dev" libc6-dev libstdc++-12-dev | sort -u)
    recipe="extract arm64 $suite relative-links"
    ;;
  chroot)
    # Native tools that read arm64 binaries (dpkg-shlibdeps, aarch64 objdump) and the runtime
    # libraries the player loads, plus what a kiosk page needs to render (a font). A library the
    # player loads but that is missing here makes dpkg-shlibdeps fail, so this list cannot
    # silently fall short.
    # The package's media Depends (packaging/CMakeLists.txt) too, so that it installs here.
    media=$(sed -n '/^set(GLOWMERE_DEB_MEDIA_DEPENDS/{n;s/[",]/ /g;p}' "$here/../packaging/CMakeLists.txt" |
      tr -s ' ' '\n' | for_architecture arm64)
    [[ -n $media ]] || { echo "$0: no media packages found in packaging/CMakeLists.txt" >&2; exit 1; }
    packages=$(printf '%s\n' $media dpkg-dev binutils-aarch64-linux-gnu \
      libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64 libgtk-3-0:arm64 libwebkit2gtk-4.1-0:arm64 \
      libglib2.0-0:arm64 libbrotli1:arm64 libisal2:arm64 libpng16-16:arm64 libx11-6:arm64 \
      libxext6:arm64 libxrandr2:arm64 libxss1:arm64 libxcb1:arm64 libxcb-randr0:arm64 \
      libxcb-shm0:arm64 libsystemd0:arm64 fonts-dejavu-core | sort -u)
    recipe="apt amd64,arm64 $suite"
    ;;
esac

make_sysroot() {  # <dir> <packages>
  local work=$1
  debian_tree "$work" "$2" "$suite" arm64 --variant=extract
  # Absolute links (libz.so -> /lib/aarch64-linux-gnu/libz.so.1) would point the cross linker
  # at the build machine's own files: it then links whatever it finds there, silently (the
  # host's static libz.a). Each becomes a link relative to its own folder.
  while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    [[ $target == /* ]] || continue
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work$target")" "$link"
  done < <(find "$work" -type l -print0)
  # The loader qemu-user and the linker look for under /lib.
  [[ -e $work/lib/ld-linux-aarch64.so.1 ]] || { echo "$0: no arm64 loader in the sysroot" >&2; exit 1; }
}
make_chroot() {  # <dir> <packages>
  debian_tree "$1" "$2" "$suite" amd64,arm64 --variant=apt
}
cached_root "$cache" "$kind" "$recipe" "$packages" "make_$kind"
