#!/usr/bin/env bash
# A sick host still gets its bundle: hung tools and dead file systems are
# left behind at their time limits with a line that says so, huge journals
# are capped, and a full /tmp is said and gives its own exit status.
#
# Most cases use the test build whose time limits are divided by ten
# (Grindleprobe_quick beside the collector); the hung query uses the
# collector itself, with its real 30 s limit. The cases run at once, so the
# checks time the part each is about (a hung call from the fakes' own log,
# the collector without its sandbox), never a whole sandbox run: the limit
# it is cut at, plus a margin for a loaded two-core machine. Without the
# limits none of these runs would end at all.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
INNER=$E2E_REPO/tests/e2e/sickhost_inner.sh

# timed STATE SANDBOX-ARGS...: a sandbox run whose wall time lands in STATE/wall.
timed() {
  local state=$1 start
  start=$(date +%s.%N)
  sandbox "$@"
  local status=$?
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", e - s }' > "$state/wall"
  return $status
}
# lt A B: the number A is below B.
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# The margin on a time limit: the kill, the reaping and the next call's
# start, on a machine whose two cores run this test's six sandboxes.
slack=20
# held STATE TOOL ARG: the seconds from the call of TOOL with ARG to the
# next call of any fake, from STATE/calls.log (each call is logged with its
# start time); empty when no call followed.
held() {
  awk -v tool="$2" -v arg="$3" '
    /^== / { if (t != "") { printf "%.1f\n", $3 - t; exit } last = $2; at = $3; next }
    last == tool && $0 == arg && t == "" { t = at }' "$1/calls.log"
}
# cut_at DESCRIPTION SECONDS LIMIT: SECONDS is set, at least three quarters
# of LIMIT (a fake logs its call once its shell has started, late on a
# loaded machine) and below LIMIT plus the margin.
cut_at() {
  check "$1 (${2:-never} s; limit $3 s)" \
    awk -v s="$2" -v l="$3" -v m="$slack" 'BEGIN { exit !(s != "" && s >= l * 3 / 4 && s < l + m) }'
}
said() { grep -qF -- "$2" "$1"; }
ends_with_line() { [[ $(tail -n 1 "$1") == "$2" ]]; }

# --- The cases, all at once.
hung_query=$(new_state hung-query)
echo --GetDaemonLicenseStatus > "$hung_query/quorControl.hang"
timed "$hung_query" -- "$GRINDLE" pw-sick &

hung_stop=$(new_state hung-stop)
echo 1000 > "$hung_stop/stop-delay"
timed "$hung_stop" -- "$QUICK" pw-sick &

interrupted=$(new_state hung-stop-interrupted)
echo 1000 > "$interrupted/stop-delay"
timed "$interrupted" -- bash -c '
  set -m
  "$0" pw-sick > /var/sandbox/collector-out 2>&1 &
  pid=$!
  while [ ! -e /var/sandbox/stop-begun ]; do sleep 0.05; done
  kill -s INT $pid
  wait $pid
  echo $? > /var/sandbox/collector-status' "$QUICK" &

# This one on a terminal (script gives it one), with a hung query as well:
# the progress lines and the time-out appear there.
start_fails=$(new_state start-fails)
echo 1 > "$start_fails/start-exit"
echo --GetDaemonPID > "$start_fails/quorControl.hang"
sandbox "$start_fails" -- script -qec "$QUICK pw-sick" /var/sandbox/typescript &

dead_mounts=$(new_state dead-mounts)
timed "$dead_mounts" -- "$INNER" "$QUICK" pw-sick &

journal=$(new_state big-journal)
echo 600 > "$journal/journal-megabytes"
timed "$journal" -- "$GRINDLE" pw-sick &
wait

