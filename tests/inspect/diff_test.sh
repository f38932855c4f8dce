#!/usr/bin/env bash
# grindle-inspect diff on bundles the collector made on the sandboxed sample
# host: two runs of the unchanged host, the second moved on as minutes
# would move it (timestamps, process ids, counters, the daemon's clock and
# seat count, a little free space), give no differences; the same host with
# 25 changes seeded across the fact groups gives exactly those 25 (and the
# finding that the seeded default route ends), each with the report line
# that shows it on each side that has it; bundles of two
# hosts are refused unless --force.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/fixtures/bundles.sh"

b=$E2E_WORK/bundles
mkdir -p "$b"
collect_variant healthy pw-1234
check "first collector run" cp "$E2E_WORK/healthy/bundle.tgz" "$b/before.tgz"
rm -rf "$E2E_WORK/healthy"
collect_variant healthy pw-1234
check "second collector run" cp "$E2E_WORK/healthy/bundle.tgz" "$b/later.tgz"

# ---- What always moves between two runs ------------------------------------
# Every timestamp header seven minutes on, other process ids, grown
# counters, the daemon's clock and seat count, 2% less free space.
moved_on() {
  local f
  for f in *.txt *.log; do
    LC_ALL=C awk '/^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]{8} [0-9]{4}$/ {
        cmd = "date -u -d \"" $0 " UTC 7 minutes\" \"+%a %b %e %H:%M:%S %Y\""; cmd | getline $0; close(cmd)
      } { print }' "$f" > "$f.new" && mv "$f.new" "$f"
  done
  sed -i -E 's/(PID: )([0-9]+)/\1\21/' proclist.txt
  sed -i -E 's/^(Halvermoorixd\.pid: )([0-9]+)$/\1\21/' pidlist.txt
  sed -i -E 's#(\t)([0-9]+)/(Halvermoorixd|websvc)$#\1\21/\3#; s/= +0;/=     987654;/g; s/= +0$/=      12345/' network.txt
  sed -i -E 's/^(Daemon time: .*)[0-9]$/\19/; s/^Seats in use: 3 of 25$/Seats in use: 17 of 25/; s/^Daemon PID: .*/Daemon PID: 5151/' \
    daemonControl.txt
  sed -i -E 's/^ Main PID: [0-9]+/ Main PID: 5151/' systemctl.log daemonControl.txt
  LC_ALL=C awk -F'\t' '/^\/[a-z]+:\t[0-9]+ bytes$/ { split($2, n, " "); $0 = sprintf("%s\t%.0f bytes", $1, n[1] * 0.98) } { print }' \
    diskspace.txt > d.new && mv d.new diskspace.txt
}
check "moved-on bundle" rewrite_bundle "$b/later.tgz" "$b/moved.tgz" moved_on

