#!/usr/bin/env bash
# The network report's interface, configuration, route and connection
# sections, on interfaces, routes and listeners made inside the sandbox's
# own network namespace: nothing here sends a packet out of it. Dropping
# peers are "black holes": a veth pair whose far end owns no address, with a
# fixed neighbour entry so that packets leave at once and are never answered.
#
# Four runs go in parallel: a full host (exact blocks, 64-bit counters read
# back from the kernel), a bare host with split connection results, and two
# runs timed to show that dropped attempts end after 10 seconds, together.
source "$(dirname "$0")/lib.sh"

SEP='
---------------------

'

# Helpers every inner script starts with (it runs as root in the sandbox).
prelude() {
  cat <<EOF
set -eu
GRINDLE='$GRINDLE'
PROGRESS_TIMES='$E2E_REPO/tests/tools/progress_times.py'
EOF
  cat <<'EOF'
# listen ADDR:PORT...: one process listening on all of them (never
# accepting: the kernel completes the connections by itself).
listen() {
  rm -f /var/sandbox/listening
  perl -MIO::Socket::INET -e '
    my @s = map { IO::Socket::INET->new(LocalAddr => $_, Listen => 8, ReuseAddr => 1)
                  or die "listen $_: $!\n" } @ARGV;
    open(my $f, ">", "/var/sandbox/listening") or die; close $f;
    sleep 600;' "$@" &
  listener=$!
  for _ in $(seq 100); do [[ -e /var/sandbox/listening ]] && return; sleep 0.05; done
  echo "listener did not start" >&2; exit 1
}
# A veth pair whose far end owns no address: packets for NEIGHBOUR sent
# through NEAR are carried to FAR and dropped there, never answered.
black_hole() {  # NEAR FAR NEAR_ADDR/LEN NEIGHBOUR
  ip link add "$1" address 02:00:00:00:bb:01 type veth peer name "$2" address 02:00:00:00:bb:02
  ip link set "$1" up
  ip link set "$2" up
  ip addr add "$3" dev "$1"
  ip neigh add "$4" lladdr 02:00:00:00:00:99 dev "$1" nud permanent
}
# The kernel's counters of every interface: name rx_packets tx_packets rx_bytes tx_bytes.
counters() {
  for d in /sys/class/net/*; do
    s=$d/statistics
    echo "${d##*/} $(cat $s/rx_packets) $(cat $s/tx_packets) $(cat $s/rx_bytes) $(cat $s/tx_bytes)"
  done
}
# Runs the collector (no password) on a terminal and times its connection
# tests by its own progress lines, in milliseconds: the rest of the run (slow
# under a sanitizer) does not count.
collect() {
  echo y > /var/sandbox/answer
  /usr/bin/python3 "$PROGRESS_TIMES" "connection tests" /var/sandbox/answer "$GRINDLE" |
    awk '{ printf "%d\n", $1 * 1000 }' > /var/sandbox/duration-ms
}
# sysfs as this network namespace sees it, for the counters.
mount -t sysfs sysfs /sys
# No addresses but the ones set here (no link-local ones made up from MACs).
sysctl -qw net.ipv6.conf.default.addr_gen_mode=1
EOF
}

# run NAME INNER_SCRIPT: starts a sandbox run in the background.
declare -A RUN_PID RUN_STATE
run() {
  local state
  state=$(new_state "$1")
  { prelude; printf '%s\n' "$2"; } > "$state/inner.sh"
  sandbox "$state" -- bash /var/sandbox/inner.sh &
  RUN_PID[$1]=$!
  RUN_STATE[$1]=$state
}

# ---- A: a full host --------------------------------------------------------
run full '
ip link add veth-a7 address 02:00:00:00:0a:07 mtu 65535 type veth \
  peer name veth-b88 address 02:00:00:00:0b:88 mtu 65535
ip link add br0 address 02:00:00:00:00:b0 type bridge
ip tuntap add dev tap0 mode tap
ip link set tap0 address 02:00:00:00:00:7a
ip link add averyverylongnm address 02:00:00:00:00:15 type veth \
  peer name long-peer address 02:00:00:00:00:16