# A /tmp so small that reports fill it; in the first run the space comes
# back before the bundle is made (the journal reader removes a filler file),
# in the second it does not. Without the password: with it, a /tmp this
# full is refused before the daemon is touched (the third run).
for kind in freed full; do
  state=$(new_state "tmp-$kind")
  [[ $kind == freed ]] && echo /tmp/filler > "$state/tmp-filler"
  sandbox "$state" --tmp-size 2m -- bash -c '
    head -c $((2048 * 1024 - 40 * 1024)) /dev/zero > /tmp/filler 2>/dev/null
    echo y | "$0"; status=$?
    if [ ! -e /var/sandbox/tmp-filler ]; then
      "$0" pw-sick > /var/sandbox/password-out; echo $? > /var/sandbox/password-status
    fi
    exit $status' "$QUICK" &
done
wait

# --- A control tool that hangs on one query.
dir=$(unpack "$hung_query")
check "hung query: exit 0" [ "$(cat "$hung_query/exit-status")" = 0 ]
check "hung query: its time-out line" said "$dir/daemonControl.txt" \
  "connecting to the daemon...
timed out after 30 s: /etc/quorbelin/bin/quorControl --ControlUsername admin --ControlPassword ******** --GetDaemonLicenseStatus 2>&1, continuing..."
for answer in "Halvermoorixd version 7.2.1" "Daemon time:" "License source:" "ComputerID:" \
              "Daemon PID: 4242" "Seats in use:"; do
  check "hung query: the answer '$answer' is there" said "$dir/daemonControl.txt" "$answer"
done
check "hung query: the daemon runs at the end" [ "$(cat "$hung_query/service-state")" = running ]
check "hung query: the later reports are there" test -s "$dir/journalctl.log"
cut_at "hung query: cut at its limit" "$(held "$hung_query" quorControl --GetDaemonLicenseStatus)" 30

# --- A stop that never returns: the start still runs.
dir=$(unpack "$hung_stop")
verbs=$(awk '/^== systemctl/{getline v; print v}' "$hung_stop/calls.log" | tr '\n' ' ')
check "hung stop: the start follows ($verbs)" bash -c "[[ '$verbs' == 'stop -l start -l '* ]]"
check "hung stop: the daemon runs at the end" [ "$(cat "$hung_stop/service-state")" = running ]
check "hung stop: its time-out line" said "$dir/daemonControl.txt" \
  "timed out after 12 s: /usr/bin/systemctl stop quordaemon, continuing..."
check "hung stop: exit 0" [ "$(cat "$hung_stop/exit-status")" = 0 ]
cut_at "hung stop: cut at its limit" "$(held "$hung_stop" systemctl stop)" 12

# --- An interrupt during the hung stop ends the run after the start.
check "interrupted hung stop: the start ran" [ "$(cat "$interrupted/service-state")" = running ]
check "interrupted hung stop: then the interrupt ends the run" \
  [ "$(cat "$interrupted/collector-status")" = 130 ]
check "interrupted hung stop: no query after it" bash -c "! grep -q quorControl '$interrupted/calls.log'"
# The interrupt does not cut the stop short: the start follows the stop's
# limit (never the 1000 s stop).
cut_at "interrupted hung stop: the start follows at the stop's limit" "$(held "$interrupted" systemctl stop)" 12

# --- A start that fails is said on the terminal and in the report.
dir=$(unpack "$start_fails")
line="The daemon's start did not succeed (systemctl exit status 1): check the unit quordaemon now (systemctl status quordaemon)."
check "failed start: said on the terminal" said "$start_fails/stdout" "$line"
check "failed start: said in daemonControl.txt" said "$dir/daemonControl.txt" "$line"
for progress in "Grindleprobe: daemon installation report" "Grindleprobe: socket table" \
                "Grindleprobe: the daemon: stop, start and seven questions" \
                "Grindleprobe: timed out after 3 s: /etc/quorbelin/bin/quorControl --ControlUsername admin --ControlPassword ******** --GetDaemonPID 2>&1, continuing..." \
                "Grindleprobe: packing the bundle"; do
  check "on a terminal: '$progress'" said "$start_fails/typescript" "$progress"
done
check "not on a terminal: no progress lines" bash -c "! grep -q Grindleprobe: '$hung_stop/stderr' '$hung_stop/stdout'"