# ---- 25 changes -------------------------------------------------------------
seeded() {
  moved_on
  # daemon: four answers
  sed -i 's/^Halvermoorixd version 7.2.1 (build 5521)$/Halvermoorixd version 7.3.0 (build 5600)/
          s/^License status: valid until 2027-12-31$/License status: valid until 2028-12-31/
          s#^License source: /etc/quorbelin/server.lic$#License source: /etc/quorbelin/lic.lic#
          s/^ComputerID: 5F3A-99B1-0C7E$/ComputerID: 5F3A-99B1-0C7F/' daemonControl.txt
  # unit: the state the stop left
  sed -i 's/^   Active: inactive (dead)$/   Active: failed (Result: timeout)/' daemonControl.txt
  # listening sockets: one new, one with another owner, one gone
  sed -i -E 's#^(tcp\t203.0.113.80:443\t0.0.0.0:\*\t\tLISTEN\t\t[0-9]+)/websvc$#\1/httpd#
             /^tcp\t203.0.113.80:80\t\t0.0.0.0:\*\t\tLISTEN/d
             s#^(Proto\t.*)$#\1\ntcp\t0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\t77/sshd#' network.txt
  # interfaces: an address added, the hardware address changed, a new interface
  sed -i -E 's/^(\t\tip4: \[127.0.0.1\])$/\1\n\t\tip4: [198.51.100.7]/
             s/^\t\tmac: \[00:00:00:00:00:00\]$/\t\tmac: [02:00:00:00:00:01]/
             s/^(lo:\t.*)$/dummy0:\t\ttx_packets =          0; rx_packets =          0\n\1/' network.txt
  # routes: a default route
  sed -i -E 's/^(Destination\t.*)$/\1\n0.0.0.0\t\t10.0.0.1\t0.0.0.0\t\tlo/' network.txt
  # connection tests: one now fails (and its finding is new)
  sed -i -E 's/^(connection to port 443 of +quorbelin.com) success$/\1 failure/' network.txt
  # PID files: one gone
  sed -i '/rpcbind.xpid$/d' pidlist.txt
  # disk: /var lost half its free space (the 2% elsewhere is no change)
  LC_ALL=C awk -F'\t' '/^\/var:\t/ { split($2, n, " "); $0 = sprintf("%s\t%.0f bytes", $1, n[1] / 2) } { print }' \
    diskspace.txt > d.new && mv d.new diskspace.txt
  # files under /etc/quorbelin: a size, a mode, one added, one gone
  sed -i -E 's/^(-rw-r--r--  root root +)15(  .*  readme.txt)$/\1 915\2/
             s/^-rw-r--r--(  root root +29  .*  list.bak)$/-rw-rw-rw-\1/
             /  ghost.txt$/d
             s/^(-rw-r--r--  root root +17  .*  )hosts.list$/&\n\1notes.txt/' daemon.txt
  # configuration: the daemon's port (and its finding), an ifcfg line, a
  # persistent-net rule, a licence line
  sed -i 's/^port=27000$/port=27010/' Halvermoorixd.conf
  sed -i 's/^IPADDR=10.0.0.5$/IPADDR=10.0.0.6/; s/board", NAME="eth1"$/board", NAME="lan1"/' network.txt
  sed -i 's/ 31-dec-2027 25 SIGN=0A1B2C3D$/ 31-dec-2028 25 SIGN=9F8E7D6C/' license/server.lic
}
check "bundle with seeded changes" rewrite_bundle "$b/later.tgz" "$b/changed.tgz" seeded

# diffs OLD NEW: one line per difference, "group|change|fact|old|new",
# where old and new are "report:line:text" of the evidence, or "-".
diffs() {
  "$INSPECT" diff --json "$1" "$2" > "$E2E_WORK/diff.json"
  echo $? > "$E2E_WORK/diff.status"
  # In a command substitution a check's count is lost: the schema's
  # verdict goes to a file the main shell reads (read at the end).
  /usr/bin/python3 "$E2E_REPO/tests/inspect/validate_json.py" "$SCHEMA" "$E2E_WORK/diff.json" \
    >> "$E2E_WORK/diff.schema" 2>&1 || echo "FAIL $1 $2" >> "$E2E_WORK/diff.schema"
  /usr/bin/python3 -c '
import json, sys
def side(e):
    return "-" if e is None else "%s:%d:%s" % (e["report"], e["line"], e["text"])
for d in json.load(open(sys.argv[1]))["differences"]:
    print("|".join([d["group"], d["change"], d["fact"], side(d["oldEvidence"]), side(d["newEvidence"])]))
' "$E2E_WORK/diff.json"
}

for pair in "before later" "before moved" "later moved"; do
  set -- $pair
  out=$(diffs "$b/$1.tgz" "$b/$2.tgz")
  check "$1 -> $2: no differences (got: $out)" test -z "$out"
  check "$1 -> $2: exit status 0" test "$(cat "$E2E_WORK/diff.status")" = 0
done
"$INSPECT" diff "$b/before.tgz" "$b/moved.tgz" > "$E2E_WORK/same.txt"
check "the terminal says there are no differences" grep -q ': no differences$' "$E2E_WORK/same.txt"

diffs "$b/before.tgz" "$b/changed.tgz" > "$E2E_WORK/changes"
check "differences give exit status 1" test "$(cat "$E2E_WORK/diff.status")" = 1
check "exactly 26 differences" test "$(wc -l < "$E2E_WORK/changes")" = 26

