#!/usr/bin/env bash
# --obfuscate on a sample host seeded with canaries in every place a report
# reads (host names, /etc/hosts neighbours, interface addresses and MACs,
# routes, sockets, network scripts, device naming rules, journal, system log,
# the daemon's log and configuration, a licence file, names embedding an
# address, a company word): none of them reaches the bundle, license.json
# keeps the licence originals' size, SHA-256 and terms, the tokens are the
# same for one key and different for another, columns keep their width,
# the inspector finds the same, and --reveal turns a report back into the
# plain one.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
INSPECT=${2:-$(dirname "$GRINDLE")}/inspect/grindle-inspect

CANARIES=(lichost corp-canary dbnode-canary partnerhost-canary acmecanary jcanary ops-canary
  bank-canary 10.20.30.1 10.20.30.41 10.20.30.42 10.20.30.99 10-20-30-99 10-20-30-98 198.51.100.77
  198.51.100.23 2001:db8:77::41 2001:0db8:77::41 fe80::5054:ff:fec4:a501 52:54:00:c4:a5:01 525400c4a501)

# The canary host: its files, then the interfaces, routes and sockets made in
# the sandbox's own network namespace before the collector runs.
host=$E2E_WORK/host
mkdir -p "$host/etc/sysconfig/network-scripts" "$host/etc/udev/rules.d" \
  "$host/etc/quorbelin/logs" "$host/var/log"
echo lichost > "$host/etc/hostname"
cat > "$host/etc/hosts" <<'EOF'
127.0.0.1	localhost
::1	localhost ip6-localhost ip6-loopback
203.0.113.80	quorbelin.com
10.20.30.41	lichost.corp-canary.example lichost
10.20.30.42	dbnode-canary.corp-canary.example dbnode-canary
198.51.100.23	partnerhost-canary
EOF
echo "search corp-canary.example" > "$host/etc/resolv.conf"
cat > "$host/etc/sysconfig/network-scripts/ifcfg-eth0" <<'EOF'
DEVICE=eth0
BOOTPROTO=static
IPADDR=10.20.30.41
NETMASK=255.255.255.0
GATEWAY=10.20.30.1
HWADDR=52:54:00:C4:A5:01
DOMAIN=corp-canary.example
EOF
echo 'SUBSYSTEM=="net", ACTION=="add", ATTR{address}=="52:54:00:c4:a5:01", NAME="eth0"' \
  > "$host/etc/udev/rules.d/70-persistent-net.rules"
cp "$E2E_REPO/tests/sandbox/host/var/log/messages" "$host/var/log/messages"
cat >> "$host/var/log/messages" <<'EOF'
Dec  7 09:00:07 lichost Halvermoorixd[4242]: checkout by dhcp-10-20-30-99 (10.20.30.99) for AcmeCanary
Dec  7 09:00:08 lichost Halvermoorixd[4242]: peer ip-10-20-30-98.ec2.internal via [2001:db8:77::41]:27000
EOF
cat > "$host/etc/quorbelin/logs/server.log" <<'EOF'
2026-12-07 09:00:04 INFO listening on 10.20.30.41:27000 as lichost.corp-canary.example
2026-12-07 09:00:05 INFO replica dbnode-canary.corp-canary.example at 10.20.30.42, version 7.2.1.5
2026-12-07 09:00:06 INFO licensed to ACMECANARY Holdings, partner partnerhost-canary 198.51.100.23
EOF
printf 'ServerName lichost.corp-canary.example\nListen 10.20.30.41:27000\nOrganisation AcmeCanary\n' \
  > "$host/etc/quorbelin/Halvermoorixd.conf"
# A licence file whose name and content hold the host's name, host id (its
# MAC) and address: obfuscated like any copy, its original's size and
# SHA-256 and its terms kept in license.json.
canary_licence=lichost-10.20.30.41.lmd
printf 'LICENSE quorbelin halvermoorixd 7.2 31-dec-2027 25 HOSTID=52:54:00:c4:a5:01 HOST=lichost.corp-canary.example ADDR=10.20.30.41 SIGN=0A1B2C3D\n' \
  > "$host/etc/quorbelin/$canary_licence"