ip link set veth-a7 up
ip link set veth-b88 up
ip link set br0 up
ip addr add 10.20.0.1/24 dev veth-a7
ip addr add 10.20.0.9/24 dev veth-a7
ip addr add 192.168.77.1/24 dev veth-a7
ip -6 addr add 2001:db8:20::1/64 dev veth-a7 nodad
ip -6 addr add fe80::a7/64 dev veth-a7 nodad
ip -6 addr add 2001:db8:20::2/64 dev veth-a7 nodad
ip addr add 10.30.0.1/16 dev br0
ip -6 addr add 2001:db8:30::1/64 dev br0 nodad
ip addr add 10.40.0.1/24 dev tap0
ip -6 addr add 2001:db8:40::1/64 dev tap0 nodad
ip route add default via 10.20.0.254 dev veth-a7
ip route add 198.51.100.7/32 via 10.20.0.254
ip route add 172.16.0.0/12 via 10.30.0.254 dev br0 onlink
ip route add 192.0.2.0/24 dev veth-a7
# More than 4 GiB through veth-a7 (to a neighbour nobody owns), so that a
# 32-bit counter would have wrapped.
ip neigh add 10.20.0.99 lladdr 02:00:00:00:00:99 dev veth-a7 nud permanent
perl -MIO::Socket::INET -e "
  my \$s = IO::Socket::INET->new(PeerAddr => q(10.20.0.99), PeerPort => 9, Proto => q(udp)) or die;
  my \$b = q(x) x 64000;
  for (1 .. 68000) { \$s->send(\$b) or die qq(send: \$!) }"
# The web service on this namespace'"'"'s own loopback.
ip addr add 203.0.113.80/32 dev lo
listen 203.0.113.80:80 203.0.113.80:443
ls -f /etc/sysconfig/network-scripts > /var/sandbox/script-order
counters > /var/sandbox/counters-before
collect
counters > /var/sandbox/counters-after
kill "$listener"
'

# ---- B: a bare host: no scripts, no rules, no routes; split results -------
run bare '
rm -rf /etc/sysconfig/network-scripts /etc/udev/rules.d/70-persistent-net.rules
# The name resolves to another address than the numeric one; each listens
# on one port only.
printf "127.0.0.1\tlocalhost\n198.51.100.7\tquorbelin.com\n" > /etc/hosts
ip addr add 203.0.113.80/32 dev lo
ip addr add 198.51.100.7/32 dev lo
listen 203.0.113.80:80 198.51.100.7:443
counters > /var/sandbox/counters-before
collect
counters > /var/sandbox/counters-after
kill "$listener"
'

# ---- C: the service address drops connections to port 80 ---------------
# Port 80 of 203.0.113.80 is routed into a black hole; port 443 reaches the
# listener on lo (the local table is consulted after the port rule).
run dropped '
black_hole bh0 bh1 192.0.2.1/24 203.0.113.80
ip route add 203.0.113.80/32 dev bh0 table 100
ip rule add pref 10 ipproto tcp dport 80 lookup 100
ip rule add pref 20 lookup local
ip rule del pref 0
ip addr add 203.0.113.80/32 dev lo
ip addr add 198.51.100.7/32 dev lo
printf "127.0.0.1\tlocalhost\n198.51.100.7\tquorbelin.com\n" > /etc/hosts
listen 203.0.113.80:80 203.0.113.80:443 198.51.100.7:80 198.51.100.7:443
collect > /dev/null
kill "$listener"
'

# ---- D: everything dropped: the name server (which would wait 30 s per
# query) and the service address, both routed into the black hole ---------
run silent '
black_hole bh0 bh1 192.0.2.1/24 192.0.2.53
ip route add 203.0.113.80/32 via 192.0.2.53 dev bh0
printf "nameserver 192.0.2.53\noptions timeout:30 attempts:1\n" > /etc/resolv.conf
printf "127.0.0.1\tlocalhost\n" > /etc/hosts
collect > /dev/null
'

for name in "${!RUN_PID[@]}"; do
  wait "${RUN_PID[$name]}"
  check "$name: inner commands and collector ran" [ "$(cat "${RUN_STATE[$name]}/exit-status")" = 0 ]
  [[ -s ${RUN_STATE[$name]}/stderr ]] && sed "s/^/$name stderr: /" "${RUN_STATE[$name]}/stderr" >&2
done

# counter_blocks STATE REPORT: the report with every counter field replaced
# by <C> (a field of the wrong width is left as it is, so the comparison
# fails), and STATE/reported with "name tx_p rx_p tx_b rx_b" per block.
counter_blocks() {
  awk -v out="$1/reported" '
    # "%10" width: ten characters, more only for a longer number.
    function fits(s) { return s ~ /^ *[0-9]+$/ && (length(s) == 10 || (length(s) > 10 && s !~ / /)) }
    function trim(s) { gsub(/ /, "", s); return s }
    # The two counters of a line: "<label> = <field>; <label> = <field>".
    function counters(label1, label2,    a, b, at, bt) {
      at = index($0, label1 " = ") + length(label1) + 3
      a = substr($0, at); a = substr(a, 1, index(a, ";") - 1)
      bt = index($0, label2 " = ") + length(label2) + 3
      b = substr($0, bt)
      if (fits(a) && fits(b)) $0 = substr($0, 1, at - 1) "<C>; " label2 " = <C>"
      return trim(a) " " trim(b)
    }
    /^[^\t]+:\t.*tx_packets = / {
      name = substr($0, 1, index($0, ":\t") - 1)
      printf "%s %s", name, counters("tx_packets", "rx_packets") >> out
      print; next
    }
    /^\t\ttx_bytes   = / {
      printf " %s\n", counters("tx_bytes  ", "rx_bytes  ") >> out
      print; next
    }
    { print }' "$2"
}