# --- Dead file systems under /var/www and /etc/quorbelin.
dir=$(unpack "$dead_mounts")
check "dead mounts: exit 0" [ "$(cat "$dead_mounts/exit-status")" = 0 ]
check "dead mounts: webpage.txt says its section timed out" ends_with_line "$dir/webpage.txt" \
  "timed out after 12 s: web host report, continuing..."
check "dead mounts: daemon.txt says its section timed out" ends_with_line "$dir/daemon.txt" \
  "timed out after 12 s: daemon installation report, continuing..."
check "dead mounts: daemon.txt kept the listing up to the mount" \
  said "$dir/daemon.txt" "/etc/quorbelin:"
check "dead mounts: the licence copies were made" test -s "$dir/license/server.lic"
for report in diskspace.txt pidlist.txt proclist.txt network.txt daemonControl.txt systemctl.log \
              journalctl.log syslog.txt; do
  check "dead mounts: $report is complete" bash -c "[ -s '$dir/$report' ] && ! grep -q 'timed out' '$dir/$report'"
done
# Two sections cut at 12 s each, and the rest of a quick run: the
# collector's own time, without the sandbox and its mounts.
check "dead mounts: the collector ends within both sections' limits and a margin ($(cat "$dead_mounts/wall-seconds") s)" \
  lt "$(cat "$dead_mounts/wall-seconds")" $((2 * 12 + 3 * slack))

# --- A 600 MB journal: the newest 100 MiB and one line that says so.
dir=$(unpack "$journal")
size=$(stat -c %s "$dir/journalctl.log")
check "big journal: at most 100 MiB and a line ($size bytes)" [ "$size" -le $((100 * 1024 * 1024 + 300)) ]
check "big journal: ends with the journal's last line" ends_with_line "$dir/journalctl.log" \
  "Dec 07 09:00:03 lichost systemd[1]: Started Quorbelin licensing daemon."
check "big journal: the capped line" bash -c \
  "sed -n 4p '$dir/journalctl.log' | grep -q '^capped: [0-9]* bytes of /usr/bin/journalctl -x -u quordaemon 2>&1 left out, the last [0-9]* bytes follow$'"
check "big journal: exit 0" [ "$(cat "$journal/exit-status")" = 0 ]

# --- /tmp fills while reports are written.
freed=$E2E_WORK/tmp-freed full=$E2E_WORK/tmp-full
for state in "$freed" "$full"; do
  check "full /tmp ($state): incomplete reports named on the terminal" \
    grep -qE '^failure to write /tmp/QuorbelinDiagnostic/.* \(No space left on device\), continuing\.\.\.$' "$state/stdout"
done
check "full /tmp, space back: exit 3" [ "$(cat "$freed/exit-status")" = 3 ]
check "full /tmp, space back: the bundle is made" test -s "$freed/bundle.tgz"
check "full /tmp, space back: says the bundle is incomplete" \
  said "$freed/stdout" "could not be written in full (named above)."
dir=$(unpack "$freed")
while read -r name; do
  check "full /tmp, space back: $name is in the bundle" test -e "$dir/${name#/tmp/QuorbelinDiagnostic/}"
done < <(sed -n 's/^failure to write \(.*\) (No space.*/\1/p' "$freed/stdout")
check "full /tmp, no space: exit 1" [ "$(cat "$full/exit-status")" = 1 ]
check "full /tmp, with the password: refused (exit 1)" [ "$(cat "$full/password-status")" = 1 ]
check "full /tmp, with the password: said before the daemon is touched" bash -c \
  "grep -q '^Not enough room in /tmp for the daemon.s answers' '$full/password-out' && ! grep -qx stop '$full/calls.log'"
check "full /tmp, no space: never says the bundle is made" \
  bash -c "! grep -q 'Please send' '$full/stdout'"

for state in "$hung_query" "$hung_stop" "$interrupted" "$dead_mounts" "$journal"; do
  echo "wall time $(basename "$state"): $(cat "$state/wall") s"
done
finish
