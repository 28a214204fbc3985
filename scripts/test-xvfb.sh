#!/usr/bin/env bash
# Starts or stops the private X server of the tests.
#   test-xvfb.sh start DIR [SCREEN]   starts Xvfb on a free display with one screen of SCREEN
#                                     (WxHxDEPTH, 1920x1080x24 by default); DIR/display holds ":N",
#                                     DIR/pid its PID
#   test-xvfb.sh stop DIR             stops the server recorded in DIR and waits for its end
set -euo pipefail
action="$1"
dir="$2"
screen="${3:-1920x1080x24}"

# Whether PID is a live Xvfb: after a crash the recorded PID may belong to another process now.
running() {
  [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = Xvfb ] &&
    [ "$(sed -E 's/^.*\) (.).*$/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

stop_recorded() {
  [ -f "$dir/pid" ] || return 0
  local pid
  pid="$(cat "$dir/pid")"
  if running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
  fi
  rm -f "$dir/pid" "$dir/display" "$dir/displayfd"
}

case "$action" in
  start)
    mkdir -p "$dir"
    stop_recorded
    exec 3>"$dir/displayfd"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension XTEST \
      >"$dir/xvfb.log" 2>&1 </dev/null &
    pid=$!
    exec 3>&-
    echo "$pid" >"$dir/pid"
    for _ in $(seq 1 300); do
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
    stop_recorded
    ;;
  *)
    echo "usage: $0 start|stop DIR [SCREEN]" >&2
    exit 2
    ;;
esac