# expect GROUP CHANGE FACT OLD NEW: a difference of that group and change
# whose fact is FACT, and whose evidence on each side matches the extended
# regular expression OLD or NEW ("-": no evidence on that side). The
# evidence is "report:line:text" with a line number of 1 or more.
expect() {
  local group=$1 change=$2 fact=$3 old=$4 new=$5
  if awk -F'|' -v g="$group" -v c="$change" -v f="$fact" -v o="$old" -v n="$new" '
       function ok(actual, want) {
         if (want == "-") return actual == "-"
         return actual ~ /^[^:]+:[1-9][0-9]*:/ && actual ~ want
       }
       $1 == g && $2 == c && $3 == f && ok($4, o) && ok($5, n) { found = 1 }
       END { exit !found }' "$E2E_WORK/changes"; then
    pass
  else
    fail "no difference $group|$change|$fact with evidence $old / $new"
  fi
}
T=$'\t'
#      group              change   fact                                  old evidence                                new evidence
expect daemon             changed  version                               'daemonControl.txt:.*:Halvermoorixd version 7.2.1 \(build 5521\)$' 'daemonControl.txt:.*:Halvermoorixd version 7.3.0'
expect daemon             changed  'licence status'                      ':License status: valid until 2027-12-31$'  ':License status: valid until 2028-12-31$'
expect daemon             changed  'licence source'                      'server.lic$'                               'lic.lic$'
expect daemon             changed  'computer id'                         '0C7E$'                                     '0C7F$'
expect unit               changed  'quordaemon before the restart'       'daemonControl.txt:.*Active: inactive \(dead\)$' 'Active: failed \(Result: timeout\)$'
expect 'listening sockets' added   'tcp 0.0.0.0:22'                      -                                           "network.txt:.*:tcp${T}0.0.0.0:22${T}.*/sshd$"
expect 'listening sockets' changed 'tcp 203.0.113.80:443'                '/websvc$'                                  '/httpd$'
expect 'listening sockets' removed 'tcp 203.0.113.80:80'                 "network.txt:.*:tcp${T}203.0.113.80:80${T}"  -
expect interfaces         added    'lo address 198.51.100.7'             -                                           'ip4: \[198.51.100.7\]$'
expect interfaces         changed  'lo hardware address'                 'mac: \[00:00:00:00:00:00\]$'               'mac: \[02:00:00:00:00:01\]$'
expect interfaces         added    dummy0                                -                                           "network.txt:.*:dummy0:${T}"
expect routes             added    0.0.0.0/0.0.0.0                       -                                           "network.txt:.*:0.0.0.0${T}${T}10.0.0.1"
# The sample host had no default route (noted only: its tests got through).
expect findings           removed  'no-default-route: The host has no default route: the routes table has 0 routes, none to 0.0.0.0/0; the connection tests got through all the same' 'network.txt:.*:Kernel IP routing table$' -
expect 'connection tests' changed  'port 443 of quorbelin.com'           'quorbelin.com success$'                    'quorbelin.com failure$'
expect 'PID files'        removed  /var/run/rpcbind.xpid                 'pidlist.txt:.*rpcbind.xpid$'               -
expect disk               changed  /var                                  "diskspace.txt:.*:/var:${T}"                "diskspace.txt:.*:/var:${T}"
expect 'files under /etc/quorbelin' changed /etc/quorbelin/readme.txt    ' 15  .*readme.txt$'                        ' 915  .*readme.txt$'
expect 'files under /etc/quorbelin' changed /etc/quorbelin/list.bak      '^daemon.txt:.*:-rw-r--r-- '                ':-rw-rw-rw- '
expect 'files under /etc/quorbelin' added   /etc/quorbelin/notes.txt     -                                           'notes.txt$'
expect 'files under /etc/quorbelin' removed /etc/quorbelin/ghost.txt     'ghost.txt$'                                -
expect configuration      changed  'Halvermoorixd.conf: port'            '^Halvermoorixd.conf:1:port=27000$'         '^Halvermoorixd.conf:1:port=27010$'
expect configuration      changed  '/etc/sysconfig/network-scripts/ifcfg-eth0: IPADDR' 'network.txt:.*:IPADDR=10.0.0.5$' 'network.txt:.*:IPADDR=10.0.0.6$'
expect configuration      changed  /etc/udev/rules.d/70-persistent-net.rules 'NAME="eth1"$'          'network.txt:.*:SUBSYSTEM=="net".*NAME="lan1"$'
expect configuration      changed  license/server.lic                    '^license/server.lic:1:.*31-dec-2027'       '^license/server.lic:1:.*31-dec-2028'
# The numeric endpoint still answers: a name problem, not a blocked connection.
expect findings           added    "name-resolution-failed: Quorbelin's web service answers by address but not by name: quorbelin.com port 443" - 'quorbelin.com failure$'
expect findings           added    'daemon-unexpected-port: The daemon listens, but not on its port: listening on port 27000' - "network.txt:.*:tcp${T}0.0.0.0:27000${T}.*/Halvermoorixd$"
check "every group has a difference" \
  test "$(cut -d'|' -f1 "$E2E_WORK/changes" | sort -u | wc -l)" = 11

