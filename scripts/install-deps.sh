#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this machine lacks.
set -euo pipefail

packages=(
  # toolchains and build
  build-essential cmake ninja-build pkg-config git brotli nodejs
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  clang libclang-rt-14-dev clang-format clang-tidy
  # libraries (native)
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libbrotli-dev
  libisal-dev libdeflate-dev libpng-dev libx11-dev libxrandr-dev libxext-dev libxss-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev
  libwayland-dev libwayland-bin wayland-protocols
  libsystemd-dev libglib2.0-dev libegl-dev
  libgtest-dev libgmock-dev googletest
  # libraries (mingw target)
  libz-mingw-w64-dev
  # what the player plays video with: the Linux package's media Depends and Recommends
  # (packaging/CMakeLists.txt, docs/media.md), so that the demo and the tests play what an
  # installed player plays
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-bad
  gstreamer1.0-gl
  # arm64 target: the cross compiler, the tool that makes the arm64 sysroot and root from Debian's
  # packages (scripts/arm64-root.sh), qemu-user for the tests, ip for their private loopback
  g++-aarch64-linux-gnu mmdebstrap qemu-user-static iproute2
  # test and run environment
  wine wine64 xvfb xauth x11-utils x11-xserver-utils xdotool wmctrl openbox gdb
  python3 openssl ca-certificates fonts-dejavu-core dbus-x11 libglib2.0-bin
  # an X server whose screen size changes on xrandr, nested in the virtual display (tests/shell/bare_x_e2e.py)
  xserver-xephyr
  # headless Wayland sessions (pixman renderer) and the reference capture
  sway cage weston grim xwayland
  dbus-daemon python3-dbus python3-dbusmock python3-gi
  # packaging and benchmarks (python3-xlib: the availability benchmark reads the screen over X)
  nsis desktop-file-utils imagemagick chromium python3-webview python3-xlib
  # video clips made at test time, and GStreamer alone beside the engine in bench/media
  ffmpeg gstreamer1.0-tools gir1.2-webkit2-4.0 hyperfine gnuplot-nox
  # release checks: Debian package checker, manual pages, MSI building (wixl, msibuild), and
  # builds at the source date for tools that read the clock
  lintian man-db wixl msitools faketime
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=
[[ $(id -u) -ne 0 ]] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
