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
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp +extension RANDR +extension MIT-SHM \
  3>"$workdir/display" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$workdir/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$workdir/xvfb.log" >&2; exit 2; }
  sleep 0.05
done
export DISPLAY=:$(head -n1 "$workdir/display")
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY

if [[ $wm == 1 ]]; then
  openbox --sm-disable >"$workdir/wm.log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager has taken the screen (it announces itself on the root window).
  # Tests close windows through it, so a run without one would only fail later and obscurely.
  wm_up=0
  for _ in $(seq 1 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_up=1; break; }
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ $wm_up == 0 ]]; then
    echo "xvfb-run.sh: the window manager did not start on $DISPLAY" >&2
    cat "$workdir/wm.log" >&2
    exit 2
  fi
fi

set +e
"$@"
rc=$?
set -e
exit $rc
