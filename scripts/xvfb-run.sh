#!/usr/bin/env bash
# Runs a command inside a fresh virtual X display with a window manager.
#   xvfb-run.sh [--screen WxHxD] [--no-wm] -- command [args...]
# The display number is chosen by Xvfb itself (-displayfd), so parallel runs never collide.
# RANDR is on, so tests can add monitors with xrandr --setmonitor.
set -euo pipefail

screen=1920x1080x24
wm=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --screen) screen=$2; shift 2 ;;
    --no-wm) wm=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: xvfb-run.sh [--screen WxHxD] [--no-wm] -- command..." >&2; exit 2; }

workdir=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  stop_display
  rm -rf "$workdir"
}
trap cleanup EXIT

stop_display() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wm_pid=
  xvfb_pid=
}

# Starts Xvfb (and the window manager) and waits until clients can really use the display.
# Returns non-zero when they cannot: a display number freed a moment ago by another run can be
# handed out while that run's server is still going away, and its end takes the new server's
# socket with it.
start_display() {
  : >"$workdir/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp +extension RANDR +extension MIT-SHM \
    3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    [[ -s "$workdir/display" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  [[ -s "$workdir/display" ]] || return 1
  export DISPLAY=:$(head -n1 "$workdir/display")
  xprop -root >/dev/null 2>&1 || return 1
  [[ $wm == 1 ]] || return 0

  openbox --sm-disable >"$workdir/wm.log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager has taken the screen (it announces itself on the root window).
  # Tests close windows through it, so a run without one would only fail later and obscurely.
  for _ in $(seq 1 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$wm_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

started=0
for _ in 1 2 3 4 5; do
  if start_display; then
    started=1
    break
  fi
  stop_display
  sleep 0.5
done
if [[ $started == 0 ]]; then
  echo "xvfb-run.sh: no usable virtual display with a window manager after 5 attempts" >&2
  cat "$workdir/xvfb.log" "$workdir/wm.log" 2>/dev/null >&2
  exit 2
fi
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY

set +e
"$@"
rc=$?
set -e
exit $rc
