#!/usr/bin/env bash
# Every check of grindle-inspect on a bundle made to trigger it: the
# collector runs on the sandboxed sample host changed by
# fixtures/variant.sh (a stopped unit, a failing control tool, no licence
# files, ...), or a healthy bundle is rewritten where a sandbox cannot make
# the fault (a full disk, interface errors, a missing report, time-out and
# cap lines). A healthy host triggers nothing critical.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/fixtures/bundles.sh"

bundles=$E2E_WORK/bundles
mkdir -p "$bundles"

# ---- Collector runs, in parallel (most of their time is the restart's pauses)
variants=(healthy:pw-1234 sample:pw-1234 stopped: no-restart:pw-1234 control-fails:pw-1234
          name-fails: no-licences: stale-pid:pw-1234 rhel9:pw-1234 debian:pw-1234 wrong-password:pw-1234
          expired:pw-1234 exited:pw-1234 no-config:pw-1234 other-port:pw-1234 second:pw-1234
          date-clock:pw-1234 words:pw-1234 link-licence:pw-1234 not-yet-valid:pw-1234 wrong-host:pw-1234
          seats-full:pw-1234 loopback:pw-1234 restart-loop:pw-1234 error-burst:pw-1234 busy-journal:pw-1234
          no-inodes:pw-1234 no-root: invalid-licence:pw-1234 clock-not-valid:pw-1234 oom-killed:pw-1234
          no-route:pw-1234 unreachable:pw-1234 ro-var:pw-1234 if-down:pw-1234 fd-limit:pw-1234 routed:pw-1234)
