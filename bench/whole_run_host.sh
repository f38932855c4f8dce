#!/usr/bin/env bash
# Run by bench/whole_run.sh inside the sandbox (tests/sandbox/run) on the
# sample host: lays the network to measure on, then times one whole
# collector run with the benchmark driver ("seconds peak-RSS-kB" into
# /var/sandbox/time; the peak is the largest of the collector and the
# commands it ran).
#   whole_run_host.sh black-hole|refusing BENCH GRINDLE [PASSWORD]
#
#   black-hole  every route leads into a veth pair whose far end owns no
#               address, through a permanent neighbour: packets leave at once
#               and are never answered, as behind a firewall that drops them.
#               The service's name resolves through the sample host's
#               /etc/hosts, so all four attempts are dropped connects.
#   refusing    the service's address is on the loopback with nothing
#               listening: every attempt is refused at once.
set -euo pipefail
mode=$1 bench=$2 grindle=$3
shift 3
case $mode in
  black-hole)
    ip link add bh0 address 02:00:00:00:bb:01 type veth peer name bh1 address 02:00:00:00:bb:02
    ip link set bh0 up
    ip link set bh1 up
    ip addr add 192.0.2.1/24 dev bh0
    ip neigh add 192.0.2.254 lladdr 02:00:00:00:00:99 dev bh0 nud permanent
    ip route add default via 192.0.2.254 dev bh0
    ;;
  refusing)
    ip addr add 203.0.113.80/32 dev lo
    ;;
  *) echo "unknown host $mode" >&2; exit 2 ;;
esac
if [[ $# -gt 0 ]]; then
  "$bench" time /var/sandbox/collector.out "$grindle" "$1" < /dev/null > /var/sandbox/time
else
  echo y | "$bench" time /var/sandbox/collector.out "$grindle" > /var/sandbox/time
fi
