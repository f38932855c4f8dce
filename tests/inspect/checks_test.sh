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
          name-fails: no-licences: stale-pid:)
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
iface() {
  LC_ALL=C awk '{ print } /^lo:/ { print "\t\trx_errors  =         12; tx_dropped =          3" }' \
    network.txt > network.new && mv network.new network.txt
}
missing() { rm network.txt; }
# append REPORT LINE: LINE as a line of its own at the end of REPORT.
append() {
  [[ ! -s $1 || $(tail -c 1 "$1") == "" ]] || echo >> "$1"
  echo "$2" >> "$1"
}
timed_out() { append systemctl.log "timed out after 10 s: systemctl, continuing..."; }
capped() { append syslog.txt "capped: syslog.txt holds the first 1048576 bytes"; }
left_out() { append network.txt "2000 sockets left out"; }
for fault in disk iface missing timed_out capped left_out; do
  check "rewritten bundle $fault" rewrite_bundle "$healthy" "$bundles/$fault.tgz" "$fault"
done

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
# expect_none BUNDLE ID|SEVERITY: no finding of that id or severity.
expect_none() {
  if awk -v b="$1" -v x="$2" '$1 == b && $2 != "state" && ($2 == x || $3 == x) { found = 1 }
       END { exit found }' "$E2E_WORK/findings"; then
    pass
  else
    fail "$1 should have no $2 finding:"
    grep "^$1 " "$E2E_WORK/findings" >&2
  fi
}

#      bundle         id                      severity  report             line
expect sample         daemon-not-listening    critical  network.txt        0
expect sample         connection-test-failed  warning   network.txt        +
expect sample         clock-skew              warning   daemonControl.txt  +
expect sample         licence-files-missing   warning   daemon.txt         +
expect sample         collection-incomplete   warning   daemon.txt         +
expect stopped        daemon-not-running      critical  systemctl.log      +
expect no-restart     daemon-did-not-restart  critical  daemonControl.txt  +
expect control-fails  control-query-failed    '*'       daemonControl.txt  +
expect name-fails     name-resolution-failed  '*'       network.txt        +
expect no-licences    licence-files-missing   critical  daemon.txt         '*'
expect stale-pid      stale-pid-file          '*'       pidlist.txt        +
expect disk           disk-nearly-full        '*'       diskspace.txt      +
expect iface          interface-errors        '*'       network.txt        +
expect missing        collection-incomplete   warning   network.txt        0
expect timed_out      collection-incomplete   '*'       systemctl.log      +
expect capped         collection-incomplete   '*'       syslog.txt         +
expect left_out       collection-incomplete   '*'       network.txt        +

# Only the named endpoint fails: the numeric one answers, so it is a name
# problem and not a blocked connection.
expect_none name-fails connection-test-failed
# The healthy host: its daemon runs and listens, the web service answers,
# the clocks agree. Only the sample's unreadable licence file is noted.
for unwanted in critical daemon-not-running daemon-did-not-restart control-query-failed \
                daemon-not-listening connection-test-failed name-resolution-failed \
                disk-nearly-full stale-pid-file clock-skew interface-errors; do
  expect_none healthy "$unwanted"
done

# Every check id is triggered by some bundle above.
for id in daemon-not-running daemon-did-not-restart control-query-failed daemon-not-listening \
          connection-test-failed name-resolution-failed disk-nearly-full stale-pid-file \
          licence-files-missing clock-skew interface-errors collection-incomplete; do
  check "some bundle triggers $id" grep -q "^[^ ]* $id " "$E2E_WORK/findings"
done

finish