pids=()
for v in "${variants[@]}"; do
  name=${v%%:*} password=${v#*:}
  collect_variant "$name" ${password:+"$password"} &
  pids+=($!)
done
for i in "${!variants[@]}"; do
  name=${variants[$i]%%:*}
  wait "${pids[$i]}"
  check "collector run for $name (status $?)" test -s "$E2E_WORK/$name/bundle.tgz"
  cp "$E2E_WORK/$name/bundle.tgz" "$bundles/$name.tgz" 2> /dev/null
done

# ---- Rewritten from the healthy bundle --------------------------------------
healthy=$bundles/healthy.tgz
disk() { replace_line diskspace.txt '^/var:' $'/var:\t524288000 bytes'; }
# The collector's facts.json with 500 TX drops on lo (as the kernel counts them).
iface() {
  /usr/bin/python3 -c '
import json
facts = json.load(open("facts.json"))
facts["interfaces"]["lo"]["tx_dropped"] = 500
facts["interfaces"]["lo"]["tx_packets"] = 10000
json.dump(facts, open("facts.json", "w"))'
}
missing() { rm network.txt; }
# A run with its names and addresses replaced, as its manifest says.
obfuscated() {
  /usr/bin/python3 -c '
import json
manifest = json.load(open("manifest.json"))
manifest["options"]["obfuscated"] = True
json.dump(manifest, open("manifest.json", "w"))'
}
# append REPORT LINE: LINE as a line of its own at the end of REPORT.
append() {
  [[ ! -s $1 || $(tail -c 1 "$1") == "" ]] || echo >> "$1"
  echo "$2" >> "$1"
}
timed_out() { append systemctl.log "timed out after 10 s: systemctl, continuing..."; }
capped() { append syslog.txt "capped: syslog.txt holds the first 1048576 bytes"; }
left_out() { append network.txt "2000 sockets left out"; }
# The daemon's time answer relative to the collector's headers: a slow
# stop (the header is written before it) with synced clocks, and a host in
# New York whose daemon answers in UTC (the headers are local time).
shift_time() {  # shift_time TEXT SECONDS [FORMAT]
  date -u -d "$1 UTC $2 seconds" "+${3:-%F %T}"
}
slow_stop() {
  local header
  header=$(head -1 daemonControl.txt)
  replace_line daemonControl.txt "^$header\$" "$(shift_time "$header" -100 '%a %b %e %H:%M:%S %Y')"
}
# (as an older collector wrote it: no facts.json, so the host's zone is unknown)
new_york() {
  local answer
  answer=$(grep -m1 '^Daemon time: ' daemonControl.txt | cut -c14-)
  replace_line daemonControl.txt '^Daemon time: ' "Daemon time: $(shift_time "$answer" 18000) UTC"
  sed -i 's/^-- Logs begin at \(.*\) UTC\. --$/-- Logs begin at \1 EST. --/' journalctl.log
  rm -f facts.json manifest.json
}
# The same host as today's collector records it: its zone and the moment the
# question was asked are in facts.json, and the daemon's UTC answer agrees.
new_york_facts() {
  local answer
  answer=$(grep -m1 '^Daemon time: ' daemonControl.txt | cut -c14-)
  answer=${answer% UTC}
  replace_line daemonControl.txt '^Daemon time: ' "Daemon time: $answer UTC"
  /usr/bin/python3 -c '
import calendar, json, sys, time
facts = json.load(open("facts.json"))
facts["utcOffsetSeconds"] = -18000
facts["timeZone"] = "EST"
facts["queries"]["time"]["askedAt"] = calendar.timegm(time.strptime(sys.argv[1], "%Y-%m-%d %H:%M:%S"))
json.dump(facts, open("facts.json", "w"))' "$answer"
}
for fault in slow_stop new_york new_york_facts; do
  check "rewritten bundle $fault" rewrite_bundle "$healthy" "$bundles/$fault.tgz" "$fault"
done
for fault in disk iface missing timed_out capped left_out obfuscated; do
  check "rewritten bundle $fault" rewrite_bundle "$healthy" "$bundles/$fault.tgz" "$fault"
done

# append_copy IN OUT REPORT FROM: OUT is IN with a second copy of REPORT,
# taken from bundle FROM, appended to its archive (as `tar -r` adds one).
append_copy() {
  local dir
  dir=$(mktemp -d "$E2E_WORK/append.XXXXXX")
  mkdir "$dir/from"
  gzip -dc "$1" > "$dir/bundle.tar" &&
    tar -C "$dir/from" -xzf "$4" "QuorbelinDiagnostic/$3" &&
    tar -C "$dir/from" -rf "$dir/bundle.tar" "QuorbelinDiagnostic/$3" &&
    gzip -c "$dir/bundle.tar" > "$2" &&
    rm -rf "$dir"
}
# The healthy host's daemonControl.txt held twice: the later copy is the
# expired host's (what tar -x leaves on disk), or the same one again.
check "bundle with a differing second copy" \
  append_copy "$healthy" "$bundles/duplicate.tgz" daemonControl.txt "$bundles/expired.tgz"
check "bundle with the same second copy" \
  append_copy "$healthy" "$bundles/duplicate_same.tgz" daemonControl.txt "$healthy"

findings "$bundles"/*.tgz > "$E2E_WORK/findings" 2> "$E2E_WORK/inspect.err"
check "grindle-inspect --json read every bundle" test -s "$E2E_WORK/findings"
sed -i "s|^$bundles/\([^ ]*\)\.tgz |\1 |" "$E2E_WORK/findings"

# expect BUNDLE ID SEVERITY REPORT LINE: the bundle has that finding; "*"
# matches anything, "+" any line number but 0.
expect() {
  local bundle=$1 id=$2 severity=$3 report=$4 line=$5
  if awk -v b="$bundle" -v i="$id" -v s="$severity" -v r="$report" -v l="$line" '
       $1 == b && $2 == i && (s == "*" || $3 == s) && (r == "*" || $4 == r) &&
       (l == "*" || (l == "+" && $5 > 0) || $5 == l) { found = 1 }
       END { exit !found }' "$E2E_WORK/findings"; then
    pass
  else
    fail "$bundle: no finding $id $severity $report:$line; it has:"
    grep "^$bundle " "$E2E_WORK/findings" >&2
  fi
}
# expect_none BUNDLE ID|SEVERITY: no finding of that id or severity (a
# check that was not evaluated is no finding).
expect_none() {
  if awk -v b="$1" -v x="$2" '$1 == b && $2 != "state" && $3 != "not-evaluated" && ($2 == x || $3 == x) { found = 1 }
       END { exit found }' "$E2E_WORK/findings"; then
    pass
  else
    fail "$1 should have no $2 finding:"
    grep "^$1 " "$E2E_WORK/findings" >&2
  fi
}

#      bundle          id                           severity  report             line
expect sample          daemon-not-listening         critical  network.txt        +
expect sample          no-default-route             warning   network.txt        +
expect sample          clock-skew                   warning   daemonControl.txt  +
expect sample          licence-files-missing        warning   daemon.txt         +
expect sample          licence-files-missing        info      daemon.txt         +
expect sample          collection-incomplete        warning   daemon.txt         +
expect stopped         daemon-not-running           critical  systemctl.log      +
expect stopped         licence-expired              not-evaluated - 0
expect no-restart      daemon-did-not-restart       critical  daemonControl.txt  +
expect control-fails   control-query-failed         '*'       daemonControl.txt  +
expect name-fails      name-resolution-failed       '*'       network.txt        +
expect no-licences     licence-files-missing        critical  daemon.txt         '*'
expect stale-pid       stale-pid-file               '*'       pidlist.txt        +
expect stale-pid       daemon-was-down-before-run   critical  proclist.txt       +
expect wrong-password  control-credentials-refused  warning   daemonControl.txt  +
expect wrong-password  licence-expired              not-evaluated daemonControl.txt 0
expect expired         licence-expired              critical  daemonControl.txt  +
expect exited          daemon-not-running           critical  systemctl.log      +
expect exited          daemon-did-not-restart       critical  daemonControl.txt  +
expect no-config       daemon-config-missing        warning   Halvermoorixd.noconf 0
expect other-port      daemon-unexpected-port       warning   network.txt        +
expect second          daemon-second-instance       warning   proclist.txt       +
expect date-clock      clock-skew                   warning   daemonControl.txt  +
expect new_york        clock-skew                   not-evaluated daemonControl.txt +
expect link-licence    licence-files-missing        info      daemon.txt         +
expect rhel9           collection-incomplete        info      network.txt        +
expect debian          collection-incomplete        info      webpage.txt        +
expect disk            disk-nearly-full             '*'       diskspace.txt      +
expect iface           interface-errors             '*'       facts.json         0
expect_none healthy    interface-errors
expect missing         collection-incomplete        warning   network.txt        0
expect timed_out       collection-incomplete        '*'       systemctl.log      +
expect capped          collection-incomplete        '*'       syslog.txt         +
expect left_out        collection-incomplete        '*'       network.txt        +
expect not-yet-valid   licence-not-yet-valid        critical  daemonControl.txt  +
expect wrong-host      licence-wrong-host           critical  daemonControl.txt  +
expect seats-full      licence-seats-exhausted      warning   daemonControl.txt  +
expect loopback        daemon-loopback-only         warning   network.txt        +
expect restart-loop    daemon-restart-loop          critical  journalctl.log     +
expect error-burst     log-error-burst              warning   journalctl.log     +
expect no-inodes       disk-inodes-exhausted        critical  facts.json         0
expect no-root         collected-without-root       info      manifest.json      0
expect duplicate       licence-expired              critical  daemonControl.txt  +
expect duplicate       bundle-duplicate-member      warning   daemonControl.txt  0
expect duplicate_same  bundle-duplicate-member      warning   daemonControl.txt  0
expect_none duplicate_same licence-expired
expect_none duplicate_same critical
expect invalid-licence licence-rejected             critical  daemonControl.txt  +
expect clock-not-valid licence-not-yet-valid        critical  daemonControl.txt  +
expect oom-killed      daemon-oom-killed            critical  journalctl.log     +
expect no-route        no-default-route             warning   network.txt        +
expect unreachable     connection-test-failed       warning   network.txt        +
expect ro-var          filesystem-read-only         critical  facts.json         0
expect if-down         interface-down               warning   network.txt        +
expect fd-limit        daemon-near-fd-limit         critical  facts.json         0

# The daemon's verdict is an answer, not a failed query; without a default
# route the connection tests' failures are told once, by no-default-route.
expect_none invalid-licence control-query-failed
expect_none no-route connection-test-failed
expect_none sample connection-test-failed

# Only the named endpoint fails: the numeric one answers, so it is a name
# problem and not a blocked connection.
expect_none name-fails connection-test-failed
# Healthy hosts, and the false alarms of old: the daemon runs and listens
# on its port, the web service answers, the clocks agree (a slow stop, a
# zone the answer names), a label or a host name holds a failure word, a
# licence is a link, a newer host has no ifcfg scripts or web server.
false_alarms="critical daemon-not-running daemon-did-not-restart control-query-failed control-credentials-refused
              daemon-not-listening daemon-unexpected-port daemon-second-instance daemon-was-down-before-run
              connection-test-failed name-resolution-failed disk-nearly-full stale-pid-file clock-skew
              licence-expired daemon-config-missing licence-not-yet-valid licence-wrong-host licence-seats-exhausted
              daemon-loopback-only daemon-restart-loop log-error-burst disk-inodes-exhausted bundle-duplicate-member
              licence-rejected daemon-oom-killed filesystem-read-only interface-down daemon-near-fd-limit"
for bundle in healthy rhel9 debian words slow_stop new_york new_york_facts link-licence busy-journal routed; do
  for unwanted in $false_alarms; do
    [[ $bundle == new_york && $unwanted == clock-skew ]] && continue
    expect_none "$bundle" "$unwanted"
  done
done
expect_none new_york warning
expect_none new_york_facts warning
# Without the password the configuration is not copied, and without root
# the socket owners are unknown: neither is a warning.
expect_none stopped daemon-unexpected-port
expect_none no-root warning
# The sample host's web service lies on the host itself: without a default
# route the tests get through, which is only noted; with one, nothing.
expect healthy         no-default-route             info      network.txt        +
expect_none routed     no-default-route
for bundle in healthy rhel9 debian words slow_stop link-licence busy-journal routed; do
  expect_none "$bundle" warning
  check "$bundle is ok" grep -qx "$bundle state ok" "$E2E_WORK/findings"
done
check "a host without the password is incomplete, never ok" grep -qx "stopped state critical" "$E2E_WORK/findings"
check "the wrong password leaves the host not ok" bash -c '! grep -qx "wrong-password state ok" "$1"' _ "$E2E_WORK/findings"

# An obfuscated bundle says so in the summary, the JSON and its fleet-page row.
"$INSPECT" "$bundles/obfuscated.tgz" "$healthy" > "$E2E_WORK/obfuscated.txt"
check "the summary marks the obfuscated bundle, and only it" \
  test "$(grep -c '; obfuscated)$' "$E2E_WORK/obfuscated.txt")" = 1 -a \
       "$(grep '; obfuscated)$' "$E2E_WORK/obfuscated.txt" | grep -c obfuscated.tgz)" = 1
"$INSPECT" --json "$bundles/obfuscated.tgz" "$healthy" > "$E2E_WORK/obfuscated.json"
check_schema "$E2E_WORK/obfuscated.json"
check "the JSON marks the obfuscated host, and only it" /usr/bin/python3 -c '
import json, sys
hosts = json.load(open(sys.argv[1]))["hosts"]
assert [h["obfuscated"] for h in hosts] == [True, False], hosts
assert hosts[0]["facts"]["manifest"]["options"]["obfuscated"] is True' "$E2E_WORK/obfuscated.json"
"$INSPECT" --html "$E2E_WORK/obfuscated.html" "$bundles/obfuscated.tgz" "$healthy" > /dev/null
check "the fleet page marks the obfuscated host's row, and only it" /usr/bin/python3 -c '
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
rows = re.findall(r"<tr data-i=.*?</tr>", page, re.S)
marked = [r for r in rows if "class=\"obfuscated\"" in r]
# The row links to its host section (the first bundle given, h0), which names the bundle.
assert len(rows) == 2 and len(marked) == 1 and "href=\"#h0\"" in marked[0], rows
assert re.search(r"<section [^>]*id=.h0.>.*?obfuscated[.]tgz", page, re.S), "h0 is not the obfuscated bundle"' "$E2E_WORK/obfuscated.html"

# Every check id is found by some bundle above.
for id in daemon-not-running daemon-was-down-before-run daemon-second-instance daemon-did-not-restart \
          control-credentials-refused control-query-failed licence-expired daemon-config-missing \
          daemon-not-listening daemon-unexpected-port connection-test-failed name-resolution-failed \
          disk-nearly-full stale-pid-file licence-files-missing clock-skew interface-errors collection-incomplete \
          licence-not-yet-valid licence-wrong-host licence-seats-exhausted daemon-loopback-only daemon-restart-loop \
          log-error-burst disk-inodes-exhausted collected-without-root bundle-duplicate-member licence-rejected \
          daemon-oom-killed no-default-route filesystem-read-only interface-down daemon-near-fd-limit; do
  check "some bundle finds $id" grep -qE "^[^ ]* $id (critical|warning|info) " "$E2E_WORK/findings"
done

finish