# The host's people, and values in other spellings: upper case, a URL's
# escapes, an email address, a MAC without separators.
{ cat /etc/passwd; echo "jcanary:x:1001:1001:J Canary:/home/jcanary:/bin/bash"; } > "$host/etc/passwd"
cat >> "$host/etc/quorbelin/logs/server.log" <<'EOF'
2026-12-07 09:00:07 INFO checkout by jcanary (home /home/jcanary) for LICHOST.CORP-CANARY.EXAMPLE
2026-12-07 09:00:08 INFO notify ops-canary@bank-canary.example, GET /report?host%3Dlichost%26ip%3D10.20.30.42
2026-12-07 09:00:09 INFO mailto%3Aops-canary%40bank-canary.example hostid=525400C4A501
EOF
# A PID file and a web folder named after the host (the name goes on past
# its domain), owned by the host's person: the listings show both.
mkdir -p "$host/var/run" "$host/var/www/lichost.corp-canary.example-2026"
echo 4243 > "$host/var/run/lichost.corp-canary.example-agent.pid"
echo '<html>lichost</html>' > "$host/var/www/lichost.corp-canary.example-2026/index.html"
chown -R 1001:1001 "$host/var/run/lichost.corp-canary.example-agent.pid" "$host/var/www/lichost.corp-canary.example-2026"
# Daemon logs whose file names hold the host's name, domain and address:
# the copies' member names must not.
for name in lichost-10.20.30.41.log lichost.corp-canary.example.log; do
  echo "2026-12-07 09:00:04 INFO $name: lichost at 10.20.30.41, seat pool full" \
    > "$host/etc/quorbelin/logs/$name"
done

# prepare: the network of the canary host, the map of an earlier run when the
# state has one; then runs the rest as the command under the host name lichost.
cat > "$E2E_WORK/prepare" <<'EOF'
#!/bin/bash
if [ -f /var/sandbox/earlier-map ]; then
  mkdir -p -m 700 /var/lib/grindleprobe
  install -m 600 /var/sandbox/earlier-map /var/lib/grindleprobe/obfuscation.map
fi
ip link set lo up
ip link add eth0 address 52:54:00:c4:a5:01 type veth peer name eth1 address 52:54:00:00:00:02
ip addr add 10.20.30.41/24 dev eth0
ip addr add 198.51.100.77/24 dev eth0
ip -6 addr add 2001:db8:77::41/64 dev eth0 nodad
ip link set eth0 up; ip link set eth1 up
ip route add default via 10.20.30.1
# An interface named after the host.
ip link add lichost-br address 52:54:00:00:00:03 type veth peer name lichost-pr address 52:54:00:00:00:04
ip link set lichost-br up
# The service's status and the control tool's answers name the host, its
# address, host id and people; a process the search lists names a person
# and a neighbour.
echo '   Status: "serving lichost.corp-canary.example-7 at 10.20.30.41 for jcanary"' \
  > /var/sandbox/status-host
echo 'Host: lichost.corp-canary.example [10.20.30.41] hostid 525400C4A501 admin ops-canary@bank-canary.example' \
  > /var/sandbox/quorControl.host
bash -c 'exec -a "postgres: jcanary licdb 10.20.30.42(5432) idle" sleep 600' &
/usr/bin/python3 -c 'import socket,time
s=socket.socket(); s.bind(("10.20.30.41",27000)); s.listen()
s6=socket.socket(socket.AF_INET6); s6.bind(("2001:db8:77::41",27001)); s6.listen()
t=socket.socket(socket.AF_INET6); t.bind(("2001:db8:77::41",8443)); t.listen(); time.sleep(600)' &
sleep 0.3
echo "Dec 07 09:00:09 lichost Halvermoorixd[4242]: answered dbnode-canary from 10.20.30.42" \
  > /var/sandbox/journal-secret
exec unshare --uts bash -c 'hostname "$(cat /etc/hostname)" && "$@"' _ "$@"
EOF
chmod +x "$E2E_WORK/prepare"

