#!/usr/bin/env bash
# Starts or stops the private PulseAudio server of the sound tests: one null sink "testsink",
# reachable by clients whose XDG_RUNTIME_DIR is DIR/xdg.
#   test-pulse.sh start DIR   DIR/pid holds its PID
#   test-pulse.sh stop DIR    stops the server recorded in DIR
set -euo pipefail
action="$1"
dir="$2"

case "$action" in
  start)
    "$0" stop "$dir"
    mkdir -p "$dir/home" "$dir/xdg"
    chmod 700 "$dir/xdg"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg"
    unset PULSE_SERVER
    pulseaudio --daemonize=yes -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
      --load=module-native-protocol-unix --load="module-null-sink sink_name=testsink" \
      --log-target=file:"$dir/pulse.log" 2>>"$dir/pulse.log"
    for _ in $(seq 1 50); do
      if [ -s "$dir/xdg/pulse/pid" ] && [ -S "$dir/xdg/pulse/native" ]; then
        cp "$dir/xdg/pulse/pid" "$dir/pid"
        echo "pulse: pid $(cat "$dir/pid")"
        exit 0
      fi
      sleep 0.1
    done
    echo "pulse: did not start" >&2
    cat "$dir/pulse.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