# The terminal and the page show the same differences.
"$INSPECT" diff "$b/before.tgz" "$b/changed.tgz" > "$E2E_WORK/changes.txt"
check "the terminal counts 26 differences" grep -q ': 26 differences$' "$E2E_WORK/changes.txt"
check "the terminal shows both evidence lines" \
  grep -qE '^ +- daemonControl.txt:[0-9]+  Halvermoorixd version 7.2.1' "$E2E_WORK/changes.txt"
check "the terminal shows the new evidence line" grep -qE '^ +\+ Halvermoorixd.conf:1  port=27010$' "$E2E_WORK/changes.txt"
"$INSPECT" diff --html "$E2E_WORK/changes.html" "$b/before.tgz" "$b/changed.tgz" > /dev/null
check "the page is written" grep -q 'port=27010' "$E2E_WORK/changes.html"
check "the page lists 26 differences" test "$(grep -c '^<tr><td class="change">' "$E2E_WORK/changes.html")" = 26
"$INSPECT" diff --html "$b/before.tgz" "$b/later.tgz" "$b/changed.tgz" > /dev/null 2> "$E2E_WORK/refused.err"
check "--html refuses to write over a bundle" test $? = 2 -a -s "$b/before.tgz"

# ---- Two hosts ----------------------------------------------------------------
check "bundle of another host" rewrite_bundle "$b/later.tgz" "$b/other.tgz" set_node_name licsrv-other
"$INSPECT" diff "$b/before.tgz" "$b/other.tgz" > "$E2E_WORK/two.out" 2> "$E2E_WORK/two.err"
check "two hosts: exit status 2" test $? = 2
check "two hosts: one clear line" test "$(wc -l < "$E2E_WORK/two.err")" = 1
check "two hosts: the line names both" grep -q 'refusing to compare bundles of two hosts (.* and licsrv-other)' "$E2E_WORK/two.err"
check "two hosts: nothing on standard output" test ! -s "$E2E_WORK/two.out"
"$INSPECT" diff --force "$b/before.tgz" "$b/other.tgz" > /dev/null 2>&1
check "two hosts with --force: compared" test $? -le 1

# ---- Trouble --------------------------------------------------------------------
"$INSPECT" diff "$b/before.tgz" > /dev/null 2>&1
check "one bundle: usage error" test $? = 2
echo "not a bundle" > "$b/bad.tgz"
"$INSPECT" diff "$b/before.tgz" "$b/bad.tgz" > /dev/null 2> "$E2E_WORK/bad.err"
check "an unreadable bundle: exit status 2" test $? = 2
check "an unreadable bundle is named, with its side" grep -q 'the new bundle .*bad.tgz: unreadable' "$E2E_WORK/bad.err"
"$INSPECT" diff "$b/bad.tgz" "$b/before.tgz" > /dev/null 2> "$E2E_WORK/bad.err"
check "an unreadable old bundle is named as the old one" grep -q 'the old bundle .*bad.tgz: unreadable' "$E2E_WORK/bad.err"

# What diffs found of each --json output against the schema.
check "every diff --json output matches the shipped schema" \
  bash -c 'test -e "$1" && ! grep -q FAIL "$1"' _ "$E2E_WORK/diff.schema"

finish