# after: what the run left on the host, for the checks below (the map, the
# key's mode, the bundle's network report turned back).
cat > "$E2E_WORK/after" <<'EOF'
#!/bin/bash
"$@"; echo $? > /var/sandbox/status
stat -c %a /etc/grindleprobe/obfuscation.key > /var/sandbox/key-mode 2>/dev/null
stat -c %a /var/lib/grindleprobe/obfuscation.map > /var/sandbox/map-mode 2>/dev/null
cp /var/lib/grindleprobe/obfuscation.map /var/sandbox/map 2>/dev/null
mkdir /tmp/unpacked && tar -C /tmp/unpacked -xzf /tmp/QuorbelinDiag.tgz &&
  "$1" --reveal /tmp/unpacked/QuorbelinDiagnostic/network.txt > /var/sandbox/revealed-network.txt
EOF
chmod +x "$E2E_WORK/after"

run() {  # run NAME ARGS...: the quick collector on the canary host
  local state=$1
  shift
  sandbox "$state" --host "$host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" "$E2E_WORK/after" \
    "$QUICK" "$@"
}
plain=$(new_state plain) one=$(new_state one) again=$(new_state again) own=$(new_state own)
rerun=$(new_state rerun)
for state in "$one" "$again"; do head -c 32 /dev/urandom > "$state/key"; done
# An earlier run with the own key gave the word this token: it keeps it.
printf 'W-0BADC0DE\tACMECANARY\n' > "$own/earlier-map"
cp "$one/key" "$again/key"
cp "$one/key" "$rerun/key"
chmod 600 "$one/key" "$again/key" "$rerun/key"
run "$plain" pw-canary-1 &
run "$one" --obfuscate --obfuscate-word AcmeCanary --obfuscate-key /var/sandbox/key pw-canary-1 &
wait
# The same host again, with the map the first run left.
cp "$one/map" "$rerun/earlier-map"
run "$again" --obfuscate --obfuscate-word AcmeCanary --obfuscate-key /var/sandbox/key pw-canary-1 &
run "$own" --obfuscate --obfuscate-word acmecanary pw-canary-1 &
run "$rerun" --obfuscate --obfuscate-word AcmeCanary --obfuscate-key /var/sandbox/key pw-canary-1 &
wait

for state in "$plain" "$one" "$again" "$own"; do
  check "$(basename "$state"): exit 0 ($(cat "$state/status" 2>/dev/null))" [ "$(cat "$state/status" 2>/dev/null)" = 0 ]
done
plain_dir=$(unpack "$plain")
check "the plain bundle holds the canaries (the seeding works)" \
  grep -rqiF -e lichost -e 10.20.30.42 -e 52:54:00:c4:a5:01 -e 10-20-30-99 -e acmecanary "$plain_dir"
# The socket table spells the address as the kernel's table decodes, and
# writes its five-digit port right after it.
check "the plain socket table holds the IPv6 canary with its port" \
  grep -qF $'tcp6\t2001:0db8:77::41:27001\t' "$plain_dir/network.txt"
for canary in jcanary ops-canary%40bank-canary 525400C4A501 2001:0db8:77::41:8443 host%3Dlichost \
  lichost-br 'postgres: jcanary' 'Status: "serving lichost' 'Host: lichost\.corp-canary\.example \[' \
  lichost.corp-canary.example-agent.pid lichost.corp-canary.example-2026 'jcanary +1001 '; do
  check "the plain bundle holds $canary (the canaries are planted)" grep -rqE -- "$canary" "$plain_dir"
done

# No canary in any member's content or name, in any obfuscated bundle.
patterns=()
for canary in "${CANARIES[@]}"; do patterns+=(-e "$canary"); done
for state in "$one" "$again" "$own"; do
  name=$(basename "$state")
  dir=$(unpack "$state")
  leaks=$(grep -rliF "${patterns[@]}" "$dir" | sed "s|$dir/||")
  check "$name: no canary in the bundle's files (found in: ${leaks//$'\n'/ })" [ -z "$leaks" ]
  leaked_names=$(tar -tzf "$state/bundle.tgz" | grep -iF "${patterns[@]}")
  check "$name: no canary in a member's name ($leaked_names)" [ -z "$leaked_names" ]
  leaked_lines=$(cat "$state/stdout" "$state/stderr" 2>/dev/null | grep -iF "${patterns[@]}")
  check "$name: no canary on a terminal line ($leaked_lines)" [ -z "$leaked_lines" ]
  check "$name: the manifest says obfuscated" /usr/bin/python3 -c '
