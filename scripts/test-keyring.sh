#!/usr/bin/env bash
# Starts or stops a private, unlocked keyring for the tests and benchmarks: a session bus of its
# own (socket DIR/bus) and gnome-keyring's Secret Service on it, with HOME and XDG_RUNTIME_DIR
# inside DIR, so nothing ever touches the user's keyring.
#   test-keyring.sh start DIR   DIR/address holds the bus address, DIR/bus.pid and
#                               DIR/keyring.pid the two daemons' PIDs
#   test-keyring.sh relaunch-locked DIR
#                               stops the keyring recorded in DIR and starts it again on the same
#                               bus without its password, so its collection is locked from the
#                               start, as after an automatic login
#   test-keyring.sh relaunch DIR
#                               the same, unlocked with its password: the same collection under
#                               a new daemon, as when the user's keyring service restarts
#   test-keyring.sh stop DIR    stops the daemons recorded in DIR
set -euo pipefail
action="$1"
dir="$2"

# Whether PID is a live process named NAME: after a crash the recorded PID may be another's now.
running() {
  [ -n "$1" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] &&
    [ "$(sed -E 's/^.*\) (.).*$/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

stop_recorded() {
  local file="$1" name="$2" pid
  [ -f "$dir/$file" ] || return 0
  pid="$(cat "$dir/$file")"
  if running "$pid" "$name"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do running "$pid" "$name" || break; sleep 0.1; done
    if running "$pid" "$name"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$dir/$file"
}

# Stops the keyring recorded in DIR and waits until its name has left the bus, so that a keyring
# started next takes the name afresh.
stop_keyring() {
  stop_recorded keyring.pid gnome-keyring-d
  local address
  address="$(cat "$dir/address")"
  for _ in $(seq 1 50); do
    DBUS_SESSION_BUS_ADDRESS="$address" gdbus call --session --dest org.freedesktop.DBus \
      --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
      org.freedesktop.secrets | grep -q false && break
    sleep 0.1
  done
}

case "$action" in
  start)
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    "$0" stop "$dir"
    rm -rf "$dir/home" "$dir/xdg" "$dir/bus"
    mkdir -p "$dir/home" "$dir/xdg"
    chmod 700 "$dir/home" "$dir/xdg"
    # The bus prints its address, then its PID.
    output="$(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
      --address="unix:path=$dir/bus" </dev/null)"
    address="$(printf '%s\n' "$output" | sed -n 1p)"
    printf '%s\n' "$output" | sed -n 2p >"$dir/bus.pid"
    printf '%s\n' "$address" >"$dir/address"
    export DBUS_SESSION_BUS_ADDRESS="$address" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg"
    # A fixed password: the keyring lives only as long as the fixture, in DIR.
    printf '%s' "tessaranth-test" |
      gnome-keyring-daemon --unlock --components=secrets --daemonize >"$dir/keyring.log" 2>&1
    if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
      echo "keyring: the Secret Service did not start" >&2
      cat "$dir/keyring.log" >&2 || true
      "$0" stop "$dir"
      exit 1
    fi
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
      sed -E 's/^\(uint32 ([0-9]+),\)$/\1/' >"$dir/keyring.pid"
    echo "keyring: bus $address (pid $(cat "$dir/bus.pid")), keyring pid $(cat "$dir/keyring.pid")"
    ;;
  relaunch-locked | relaunch)
    dir="$(cd "$dir" && pwd)"
    stop_keyring
    export DBUS_SESSION_BUS_ADDRESS="$(cat "$dir/address")" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg"
    if [ "$action" = relaunch ]; then
      printf '%s' "tessaranth-test" |
        gnome-keyring-daemon --unlock --components=secrets --daemonize >>"$dir/keyring.log" 2>&1
    else
      gnome-keyring-daemon --components=secrets --daemonize </dev/null >>"$dir/keyring.log" 2>&1
    fi
    if ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
      echo "keyring: the Secret Service did not start again" >&2
      exit 1
    fi
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
      sed -E 's/^\(uint32 ([0-9]+),\)$/\1/' >"$dir/keyring.pid"
    ;;
  stop)
    stop_recorded keyring.pid gnome-keyring-d
    stop_recorded bus.pid dbus-daemon
    rm -f "$dir/address"
    ;;
  *)
    echo "usage: $0 start|relaunch-locked|relaunch|stop DIR" >&2
    exit 2
    ;;
esac
