#!/usr/bin/env bash
# Starts or stops the private X server of the tests.
#   test-xvfb.sh start DIR   starts Xvfb on a free display; DIR/display holds ":N", DIR/pid its PID
#   test-xvfb.sh stop DIR    stops the server recorded in DIR
set -euo pipefail
action="$1"
dir="$2"

case "$action" in
  start)
    mkdir -p "$dir"
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
    fi
    rm -f "$dir/display" "$dir/pid"
    exec 3>"$dir/displayfd"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension XTEST \
      >"$dir/xvfb.log" 2>&1 &
    pid=$!
    exec 3>&-
    echo "$pid" >"$dir/pid"
    for _ in $(seq 1 100); do
      if [ -s "$dir/displayfd" ]; then
        echo ":$(head -n1 "$dir/displayfd" | tr -d '[:space:]')" >"$dir/display"
        echo "xvfb: display $(cat "$dir/display"), pid $pid"
        exit 0
      fi
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "xvfb: did not start" >&2
    cat "$dir/xvfb.log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then
      kill "$(cat "$dir/pid")" 2>/dev/null || true
      rm -f "$dir/pid" "$dir/display" "$dir/displayfd"
    fi
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