import json, sys
sys.exit(json.load(open(sys.argv[1]))["options"]["obfuscated"] is not True)' "$dir/manifest.json"
  check "$name: the map stays on the host (0600), not in the bundle" \
    bash -c "[ \"\$(cat '$state/map-mode')\" = 600 ] && ! tar -tzf '$state/bundle.tgz' | grep -q obfuscation"
  check "$name: license.json keeps each licence's original size, SHA-256 and terms" \
    /usr/bin/python3 -c '
import hashlib, json, os, sys
obfuscated, plain = (json.load(open(p))["licences"] for p in sys.argv[1:3])
original = sys.argv[3]
data = open(original, "rb").read()
canary = [l for l in obfuscated if l["sha256"] == hashlib.sha256(data).hexdigest()]
ok = (len(canary) == 1 and canary[0]["size"] == len(data)
      and canary[0]["terms"] == [{"line": 1, "expiry": "31-dec-2027", "seats": "25"}]
      and os.path.isfile(os.path.join(os.path.dirname(sys.argv[1]), "license", canary[0]["name"])))
# The same originals as the plain bundle records, under their own names.
key = lambda l: (l["size"], l["sha256"], json.dumps(l["terms"]))
sys.exit(not (ok and sorted(map(key, obfuscated)) == sorted(map(key, plain))))' \
    "$dir/license.json" "$plain_dir/license.json" "$host/etc/quorbelin/$canary_licence"
  check "$name: the maker's service is kept" grep -q "203.0.113.80" "$dir/network.txt"
done
check "own key: made on first use, mode 0600" [ "$(cat "$own/key-mode")" = 600 ]

# Copied files keep their place under pseudonymised names: the plain run has
# the host's names in them, the obfuscated one tokens of the same shape.
plain_logs=$(tar -tzf "$plain/bundle.tgz" | grep -cE '/(lichost-10\.20\.30\.41|lichost\.corp-canary\.example)\.log$')
check "plain run: the logs named after the host are copied ($plain_logs)" [ "$plain_logs" = 2 ]
one_logs=$(tar -tzf "$one/bundle.tgz" |
  grep -cE '/h-[0-9a-f]{6,}(-10\.[0-9]{2}\.[0-9]{2}\.[0-9]{2}|\.d-[0-9a-f]{6,}\.example)\.log$')
check "obfuscated run: those logs are copied under pseudonymised names ($one_logs)" [ "$one_logs" = 2 ]
key_hex=$(od -An -tx1 "$one/key" | tr -d ' \n')
check "the key is nowhere in the bundle" bash -c "! tar -xzOf '$one/bundle.tgz' | od -An -tx1 | tr -d ' \n' | grep -q '$key_hex'"

# One key, one set of tokens; another key, none in common. An IPv4
# address's pseudonym keeps its subnet, so two keys may well pick the same
# of its few host numbers: those are left out.
tokens() { cut -f1 "$1/map" | grep -vE '^[0-9.]+$' | sort; }
check "one key gives the same tokens in two runs" cmp -s <(sort "$one/map") <(sort "$again/map")
common=$(comm -12 <(tokens "$one") <(tokens "$own") | tr '\n' ' ')
check "another key gives no token in common ($common)" [ -z "$common" ]
check "the map holds the canaries' originals" grep -qF -e $'\tlichost' "$one/map"
check "a token of the host's map stays its original's in a new run" \
  grep -rqiF w-0badc0de "$(unpack "$own")"
check "the map's own pair is not written to it again" \
  [ "$(grep -cxF $'W-0BADC0DE\tACMECANARY' "$own/map")" = 1 ]
for state in "$one" "$again" "$own"; do
  twice=$(sort "$state/map" | uniq -d | cut -f1 | tr '\n' ' ')
  check "$(basename "$state"): no pair is written twice to the map ($twice)" [ -z "$twice" ]
