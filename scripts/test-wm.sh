#!/usr/bin/env bash
# Starts or stops the test display with a window manager, for the tests that map windows: its own
# Xvfb (as test-xvfb.sh, large enough for a window at scale factor 2) and openbox with 4 desktops
# and no key or mouse bindings (tests/support/openbox-rc.xml).
#   test-wm.sh start DIR   DIR/display holds ":N", DIR/pid the server's PID, DIR/openbox.pid
#                          openbox's; ready once openbox has announced itself on the root window
#   test-wm.sh stop DIR    stops both by their recorded PIDs and waits for their end
set -euo pipefail
action="$1"
dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"

# Whether PID is a live openbox: after a crash the recorded PID may belong to another process now.
running() {
  [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = openbox ] &&
    [ "$(sed -E 's/^.*\) (.).*$/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

# Whether our own child PID still lives: until the fork has exec'd openbox its name is the shell's,
# which on a loaded machine is still so at the first look.
alive() {
  kill -0 "$1" 2>/dev/null && [ "$(sed -E 's/^.*\) (.).*$/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

stop_openbox() {
  [ -f "$dir/openbox.pid" ] || return 0
  local pid
  pid="$(cat "$dir/openbox.pid")"
  if running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
  fi
  rm -f "$dir/openbox.pid"
}

case "$action" in
  start)
    # A run that crashed before its cleanup leaves both behind.
    stop_openbox
    "$here/test-xvfb.sh" start "$dir" 2560x1600x24
    display="$(cat "$dir/display")"
    mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime"
    chmod 700 "$dir/runtime"
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
      XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" DISPLAY="$display" \
      openbox --sm-disable --config-file "$here/../tests/support/openbox-rc.xml" \
      >"$dir/openbox.log" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$dir/openbox.pid"
    for _ in $(seq 1 300); do
      if xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
        grep -q 'window id'; then
        echo "xvfb-wm: display $display, openbox pid $pid"
        exit 0
      fi
      if ! alive "$pid"; then break; fi
      sleep 0.1
    done
    echo "xvfb-wm: openbox did not start" >&2
    cat "$dir/xvfb.log" "$dir/openbox.log" >&2 || true
    stop_openbox
    "$here/test-xvfb.sh" stop "$dir"
    exit 1
    ;;
  stop)
    stop_openbox
    "$here/test-xvfb.sh" stop "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
