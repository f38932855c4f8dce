#!/usr/bin/env bash
# Every run ships its own complete bundle, one run at a time, and leaves
# /tmp usable: a tool that floods its output, a small /tmp with big logs, a
# directory left by an interrupted run, two runs at once, a daemon that dies
# right after its start, and a run without root's rights.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
MiB=$((1024 * 1024))
said() { grep -qF -- "$2" "$1"; }
# free_at_least STATE PERCENT: /tmp had that much free after the run.
free_at_least() { awk -v p="$2" 'NR == 2 { exit !($4 * 100 >= $2 * p) }' "$1/df-after"; }
# Runs the collector (the rest of the arguments) in the sandbox and records
# /tmp's space afterwards.
with_df() { "$@"; local status=$?; df -k /tmp > /var/sandbox/df-after; return $status; }
export -f with_df

# --- A control tool stuck printing an error in a loop (its 3 s limit, quick build).
flood=$(new_state flood)
echo --GetDaemonLicenseStatus > "$flood/quorControl.flood"
sandbox "$flood" --tmp-size 1g -- bash -c 'with_df "$@"' _ "$QUICK" pw-flood &

# --- A small /tmp with big logs of random text (gzip gains little on it).
for case in "48m server.log" "64m server.log error_log www-error.log"; do
  read -r size logs <<< "$case"
  state=$(new_state "small-$size")
  sandbox "$state" --tmp-size "$size" -- bash -c '
    for log in $1; do
      case $log in
        server.log) path=/etc/quorbelin/logs/server.log ;;
        error_log) path=/etc/httpd/logs/error_log ;;
        www-error.log) path=/var/log/php-fpm/www-error.log ;;
      esac
      mkdir -p "$(dirname "$path")"
      head -c $((22 * 1024 * 1024)) /dev/urandom | base64 -w 100 > "$path"
      echo "the newest line of $log" >> "$path"
    done
    with_df "$0" pw-small' "$GRINDLE" "$logs" &
done
wait

check "flood: exit 0" [ "$(cat "$flood/exit-status")" = 0 ]
dir=$(unpack "$flood")
check "flood: daemonControl.txt stays small ($(stat -c %s "$dir/daemonControl.txt") bytes)" \
  [ "$(stat -c %s "$dir/daemonControl.txt")" -lt $((1 * MiB)) ]
check "flood: the answer's capped line" bash -c "grep -q '^capped: [0-9]* bytes of /etc/quorbelin/bin/quorControl .*--GetDaemonLicenseStatus 2>&1 left out' '$dir/daemonControl.txt'"
check "flood: its time-out line" said "$dir/daemonControl.txt" \
  "timed out after 3 s: /etc/quorbelin/bin/quorControl --ControlUsername admin --ControlPassword ******** --GetDaemonLicenseStatus 2>&1, continuing..."
check "flood: the later answers are there" said "$dir/daemonControl.txt" "Seats in use: 3 of 25"
check "flood: /tmp is left free" free_at_least "$flood" 95

for size in 48m 64m; do
  state=$E2E_WORK/small-$size
  # A copy cut for /tmp's room is named on the terminal: exit 3.
  check "$size /tmp: exit 3" [ "$(cat "$state/exit-status")" = 3 ]
  check "$size /tmp: the cut copies are named" \
    grep -qE '^cut to keep /tmp from filling: /tmp/QuorbelinDiagnostic/.* \([0-9]+ bytes left out\), continuing\.\.\.$' "$state/stdout"
  check "$size /tmp: the bundle is made" test -s "$state/bundle.tgz"
  check "$size /tmp: no report failed to be written" bash -c "! grep -q '^failure to write' '$state/stdout'"
  check "$size /tmp: at least 5% of /tmp is left free" free_at_least "$state" 5
  dir=$(unpack "$state")
  check "$size /tmp: server.log keeps its newest line" \
    bash -c "[[ \$(tail -n 1 '$dir/server.log') == 'the newest line of server.log' ]]"
  check "$size /tmp: server.log's capped line" bash -c "head -n 1 '$dir/server.log' | grep -q '^capped: [0-9]* bytes of /etc/quorbelin/logs/server.log left out'"
  check "$size /tmp: a copy capped for /tmp's room says so" \
    bash -c "grep -l '^capped: .* left out to keep /tmp from filling' '$dir'/*.* '$dir'/error_log 2>/dev/null | grep -q ."
  for report in journalctl.log syslog.txt systemctl.log daemonControl.txt network.txt; do
    check "$size /tmp: $report is in the bundle" test -s "$dir/$report"
  done
done