done
appended=$(tail -n +"$(($(wc -l < "$one/map") + 1))" "$rerun/map" | cut -f2 | tr '\n' ' ')
check "a second run on the unchanged host appends nothing to its map (appended: $appended)" \
  cmp -s "$one/map" "$rerun/map"

# Columns of addresses keep their width: every line of network.txt without a
# host name has the length of its revealed line (a name's pseudonym may be
# longer than a short name), and the revealed report is the plain run's.
one_dir=$(unpack "$one")
widths=$(paste -d '\n' "$one_dir/network.txt" "$one/revealed-network.txt" |
  awk 'NR % 2 { hidden = length($0); next } !/lichost|canary/ && hidden != length($0) { print NR / 2 }')
check "network.txt: every line without a name keeps its length (not: ${widths//$'\n'/ })" [ -z "$widths" ]
check "network.txt was obfuscated at all" bash -c "! cmp -s '$one_dir/network.txt' '$one/revealed-network.txt'"
# What always moves between two runs: the time, the interface's counters,
# the socket holder's process number, and the order of two listeners (the
# kernel lists them by a hash that differs between network namespaces).
steady() { normalize "$1" | sed -E 's/(tx|rx)_(packets|bytes) *= *[0-9]+/\1_\2/g; s#[0-9]+/python3#N/python3#' | sort; }
if diff <(steady "$plain_dir/network.txt") <(steady "$one/revealed-network.txt") > "$E2E_WORK/reveal.diff"; then
  pass
else
  fail "--reveal gives back the plain network.txt"
  head -30 "$E2E_WORK/reveal.diff" >&2
fi

# The inspector finds the same on the obfuscated bundle: check ids,
# severities, reports and lines; and says it is obfuscated.
source "$E2E_REPO/tests/inspect/schema.sh"
for state in "$plain" "$one"; do "$INSPECT" --json "$state/bundle.tgz" > "$state/bundle.tgz.json"; done
check_schema "$plain/bundle.tgz.json" "$one/bundle.tgz.json"
findings() {
  /usr/bin/python3 -c '
import json, sys
for h in json.load(sys.stdin)["hosts"]:
    for f in h["findings"]:
        print(f["id"], f["severity"], f.get("report"), f.get("line"))' < "$1.json" | sort
}
if diff <(findings "$plain/bundle.tgz") <(findings "$one/bundle.tgz") > "$E2E_WORK/findings.diff"; then
  pass
else
  fail "the inspector finds the same on the obfuscated bundle"
  cat "$E2E_WORK/findings.diff" >&2
fi

check "the inspector says the bundle is obfuscated" /usr/bin/python3 -c '
import json, sys
sys.exit(json.load(open(sys.argv[1]))["hosts"][0].get("obfuscated") is not True)' "$one/bundle.tgz.json"

# Two obfuscated bundles of the unchanged host made with one key compare
# like two plain ones: no differences.
"$INSPECT" diff "$one/bundle.tgz" "$again/bundle.tgz" > "$E2E_WORK/diff.out" 2>&1
diff_status=$?
check "diff of two bundles made with one key: no differences ($(head -c 300 "$E2E_WORK/diff.out"))" \
  [ "$diff_status" = 0 ]

# Options that cannot work are refused before anything is gathered.
bad=$(new_state bad-key)
head -c 32 /dev/urandom > "$bad/key"
chmod 644 "$bad/key"
sandbox "$bad" -- "$QUICK" --obfuscate --obfuscate-key /var/sandbox/key pw-canary-1
check "a key others may read: exit 1, nothing gathered" \
  bash -c "[ \"\$(cat '$bad/exit-status')\" = 1 ] && grep -q 'no obfuscation key' '$bad/stdout' && [ ! -e '$bad/bundle.tgz' ]"

# A run killed midway leaves a map that holds every pseudonym its leftover
# reports use: pairs are saved as they are made.
killed=$(new_state killed)
cp "$one/key" "$killed/key"
cat > "$E2E_WORK/kill" <<'EOF'
#!/bin/bash
"$@" > /dev/null &
pid=$!
for _ in $(seq 400); do
  grep -qs 'Kernel IP routing table' /tmp/QuorbelinDiagnostic/network.txt && break
  sleep 0.05