# counters_within STATE: every reported counter lies between the kernel's
# readings before and after the run.
counters_within() {
  local state=$1 ok=0 name tp rp tb rb
  while read -r name tp rp tb rb; do
    local before after
    before=$(grep "^$name " "$state/counters-before") || { echo "no counters for $name" >&2; ok=1; continue; }
    after=$(grep "^$name " "$state/counters-after")
    read -r _ brp btp brb btb <<< "$before"
    read -r _ arp atp arb atb <<< "$after"
    for pair in "$tp $btp $atp" "$rp $brp $arp" "$tb $btb $atb" "$rb $brb $arb"; do
      read -r v lo hi <<< "$pair"
      # Compared as decimal strings: a 64-bit counter may pass what shell
      # arithmetic holds.
      if ! dec_le "$lo" "$v" || ! dec_le "$v" "$hi"; then
        echo "$name: reported $v not within [$lo, $hi]" >&2
        ok=1
      fi
    done
  done < "$state/reported"
  return $ok
}

# dec_le A B: A <= B for non-negative decimal integers of any size.
dec_le() {
  local a=$1 b=$2
  (( ${#a} != ${#b} )) && { (( ${#a} < ${#b} )); return; }
  [[ $a == "$b" || $a < $b ]]
}

# The report up to the end of the connection tests (the socket tables follow).
sections() {
  local file=$1
  awk '{ print } /^connection tests:$/ { n = 1 } n && /^---------------------$/ { print ""; exit }' "$file"
}

BLOCK_HEAD=$'tx_packets = <C>; rx_packets = <C>\n\t\ttx_bytes   = <C>; rx_bytes   = <C>\n'

# ---- A: checks -------------------------------------------------------------
state=${RUN_STATE[full]}
dir=$(unpack "$state")
counter_blocks "$state" "$dir/network.txt" > "$state/network.masked"
sections "$state/network.masked" > "$state/network.sections"

# The scripts copied, each with the newline that follows its text; the link
# ifcfg-lo, the directory ifcfg.d and route-eth0 are not. They come in the
# order the directory gives them, as listed inside the sandbox.
declare -A SCRIPT=(
  [ifcfg-eth0]=$'DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\n\n'
  [ifcfg-eth0.bak]=$'DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.4\nONBOOT=no\n\n'
  [old-ifcfg]=$'DEVICE=eth1\nBOOTPROTO=dhcp\n\n'
  [ifcfg-empty]=$'\n'
  [ifcfg-eth2]=$'DEVICE=eth2\nONBOOT=yes\n'
)
scripts=""
while read -r name; do
  [[ -n ${SCRIPT[$name]+x} ]] && scripts+="/etc/sysconfig/network-scripts/$name"$'\n'"${SCRIPT[$name]}"
done < "$state/script-order"
check "full: every fixture script listed" [ "$(grep -cFx -f <(printf '%s\n' "${!SCRIPT[@]}") "$state/script-order")" = 5 ]

expected="<TIMESTAMP>

$(host_line)

Devices
=====================

lo:		${BLOCK_HEAD}		mac: [00:00:00:00:00:00]
		ip4: [127.0.0.1]
		ip4: [203.0.113.80]
		ip6: [::1]

veth-b88:	${BLOCK_HEAD}		mac: [02:00:00:00:0b:88]

veth-a7:		${BLOCK_HEAD}		mac: [02:00:00:00:0a:07]
		ip4: [10.20.0.1]
		ip4: [192.168.77.1]
		ip4: [10.20.0.9]
		ip6: [2001:db8:20::2]
		ip6: [2001:db8:20::1]
		ip6: [fe80::a7]

br0:		${BLOCK_HEAD}		mac: [02:00:00:00:00:b0]
		ip4: [10.30.0.1]
		ip6: [2001:db8:30::1]

tap0:		${BLOCK_HEAD}		mac: [02:00:00:00:00:7a]
		ip4: [10.40.0.1]
		ip6: [2001:db8:40::1]

long-peer:	${BLOCK_HEAD}		mac: [02:00:00:00:00:16]

averyverylongnm:	${BLOCK_HEAD}		mac: [02:00:00:00:00:15]
${SEP}ifcfg scripts:

${scripts}${SEP}udev rules:

/etc/udev/rules.d/70-persistent-net.rules
$(cat "$E2E_REPO/tests/sandbox/host/etc/udev/rules.d/70-persistent-net.rules")
${SEP}routes:

Kernel IP routing table
Destination	Gateway		Genmask		Iface
0.0.0.0		10.20.0.254	0.0.0.0		veth-a7
10.20.0.0	0.0.0.0		255.255.255.0	veth-a7
10.30.0.0	0.0.0.0		255.255.0.0	br0
172.16.0.0	10.30.0.254	255.240.0.0	br0
192.0.2.0	0.0.0.0		255.255.255.0	veth-a7
192.168.77.0	0.0.0.0		255.255.255.0	veth-a7
198.51.100.7	10.20.0.254	255.255.255.255	veth-a7
${SEP}connection tests:

connection to port  80 of     203.0.113.80 success
connection to port  80 of    quorbelin.com success
connection to port 443 of     203.0.113.80 success
connection to port 443 of    quorbelin.com success
${SEP}"
expect_same "full: interface, script, rule, route and connection sections" \
  "$expected" "$state/network.sections"
check "full: counters are the kernel's" counters_within "$state"
check "full: veth-a7 counted past 4 GiB" \
  awk '$1 == "veth-a7" && length($4) >= 10 && $4 > 4294967296 { found = 1 } END { exit !found }' \
  "$state/reported"
check "full: nothing said on the terminal but prompt and farewell" \
  bash -c "! grep -q continuing '$state/stdout'"

# ---- B: checks -------------------------------------------------------------
state=${RUN_STATE[bare]}
dir=$(unpack "$state")
counter_blocks "$state" "$dir/network.txt" > "$state/network.masked"
sections "$state/network.masked" > "$state/network.sections"
expected="<TIMESTAMP>

$(host_line)

Devices
=====================

lo:		${BLOCK_HEAD}		mac: [00:00:00:00:00:00]
		ip4: [127.0.0.1]
		ip4: [203.0.113.80]
		ip4: [198.51.100.7]
		ip6: [::1]
${SEP}ifcfg scripts:

directory open error for /etc/sysconfig/network-scripts/, continuing...
${SEP}udev rules:

/etc/udev/rules.d/70-persistent-net.rules
file open error for /etc/udev/rules.d/70-persistent-net.rules, continuing...
${SEP}routes:

Kernel IP routing table
Destination	Gateway		Genmask		Iface
${SEP}connection tests:

connection to port  80 of     203.0.113.80 success
connection to port  80 of    quorbelin.com failure
connection to port 443 of     203.0.113.80 failure
connection to port 443 of    quorbelin.com success
${SEP}"
expect_same "bare: missing files, empty route table, split connection results" \
  "$expected" "$state/network.sections"
check "bare: counters are the kernel's" counters_within "$state"

# ---- C and D: dropped attempts end after 10 s, all at once ----------------
# Unbounded, a dropped connect lasts about two minutes of retries and the
# silent name server 30 s per lookup. C drops one attempt, D all four (two
# connects, two name lookups); they run at the same time, so either run
# takes the 10 s limit once: clearly less than the 40 s of four attempts one
# after another.
for name in dropped silent; do
  state=${RUN_STATE[$name]}
  dir=$(unpack "$state")
  ms=$(cat "$state/duration-ms")
  echo "$name: the connection tests took ${ms} ms"
  check "$name: the dropped attempts end together after 10 s (took ${ms} ms)" \
    bash -c "[ $ms -ge 10000 ] && [ $ms -lt 30000 ]"
  sed -n '/^connection tests:$/,/^---/p' "$dir/network.txt" > "$state/connection-tests"
  echo >> "$state/connection-tests"
done
expect_same "dropped: only the dropped attempt fails" "connection tests:

connection to port  80 of     203.0.113.80 failure
connection to port  80 of    quorbelin.com success
connection to port 443 of     203.0.113.80 success
connection to port 443 of    quorbelin.com success
${SEP}" "${RUN_STATE[dropped]}/connection-tests"
expect_same "silent: all four attempts fail" "connection tests:

connection to port  80 of     203.0.113.80 failure
connection to port  80 of    quorbelin.com failure
connection to port 443 of     203.0.113.80 failure
connection to port 443 of    quorbelin.com failure
${SEP}" "${RUN_STATE[silent]}/connection-tests"

finish
