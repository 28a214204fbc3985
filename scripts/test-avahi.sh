#!/usr/bin/env bash
# Starts or stops the private Avahi daemons of the advertisement tests: a system bus of their own
# and an avahi-daemon in a network namespace of its own, so that nothing is announced on the real
# network and test daemons running side by side never see each other. Needs root (namespaces, and
# the daemon drops to its own user); without it, or without the programs, a start writes the
# reason to DIR/skip and the tests skip with it.
#   test-avahi.sh start DIR           one daemon answering on its loopback; its bus at DIR/address
#   test-avahi.sh start-bus DIR       the bus alone (restart-daemon then starts the daemon)
#   test-avahi.sh restart-daemon DIR  stops the daemon and starts it again on the same bus
#   test-avahi.sh start-pair DIR      two "machines" joined by a virtual cable, each with its own
#                                     bus and daemon: DIR/address and DIR/address-b
#   test-avahi.sh stop DIR            stops everything recorded in DIR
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

preflight() {
  "$0" stop "$dir"
  rm -rf "$dir"
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] || skip "the Avahi fixture needs root (network namespaces, avahi-daemon)"
  for program in dbus-daemon avahi-daemon avahi-browse unshare nsenter ip; do
    command -v "$program" >/dev/null || skip "$program is not installed (scripts/install-deps.sh)"
  done
  unshare --mount --net true 2>/dev/null || skip "network namespaces are not available here"
}

# start_bus SUFFIX: a system bus with a permissive policy; its address in DIR/address<SUFFIX>.
start_bus() {
  local suffix="$1"
  cat >"$dir/bus$suffix.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket$suffix</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus$suffix.conf" --fork --print-address=1 --print-pid=1 \
    >"$dir/bus$suffix.out"
  sed -n 2p "$dir/bus$suffix.out" >"$dir/bus$suffix.pid"
  echo "unix:path=$dir/system_bus_socket$suffix" >"$dir/address$suffix"
}

# write_config SUFFIX INTERFACE [HOST]: the daemon answers on INTERFACE only, IPv4 only.
write_config() {
  {
    echo "[server]"
    [ -n "${3:-}" ] && echo "host-name=$3"
    echo "use-ipv4=yes"
    echo "use-ipv6=no"
    echo "allow-interfaces=$2"
    echo "enable-dbus=yes"
    echo "[wide-area]"
    echo "enable-wide-area=no"
    echo "[publish]"
    echo "publish-hinfo=no"
    echo "publish-workstation=no"
  } >"$dir/avahi$1.conf"
}

wait_started() {
  local suffix="$1"
  for _ in $(seq 1 100); do
    if grep -q "Server startup complete" "$dir/avahi$suffix.log" 2>/dev/null; then
      echo "avahi: daemon pid $(cat "$dir/avahi$suffix.pid")"
      return 0
    fi
    sleep 0.1
  done
  echo "avahi: the daemon did not start" >&2
  cat "$dir/avahi$suffix.log" >&2 || true
  return 1
}

# The single daemon: a mount namespace gives it its own /run/avahi-daemon (pid file and socket),
# a network namespace its own loopback; the bus socket is a path, reachable from both sides.
start_daemon() {
  rm -f "$dir/avahi.pid"
  : >"$dir/avahi.log"
  DBUS_SYSTEM_BUS_ADDRESS="$(cat "$dir/address")" setsid unshare --mount --net sh -c '
    mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon || exit 1
    ip link set lo up || exit 1
    echo $$ >"$1/avahi.pid"
    exec avahi-daemon --no-rlimits -f "$1/avahi.conf"' sh "$dir" \
    </dev/null >>"$dir/avahi.log" 2>&1 &
  wait_started ""
}

# One side of the pair: a namespace held open by a sleeping process, then its daemon inside.
start_namespace() {
  local suffix="$1"
  setsid unshare --mount --net sleep infinity </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/ns$suffix.pid"
}

start_side_daemon() {
  local suffix="$1"
  : >"$dir/avahi$suffix.log"
  DBUS_SYSTEM_BUS_ADDRESS="$(cat "$dir/address$suffix")" setsid nsenter -t "$(cat "$dir/ns$suffix.pid")" \
    -m -n sh -c '
    mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon || exit 1
    echo $$ >"$1/avahi$2.pid"
    exec avahi-daemon --no-rlimits -f "$1/avahi$2.conf"' sh "$dir" "$suffix" \
    </dev/null >>"$dir/avahi$suffix.log" 2>&1 &
  wait_started "$suffix"
}

case "$action" in
  start | start-bus)
    preflight
    write_config "" lo
    start_bus ""
    if [ "$action" = start ]; then start_daemon; fi
    ;;
  restart-daemon)
    stop_pid "$dir/avahi.pid"
    start_daemon
    ;;
  start-pair)
    preflight
    write_config "" va side-a
    write_config "-b" vb side-b
    start_bus ""
    start_bus "-b"
    start_namespace ""
    start_namespace "-b"
    sleep 0.2
    a="$(cat "$dir/ns.pid")"
    b="$(cat "$dir/ns-b.pid")"
    nsenter -t "$a" -n ip link add va type veth peer name vb netns "$b"
    nsenter -t "$a" -n sh -c 'ip addr add 10.77.0.1/24 dev va && ip link set va up && ip link set lo up'
    nsenter -t "$b" -n sh -c 'ip addr add 10.77.0.2/24 dev vb && ip link set vb up && ip link set lo up'
    start_side_daemon ""
    start_side_daemon "-b"
    ;;
  stop)
    for suffix in "" "-b"; do
      stop_pid "$dir/avahi$suffix.pid"
      stop_pid "$dir/bus$suffix.pid"
      stop_pid "$dir/ns$suffix.pid"
    done
    ;;
  *)
    echo "usage: $0 start|start-bus|restart-daemon|start-pair|stop DIR" >&2
    exit 2
    ;;
esac