done
kill -KILL "$pid"; wait "$pid"
cp /var/lib/grindleprobe/obfuscation.map /var/sandbox/map 2>/dev/null
cp -r /tmp/QuorbelinDiagnostic /var/sandbox/leftover
EOF
chmod +x "$E2E_WORK/kill"
sandbox "$killed" --host "$host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" "$E2E_WORK/kill" \
  "$QUICK" --obfuscate --obfuscate-key /var/sandbox/key pw-canary-1
used=$(grep -rhoE '\b[hdw]-[0-9a-f]{6,}\b' "$killed/leftover" 2>/dev/null | sort -u)
missing=$(comm -23 <(echo "$used") <(cut -f1 "$killed/map" 2>/dev/null | sort -u) | tr '\n' ' ')
check "killed run: its leftover reports use pseudonyms ($(echo "$used" | wc -w))" [ -n "$used" ]
check "killed run: the map holds every pseudonym of its leftovers (missing: $missing)" [ -z "$missing" ]

# A map that cannot be kept: the run ends with exit 6, says so, and does not
# claim the way back stays on the host.
lost=$(new_state lost)
cp "$one/key" "$lost/key"
cat > "$E2E_WORK/no-map" <<'EOF'
#!/bin/bash
rm -rf /var/lib/grindleprobe && mkdir -p /var/lib && touch /var/lib/grindleprobe
exec "$@"
EOF
chmod +x "$E2E_WORK/no-map"
sandbox "$lost" --host "$host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" "$E2E_WORK/no-map" \
  "$QUICK" --obfuscate --obfuscate-key /var/sandbox/key pw-canary-1
check "unusable map folder: exit 6 ($(cat "$lost/exit-status"))" [ "$(cat "$lost/exit-status")" = 6 ]
check "unusable map folder: the terminal says the map could not be saved" \
  grep -q 'obfuscation map could not be saved' "$lost/stdout"
check "unusable map folder: no 'way back stays on this host'" \
  bash -c "! grep -q 'way back stays' '$lost/stdout'"
check "unusable map folder: the bundle is made" [ -s "$lost/bundle.tgz" ]

# The map's file system fills after the run began: the run still ends with
# exit 6 and says so, on the terminal and in the manifest.
filled=$(new_state filled)
cp "$one/key" "$filled/key"
cat > "$E2E_WORK/small-map" <<'EOF'
#!/bin/bash
mkdir -p -m 700 /var/lib/grindleprobe
mount -t tmpfs -o size=32k,mode=700 tmpfs /var/lib/grindleprobe
# Room for the map's first page only.
head -c 28672 /dev/zero > /var/lib/grindleprobe/filler
exec "$@"
EOF
chmod +x "$E2E_WORK/small-map"
sandbox "$filled" --host "$host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" "$E2E_WORK/small-map" \
  "$QUICK" --obfuscate --obfuscate-key /var/sandbox/key pw-canary-1
check "map's file system full: exit 6 ($(cat "$filled/exit-status"))" [ "$(cat "$filled/exit-status")" = 6 ]
check "map's file system full: the terminal says the map could not be saved" \
  grep -q 'obfuscation map could not be saved (No space left on device)' "$filled/stdout"
filled_dir=$(unpack "$filled")
check "map's file system full: the manifest says why" /usr/bin/python3 -c '
import json, sys
sys.exit(json.load(open(sys.argv[1])).get("obfuscationMapLost") != "No space left on device")' \
  "$filled_dir/manifest.json"

# The collector's own words never change: a host called "license" (its node
# name and a name of /etc/hosts) and the password "daemon", which also
# stands in a copied log. The obfuscated bundle's member names and headings
# are the plain run's, the inspector finds the same in both; the unit keeps
# its name; the log's "daemon" is masked, and the run says how many places
# were.
words_host=$E2E_WORK/words-host
cp -a "$host" "$words_host"
rm "$words_host/etc/quorbelin/$canary_licence"  # its name is the host's: replaced
# Only the collector's own member names here (copies named after the host
# are compared above).
rm "$words_host"/etc/quorbelin/logs/lichost*.log
echo license > "$words_host/etc/hostname"
echo "10.20.30.50	license.corp-canary.example license" >> "$words_host/etc/hosts"
echo "2026-12-07 09:00:07 INFO the daemon answered license checks" \
  >> "$words_host/etc/quorbelin/logs/server.log"
