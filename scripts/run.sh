#!/bin/sh
# Installs what is missing, builds Tavrino (release) and starts it. Without a display it starts
# on a private virtual display (Xvfb) with a window manager.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 4 ] && jobs=4
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DTAVRINO_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target tavrino -j "$jobs"

wm_pid=""
if [ -z "${DISPLAY:-}" ]; then
  fd_file=$(mktemp)
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp >"$fd_file" 2>/dev/null &
  xvfb_pid=$!
  trap 'kill $wm_pid $xvfb_pid 2>/dev/null; rm -f "$fd_file"' EXIT INT TERM
  for _ in $(seq 50); do [ -s "$fd_file" ] && break; sleep 0.1; done
  DISPLAY=":$(head -n1 "$fd_file")"
  export DISPLAY
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  echo "No display found: Tavrino runs on the virtual display $DISPLAY"
fi
"$top/build/release/src/tavrino"
