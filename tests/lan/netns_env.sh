#!/usr/bin/env bash
# Runs a command inside a network and mount namespace of its own, beside a peer namespace that
# plays the local network: a veth pair on 10.77.0.0/24 (eth0 on both sides; the client is
# 10.77.0.1, the peer 10.77.0.2) and one on 192.0.2.0/24 (eth1, a "public" network). Each side runs
# an mDNS daemon on a private system bus; the peer publishes one "_uscan._tcp" service on port 8080
# and runs the scripted eSCL server. Nothing of this exists outside the two namespaces, and every
# process started here is ended by its id when the command returns.
#
#   netns_env.sh ESCL_SERVER COMMAND [ARGS...]
#
# The command sees QUILLORA_HOST_NETNS (the caller's network namespace, to check against),
# DBUS_SYSTEM_BUS_ADDRESS (the client daemon's bus), QUILLORA_LAN_PEER_PID (a
# process in the peer namespace, for nsenter), QUILLORA_LAN_AVAHI_PID and QUILLORA_LAN_PEER_AVAHI_PID
# (the two mDNS daemons, to stop and resume them) and QUILLORA_LAN_WORK (the scratch directory, with
# escl.log). Exit status 77: not root (the suite is skipped).
set -euo pipefail

if [[ "${QUILLORA_NETNS_INNER:-}" != 1 ]]; then
  if [[ $(id -u) != 0 ]]; then
    echo "netns_env.sh: needs root for network namespaces; skipped" >&2
    exit 77
  fi
  # The namespace the caller runs in; the inner side checks that it has left it.
  exec env QUILLORA_NETNS_INNER=1 QUILLORA_HOST_NETNS="$(readlink /proc/self/ns/net)" \
    unshare --net --mount --propagation private "$0" "$@"
fi

server=$(realpath "$1")
shift
if [[ -z "${QUILLORA_HOST_NETNS:-}" || "$(readlink /proc/self/ns/net)" == "$QUILLORA_HOST_NETNS" ]]; then
  echo "netns_env.sh: still in the host's network namespace; refusing" >&2
  exit 1
fi

work=$(mktemp -d /tmp/quillora-lan.XXXXXX)
pids=()
cleanup() {
  local rc=$?
  # A daemon a test stopped is resumed first, so that it can act on the signal that ends it.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -CONT "${pids[i]}" 2>/dev/null || true
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $rc != 0 ]]; then
    for log in "$work"/*.log; do echo "== $log" >&2; tail -n 20 "$log" >&2 || true; done
  fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

# Private /run (daemon pid files, bus sockets) and no static services of the host.
mount -t tmpfs quillora-run /run
mkdir -p /run/dbus /run/avahi-daemon "$work/no-services" "$work/peer-services"
mount --bind "$work/no-services" /etc/avahi/services
ip link set lo up

unshare --net --mount --propagation private sleep infinity &
peer=$!
pids+=("$peer")
for _ in $(seq 100); do
  [[ "$(readlink /proc/$peer/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ]] && break
  sleep 0.01
done
in_peer() { nsenter -t "$peer" -n -m -- "$@"; }
# Starts a daemon in the peer namespace in the background. The job is nsenter itself, which execs the
# daemon, so $! is the daemon's own id (a function sent to the background would leave $! naming a
# subshell: stopping or ending that would not reach the daemon).
start_in_peer() { nsenter -t "$peer" -n -m -- "$@" & }

ip link add eth0 type veth peer name peer0
ip link add eth1 type veth peer name peer1
ip link set peer0 netns "$peer"
ip link set peer1 netns "$peer"
ip addr add 10.77.0.1/24 dev eth0
ip addr add 192.0.2.1/24 dev eth1
ip link set eth0 up
ip link set eth1 up
in_peer ip link set lo up
in_peer ip link set peer0 name eth0
in_peer ip link set peer1 name eth1
in_peer ip addr add 10.77.0.2/24 dev eth0
in_peer ip addr add 192.0.2.2/24 dev eth1
in_peer ip link set eth0 up
in_peer ip link set eth1 up
in_peer mount -t tmpfs quillora-peer-run /run/avahi-daemon
in_peer mount --bind "$work/peer-services" /etc/avahi/services

cat >"$work/peer-services/uscan.service" <<'XML'
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Quillora Test Scanner</name>
  <service protocol="ipv4">
    <type>_uscan._tcp</type>
    <port>8080</port>
    <txt-record>rs=eSCL</txt-record>
  </service>
</service-group>
XML

write_bus_conf() {
  cat >"$1" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
XML
}
write_avahi_conf() {
  cat >"$1" <<CONF
[server]
host-name=$2
domain-name=local
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
}

client_bus=/run/dbus/system_bus_socket
peer_bus=$work/peer-bus.socket
write_bus_conf "$work/client-bus.conf" "$client_bus"
write_bus_conf "$work/peer-bus.conf" "$peer_bus"
write_avahi_conf "$work/client-avahi.conf" quillora-client
write_avahi_conf "$work/peer-avahi.conf" quillora-peer

dbus-daemon --config-file="$work/client-bus.conf" --nofork --nopidfile >"$work/client-bus.log" 2>&1 &
pids+=($!)
dbus-daemon --config-file="$work/peer-bus.conf" --nofork --nopidfile >"$work/peer-bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -S $client_bus && -S $peer_bus ]] && break; sleep 0.01; done

avahi_flags=(--no-drop-root --no-chroot --no-rlimits --no-proc-title)
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$client_bus \
  avahi-daemon -f "$work/client-avahi.conf" "${avahi_flags[@]}" >"$work/client-avahi.log" 2>&1 &
client_avahi=$!
pids+=("$client_avahi")
# nsenter and env exec the daemon, so this is the daemon's own id.
start_in_peer env DBUS_SYSTEM_BUS_ADDRESS=unix:path=$peer_bus \
  avahi-daemon -f "$work/peer-avahi.conf" "${avahi_flags[@]}" >"$work/peer-avahi.log" 2>&1
peer_avahi=$!
pids+=("$peer_avahi")
start_in_peer "$server" 10.77.0.2 8080 "$work/escl.log" >"$work/escl-server.log" 2>&1
pids+=($!)

export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$client_bus
# Ready once the client's daemon sees the peer's service.
ready=0
for _ in $(seq 30); do
  if timeout 5 avahi-browse -ptr _uscan._tcp 2>/dev/null | grep -q '^=;eth0;IPv4;Quillora'; then
    ready=1
    break
  fi
  sleep 0.1
done
if [[ $ready != 1 ]]; then
  echo "netns_env.sh: the peer's service never appeared" >&2
  exit 1
fi

QUILLORA_LAN_PEER_PID=$peer QUILLORA_LAN_WORK=$work QUILLORA_LAN_AVAHI_PID=$client_avahi \
  QUILLORA_LAN_PEER_AVAHI_PID=$peer_avahi "$@"