words_plain=$(new_state words-plain) words_obf=$(new_state words-obf)
cp "$one/key" "$words_obf/key"
sandbox "$words_plain" --host "$words_host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" \
  "$QUICK" daemon &
sandbox "$words_obf" --host "$words_host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" \
  "$QUICK" --obfuscate --obfuscate-key /var/sandbox/key daemon &
wait
members() { tar -tzf "$1/bundle.tgz" | sort; }
if diff <(members "$words_plain") <(members "$words_obf") > "$E2E_WORK/members.diff"; then
  pass
else
  fail "license alias, password daemon: the member names are the plain run's"
  cat "$E2E_WORK/members.diff" >&2
fi
wp_dir=$(unpack "$words_plain") wo_dir=$(unpack "$words_obf")
headings() { grep -hE '^(Attempting to|# systemctl|File Info)' "$1/daemonControl.txt" "$1/daemon.txt"; }
if diff <(headings "$wp_dir") <(headings "$wo_dir") > "$E2E_WORK/headings.diff"; then
  pass
else
  fail "license alias, password daemon: the headings are the plain run's"
  cat "$E2E_WORK/headings.diff" >&2
fi
check "host license: its name is not in the bundle, nor on the terminal" \
  bash -c "! grep -rqiF 'license.corp-canary' '$wo_dir' '$words_obf/stdout' '$words_obf/stderr'"
# The node's name heads the network report: there it is the host's name,
# though it reads as a word.
check "host license: the network report's host line names it in the plain bundle" \
  grep -q '^Linux license ' "$wp_dir/network.txt"
check "host license: and its pseudonym in the obfuscated one" \
  grep -qE '^Linux h-[0-9a-f]{6,} ' "$wo_dir/network.txt"
for state in "$words_plain" "$words_obf"; do "$INSPECT" --json "$state/bundle.tgz" > "$state/bundle.tgz.json"; done
if diff <(findings "$words_plain/bundle.tgz") <(findings "$words_obf/bundle.tgz") > "$E2E_WORK/words-findings.diff"; then
  pass
else
  fail "host license, password daemon: the inspector finds the same in both bundles"
  cat "$E2E_WORK/words-findings.diff" >&2
fi
check "password daemon: the unit keeps its name" \
  bash -c "! grep -rq 'quor\*\*\*\*\*\*\*\*' '$wo_dir' '$wp_dir'"
check "password daemon: the licence copy is in license/" [ -s "$wo_dir/license/server.lic" ]
check "password daemon: masked in the copied log" grep -rq 'the \*\*\*\*\*\*\*\* answered' "$wp_dir"
check "password daemon: the run says how many places were masked" \
  bash -c "grep -q 'places of it were masked' '$words_plain/stdout' &&
           grep -q 'places of it were masked' '$wp_dir/collector.txt'"

# A password shorter than six bytes is masked only in the control tool's
# answers: as ordinary text ("seat") in a copied log it stays, where masking
# it would blank out every such word.
short=$(new_state short)
touch "$short/quorControl.echo"  # the control tool echoes the password
sandbox "$short" --host "$host" --expose "$E2E_WORK" -- "$E2E_WORK/prepare" "$QUICK" seat
short_dir=$(unpack "$short")
check "short password: run completes ($(cat "$short/exit-status"))" [ "$(cat "$short/exit-status")" = 0 ]
check "short password: masked in the control tool's answers" \
  bash -c "grep -rq 'with password \*\*\*\*\*\*\*\*' '$short_dir' && ! grep -rq 'with password seat' '$short_dir'"
check "short password: kept as a word in the copied log" \
  grep -rq 'seat pool full' "$short_dir"
check "short password: on no terminal line" bash -c "! grep -qw seat '$short/stdout' '$short/stderr'"

echo "$E2E_PASSED passed, $E2E_FAILED failed"
[[ $E2E_FAILED == 0 ]]
