#!/usr/bin/env bash
# Starts or stops the private Avahi daemon of the advertisement tests: a system bus of its own and
# an avahi-daemon that answers on the loopback interface of a network namespace of its own, so
# that nothing is announced on the real network and test daemons running side by side never see
# each other. Needs root (namespaces, and the daemon drops to its own user); without it, or
# without the programs, "start" writes the reason to DIR/skip and the tests skip with it.
#   test-avahi.sh start DIR           DIR/bus.pid, DIR/avahi.pid; the bus at DIR/address
#   test-avahi.sh start-bus DIR       the bus alone (restart-daemon then starts the daemon)
#   test-avahi.sh stop DIR            stops the daemon and the bus recorded in DIR
#   test-avahi.sh restart-daemon DIR  stops the daemon and starts it again on the same bus
set -euo pipefail
action="$1"
dir="$2"

skip() {
  echo "$1" >"$dir/skip"
  echo "avahi: skipped: $1"
  exit 0
}

stop_pid() {
  local file="$1"
  if [ -f "$file" ]; then
    local pid
    pid="$(cat "$file")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      # A zombie that nobody reaps counts as gone.
      if grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then break; fi
      sleep 0.1
    done
    rm -f "$file"
  fi
}

start_daemon() {
  rm -f "$dir/avahi.pid"
  : >"$dir/avahi.log"
  # A mount namespace gives the daemon its own /run/avahi-daemon (pid file and socket), a network
  # namespace its own loopback; the bus socket is a path, reachable from both sides.
  setsid unshare --mount --net sh -c '
    mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon || exit 1
    ip link set lo up || exit 1
    echo $$ >"$1/avahi.pid"
    exec avahi-daemon --no-rlimits -f "$1/avahi.conf"' sh "$dir" \
    </dev/null >>"$dir/avahi.log" 2>&1 &
  for _ in $(seq 1 100); do
    if grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null; then
      echo "avahi: daemon pid $(cat "$dir/avahi.pid")"
      return 0
    fi
    sleep 0.1
  done
  echo "avahi: the daemon did not start" >&2
  cat "$dir/avahi.log" >&2 || true
  return 1
}

case "$action" in
  start | start-bus)
    "$0" stop "$dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] || skip "the Avahi fixture needs root (network namespaces, avahi-daemon)"
    for program in dbus-daemon avahi-daemon avahi-browse unshare ip; do
      command -v "$program" >/dev/null || skip "$program is not installed (scripts/install-deps.sh)"
    done
    unshare --mount --net true 2>/dev/null || skip "network namespaces are not available here"
    cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1 \
      >"$dir/bus.out"
    sed -n 2p "$dir/bus.out" >"$dir/bus.pid"
    echo "unix:path=$dir/system_bus_socket" >"$dir/address"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    if [ "$action" = start ]; then start_daemon; fi
    ;;
  restart-daemon)
    stop_pid "$dir/avahi.pid"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
    start_daemon
    ;;
  stop)
    stop_pid "$dir/avahi.pid"
    stop_pid "$dir/bus.pid"
    ;;
  *)
    echo "usage: $0 start|start-bus|stop|restart-daemon DIR" >&2
    exit 2
    ;;
esac