# --- An interrupted run, then a run without the password: the bundle holds
# only the second run's files; the first run's are moved aside and named.
state=$(new_state interrupted)
echo --GetDaemonLicenseSource > "$state/quorControl.hang"
sandbox "$state" -- bash -c '
  "$0" pw-interrupted > /var/sandbox/first-out 2>&1 &
  pid=$!
  while [ ! -e /var/sandbox/quorControl.args.3 ]; do sleep 0.05; done
  kill -9 $pid; wait $pid
  # What a run killed while packing leaves, and a link planted by someone else.
  head -c 1000000 /dev/zero > /tmp/QuorbelinDiag.tgz.Ab12Cd
  ln -s /etc/hostname /tmp/QuorbelinDiag.tgz.Lnk123
  echo y | "$0" > /var/sandbox/second-out
  ls -d /tmp/QuorbelinDiagnostic.* > /var/sandbox/aside
  ls /tmp > /var/sandbox/tmp-after' "$QUICK"
check "after an interrupted run: a half-packed bundle is removed" \
  bash -c "! grep -q Ab12Cd '$state/tmp-after'"
check "after an interrupted run: a planted link is left alone" grep -q Lnk123 "$state/tmp-after"
check "after an interrupted run: the leftovers are moved aside" test -s "$state/aside"
check "after an interrupted run: where they went is said" \
  said "$state/second-out" "An earlier run's reports were left in /tmp/QuorbelinDiagnostic/: moved to $(cat "$state/aside")/, continuing..."
check "after an interrupted run: the bundle has no daemonControl.txt" \
  bash -c "! tar -tzf '$state/bundle.tgz' | grep -q daemonControl.txt"
check "after an interrupted run: nor the killed run's log copies" \
  bash -c "! tar -tzf '$state/bundle.tgz' | grep -q 'server.log$'"

# --- Two runs started at the same moment (a barrier, not a sleep).
state=$(new_state two-runs)
# Both spin until the file /tmp/go appears, then start.
sandbox "$state" -- bash -c '
  for n in 1 2; do
    (until [ -e /tmp/go ]; do :; done; exec "$0" pw-two > /var/sandbox/run$n.out 2>&1) &
    echo $! > /var/sandbox/run$n.pid
  done
  touch /tmp/go
  wait' "$QUICK"
refused="" winner=""
for n in 1 2; do
  if said "$state/run$n.out" "Another run of Grindleprobe"; then refused=$n; else winner=$n; fi
done
check "two runs: one is refused" test -n "$refused" -a -n "$winner"
if [[ -n $refused && -n $winner ]]; then
  check "two runs: the refusal names the other run's pid" said "$state/run$refused.out" \
    "Another run of Grindleprobe (pid $(cat "$state/run$winner.pid")) is in progress: nothing was done, returning..."
  check "two runs: the refused run says only that" test "$(wc -l < "$state/run$refused.out")" = 1
fi
check "two runs: the daemon is stopped once" test "$(grep -cx stop "$state/calls.log")" = 1
dir=$(unpack "$state")
check "two runs: the bundle's status is whole" \
  bash -c "grep -c '^# systemctl status quordaemon\$' '$dir/daemonControl.txt' | grep -qx 2"

# --- The start succeeds, but the daemon dies a second later (real settle pause).
state=$(new_state dies-after-start)
touch "$state/start-dies"
sandbox "$state" -- "$GRINDLE" pw-dies
line="The daemon is not running after its start (systemctl status exit status 3): check the unit quordaemon now (systemctl status quordaemon)."
check "daemon dies after its start: said on the terminal" said "$state/stdout" "$line"
check "daemon dies after its start: said in daemonControl.txt" said "$(unpack "$state")/daemonControl.txt" "$line"
check "daemon dies after its start: exit 5" [ "$(cat "$state/exit-status")" = 5 ]

# --- Not root: said at the start and in the bundle.
state=$(new_state not-root)
printf 'y\n' > "$state/yes"
SANDBOX_STDIN=$state/yes sandbox "$state" -- setpriv --reuid=65534 --regid=65534 --clear-groups "$QUICK"
check "not root: said on standard error" said "$state/stderr" \
  "Grindleprobe: not running as root: socket owners and some files cannot be read"
check "not root: said in the bundle" said "$(unpack "$state")/collector.txt" \
  "uid 65534: not running as root: socket owners and some files cannot be read"
INSPECT=$(dirname "$GRINDLE")/inspect/grindle-inspect
source "$E2E_REPO/tests/inspect/schema.sh"
"$INSPECT" --json "$state/bundle.tgz" > "$state/inspect.json"
check_schema "$state/inspect.json"
check "not root: the reader does not take missing owners for a daemon not listening" \
  bash -c "cat '$state/inspect.json' | /usr/bin/python3 -c 'import json, sys
host = json.load(sys.stdin)[\"hosts\"][0]
assert [f[\"severity\"] for f in host[\"findings\"] if f[\"id\"] == \"daemon-not-listening\"] == [\"not-evaluated\"]'"

finish
