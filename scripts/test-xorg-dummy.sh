#!/usr/bin/env bash
# Starts or stops the Xorg server with the dummy driver that the RandR display tests change.
#   test-xorg-dummy.sh start DIR   starts Xorg on a free display; DIR/display holds ":N", DIR/pid its PID
#   test-xorg-dummy.sh stop DIR    stops the server recorded in DIR
# Xorg needs root: without it DIR/skip says why, and the tests skip with that reason.
set -euo pipefail
action="$1"
dir="$2"

case "$action" in
  start)
    mkdir -p "$dir"
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    rm -f "$dir/display" "$dir/pid" "$dir/skip"
    if [ "$(id -u)" -ne 0 ]; then
      echo "the Xorg dummy-driver server needs root" >"$dir/skip"
      echo "xorg-dummy: skipped (not root)"
      exit 0
    fi
    if ! command -v Xorg >/dev/null; then
      echo "Xorg is not installed (xserver-xorg-core, xserver-xorg-video-dummy)" >"$dir/skip"
      exit 0
    fi
    printf '%s\n' 'Section "Device"' 'Identifier "dummy"' 'Driver "dummy"' 'VideoRam 512000' \
      'EndSection' 'Section "Monitor"' 'Identifier "m"' 'HorizSync 5.0-1000.0' \
      'VertRefresh 5.0-200.0' 'EndSection' 'Section "Screen"' 'Identifier "s"' 'Device "dummy"' \
      'Monitor "m"' 'DefaultDepth 24' 'SubSection "Display"' 'Depth 24' 'Virtual 8192 8192' \
      'EndSubSection' 'EndSection' >"$dir/dummy.conf"
    for n in $(seq 140 199); do
      if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        Xorg ":$n" -config "$dir/dummy.conf" -noreset -nolisten tcp -logfile "$dir/xorg.log" \
          >"$dir/xorg.out" 2>&1 &
        pid=$!
        echo "$pid" >"$dir/pid"
        for _ in $(seq 1 100); do
          if [ -S "/tmp/.X11-unix/X$n" ]; then
            echo ":$n" >"$dir/display"
            echo "xorg-dummy: display :$n, pid $pid"
            exit 0
          fi
          if ! kill -0 "$pid" 2>/dev/null; then break; fi
          sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        rm -f "$dir/pid"
      fi
    done
    echo "xorg-dummy: did not start" >&2
    cat "$dir/xorg.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid" "$dir/display"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
