#!/usr/bin/env bash
# The daemon is never left down by a run, even when the run cannot go on
# between the stop and the start:
#  - no process can be started right after the stop (a pids cgroup at its
#    limit, as a full process table): the collector's start cannot run, the
#    restart's guardian tries again until it can and the daemon runs soon
#    after processes can be had again; the run ends with exit status 5;
#  - the collector is stopped (SIGSTOP) between the stop and the start: the
#    guardian starts the daemon within the steps' limits and a short grace,
#    not at the end of its whole window; continued, the run completes;
#  - every process of the run's cgroup is killed in the window (guardian
#    included): the service manager's timer, armed before the stop, starts
#    the daemon once the window's bound has passed; a run that ends well
#    cancels it, and a service manager that will not arm it is said;
#  - a daemon slow to come up after its start (activating) is waited for,
#    within a bound, before it is judged; a stop that runs into its time
#    limit is said on the terminal.
# Uses the test build whose limits are divided by ten: the guardian's grace
# is 1 s, the steps between the stop and the start take 3 s at most, and its
# pauses between tries grow to 1 s; the timer starts the unit 30 s after it
# was armed (the window's bound: 13 s + 4 s + 13 s); the wait for a unit
# still activating lasts 12 s at most.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
PW='R3start-pw'

said() { grep -qF -- "$2" "$1"; }
running() { [[ $(cat "$1/service-state" 2>/dev/null || echo running) == running ]]; }
# lt A B: the number A is below B.
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
elapsed() { awk -v s="$(cat "$1")" -v e="$(cat "$2")" 'BEGIN { printf "%.1f", e - s }'; }

# --- No process to be had after the stop. The collector runs in a pids
# cgroup of its own, whose limit the fake service manager's stop cuts to 1;
# two seconds later the test (outside the cgroup) lifts it.
forks=$(new_state fork-failure)
cgroup=/sys/fs/cgroup/pids/grindle-e2e-$$
if mkdir "$cgroup" 2>/dev/null; then
  echo "$cgroup" > "$forks/pids-cgroup"
  sandbox "$forks" -- bash -c '
    # A sanitizer build checks for leaks at exit from a thread of its own,
    # which a process table without room cannot give it.
    ( echo $BASHPID > "$2/cgroup.procs"
      ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        exec "$0" "$1" > /var/sandbox/collector-out 2>&1 ) &
    collector=$!
    for _ in $(seq 300); do [ -e /var/sandbox/forks-cut ] && break; sleep 0.05; done
    date +%s.%N > /var/sandbox/cut-at
    sleep 2
    echo max > "$2/pids.max"
    date +%s.%N > /var/sandbox/lifted-at
    for _ in $(seq 200); do [ "$(cat /var/sandbox/service-state)" = running ] && break; sleep 0.05; done
    date +%s.%N > /var/sandbox/running-at
    wait $collector
    echo $? > /var/sandbox/collector-status
    # The guardian ends once its start has run: the cgroup empties.
    for _ in $(seq 100); do [ -z "$(cat "$2/cgroup.procs")" ] && break; sleep 0.05; done' \
    "$QUICK" "$PW" "$cgroup"
  for _ in $(seq 50); do rmdir "$cgroup" 2>/dev/null && break; sleep 0.1; done
  check "fork failure: processes were cut after the stop" test -e "$forks/forks-cut"
  check "fork failure: the collector's start could not run" said "$forks/collector-out" \
    "The daemon's start did not succeed (systemctl could not be run; tried again in the background)"
  check "fork failure: the daemon runs again" running "$forks"
  check "fork failure: within 3 s of processes coming back ($(elapsed "$forks/lifted-at" "$forks/running-at") s)" \
    lt "$(elapsed "$forks/lifted-at" "$forks/running-at")" 3
  check "fork failure: exit 5 ($(cat "$forks/collector-status"))" [ "$(cat "$forks/collector-status")" = 5 ]
  check "fork failure: the guardian left no process behind" test ! -d "$cgroup"
else
  echo "fork failure: skipped, no pids cgroup can be made here" >&2
fi

# --- The collector stopped between the stop and the start (while it reads
# the stopped unit's status, which takes a second).
stopped=$(new_state sigstop)
echo 1 > "$stopped/status-delay"
sandbox "$stopped" -- bash -c '
  "$0" "$1" > /var/sandbox/collector-out 2>&1 &
  collector=$!
  for _ in $(seq 300); do [ -e /var/sandbox/status-while-stopped ] && break; sleep 0.05; done
  kill -STOP $collector
  date +%s.%N > /var/sandbox/stopped-at
  for _ in $(seq 600); do [ "$(cat /var/sandbox/service-state)" = running ] && break; sleep 0.05; done
  date +%s.%N > /var/sandbox/running-at
  kill -CONT $collector
  wait $collector
  echo $? > /var/sandbox/collector-status' "$QUICK" "$PW"
check "SIGSTOP in the window: the daemon runs again" running "$stopped"
check "SIGSTOP in the window: started within 6 s ($(elapsed "$stopped/stopped-at" "$stopped/running-at") s)" \
  lt "$(elapsed "$stopped/stopped-at" "$stopped/running-at")" 6
verbs=$(awk '/^== systemctl/ { getline verb; print verb }' "$stopped/calls.log" | tr '\n' ' ')
check "SIGSTOP in the window: the guardian's start came before the collector's own ($verbs)" \
  [ "$verbs" = "stop -l start start -l -l " ]
check "SIGSTOP in the window: continued, the run completes ($(cat "$stopped/collector-status"))" \
  [ "$(cat "$stopped/collector-status")" = 0 ]
dir=$(unpack "$stopped")
check "SIGSTOP in the window: the bundle holds the answers" said "$dir/daemonControl.txt" "Seats in use"

# --- The window's own bound, started as a timer in the service manager.
TIMER_BOUND=30
# The last "== systemd-run" call's arguments in STATE/timers.log, one a line.
armed_with() { awk '/^== /{ take = ($2 == "systemd-run"); if (take) args = ""; next }
                    take { args = args $0 "\n" } END { printf "%s", args }' "$1/timers.log"; }
# The time of the first "== NAME" line of STATE/timers.log.
logged_at() { awk -v tool="$2" '$1 == "==" && $2 == tool { print $3; exit }' "$1/timers.log"; }

# Every process of the run's cgroup killed at once while the unit is down,
# as an OOM kill of the group or the kernel's cgroup.kill does: all are
# stopped first (so none acts on another's death: the guardian would start
# the unit when the collector's pipe closes), then killed. The timer,
# outside the cgroup, starts the daemon at its bound.
killed=$(new_state cgroup-killed)
echo 2 > "$killed/status-delay"
# A cgroup of the pids hierarchy (cgroup v1), or of the unified one (v2).
kgroup=""
for base in /sys/fs/cgroup/pids /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [[ -e $base/cgroup.procs ]] && mkdir "$base/grindle-e2e-killed-$$" 2>/dev/null &&
    { kgroup=$base/grindle-e2e-killed-$$; break; }
done
if [[ -n $kgroup ]]; then
  sandbox "$killed" -- bash -c '
    ( echo $BASHPID > "$2/cgroup.procs"
      exec "$0" "$1" > /var/sandbox/collector-out 2>&1 ) &
    for _ in $(seq 300); do [ -e /var/sandbox/status-while-stopped ] && break; sleep 0.05; done
    before=""
    for _ in $(seq 100); do
      pids=$(cat "$2/cgroup.procs"); [ "$pids" = "$before" ] && break
      kill -STOP $pids 2>/dev/null; before=$pids; sleep 0.05
    done
    for _ in $(seq 100); do
      pids=$(cat "$2/cgroup.procs"); [ -z "$pids" ] && break
      kill -KILL $pids 2>/dev/null; sleep 0.05
    done
    date +%s.%N > /var/sandbox/killed-at
    cat "$2/cgroup.procs" > /var/sandbox/left-in-cgroup
    for _ in $(seq 900); do [ "$(cat /var/sandbox/service-state)" = running ] && break; sleep 0.1; done
    date +%s.%N > /var/sandbox/running-at' "$QUICK" "$PW" "$kgroup" &
else
  echo "cgroup killed: skipped, no cgroup can be made here" >&2
fi

# The service manager will not arm the timer: said, and the run goes on
# (the guardian is still the net).
refused=$(new_state timer-refused)
echo "Failed to connect to bus: Connection refused" > "$refused/timer-refused"
sandbox "$refused" -- "$QUICK" "$PW" &

# A daemon that takes 4 s to come up after its start (40 s on a real host),
# and one that never does.
slow=$(new_state activating)
echo 4 > "$slow/activating-for"
sandbox "$slow" -- "$QUICK" "$PW" &
stuck=$(new_state activating-stuck)
echo 1000 > "$stuck/activating-for"
sandbox "$stuck" -- "$QUICK" "$PW" &

# A stop that hangs past its time limit (12 s).
hung=$(new_state stop-hangs)
echo 1000 > "$hung/stop-delay"
sandbox "$hung" -- "$QUICK" "$PW" &
wait

if [[ -n $kgroup ]]; then
  for _ in $(seq 50); do rmdir "$kgroup" 2>/dev/null && break; sleep 0.1; done
  check "cgroup killed: nothing of the run was left in it" test ! -s "$killed/left-in-cgroup"
  check "cgroup killed: the stop had run, no start from the run" \
    [ "$(awk '/^== systemctl/ { getline verb; print verb }' "$killed/calls.log" | tr '\n' ' ')" = "stop -l start " ]
  check "cgroup killed: the daemon runs again" running "$killed"
  check "cgroup killed: the timer started it" grep -q '^== timer' "$killed/timers.log"
  armed_at=$(logged_at "$killed" systemd-run)
  since_armed=$(awk -v s="$armed_at" -v e="$(cat "$killed/running-at")" 'BEGIN { printf "%.1f", e - s }')
  check "cgroup killed: running again at the bound ($since_armed s after the timer was armed)" \
    bash -c "awk -v t=$since_armed -v b=$TIMER_BOUND 'BEGIN { exit !(t >= b - 0.5 && t < b + 5) }'"
  args=$(armed_with "$killed")
  check "cgroup killed: the timer's span is the window's bound" \
    grep -qx -- "--on-active=${TIMER_BOUND}000ms" <<< "$args"
  check "cgroup killed: the timer runs the unit's start" \
    [ "$(tail -n 3 <<< "$args" | tr '\n' ' ')" = "/usr/bin/systemctl start quordaemon " ]
fi

check "timer refused: said on the terminal" said "$refused/stdout" \
  "The restart's timer could not be armed in the service manager (systemd-run exit status 1: Failed to connect to bus: Connection refused): should this run be killed before the daemon's start, only its own guardian starts the daemon, continuing..."
check "timer refused: said in daemonControl.txt" said "$(unpack "$refused")/daemonControl.txt" \
  "The restart's timer could not be armed in the service manager"
check "timer refused: the run completes (exit $(cat "$refused/exit-status"))" [ "$(cat "$refused/exit-status")" = 0 ]
check "timer refused: the daemon runs" running "$refused"

# The slow daemon: waited for and said, judged running; the timer armed
# before the stop was cancelled after the start and never fired.
wait_line="The daemon is still starting (activating): waiting up to 12 s before judging its state."
check "activating: the wait is said on the terminal" said "$slow/stdout" "$wait_line"
dir=$(unpack "$slow")
check "activating: the report says it and then holds the running status" \
  bash -c "grep -qxF '$wait_line' '$dir/daemonControl.txt' && grep -A4 -xF '$wait_line' '$dir/daemonControl.txt' | grep -qF 'Active: active (running)'"
check "activating: not called down (exit $(cat "$slow/exit-status"))" [ "$(cat "$slow/exit-status")" = 0 ]
check "activating: no 'not running' line" bash -c "! grep -q 'not running after its start' '$slow/stdout'"
unit=$(armed_with "$slow" | sed -n 's/^--unit=//p')
check "timer: armed with a unit of the run's own ($unit)" bash -c "[[ '$unit' == grindleprobe-restart-* ]]"
check "timer: cancelled after the start" \
  bash -c "awk '/^== systemctl/ { getline verb; getline unit; print verb, unit }' '$slow/timers.log' | grep -qx 'stop $unit.timer'"
check "timer: never fired" bash -c "! grep -q '^== timer' '$slow/timers.log'"
check "timer: armed before the stop" \
  awk -v a="$(logged_at "$slow" systemd-run)" -v s="$(awk '/^== systemctl/ { print $3; exit }' "$slow/calls.log")" \
  'BEGIN { exit !(a < s) }'

# The daemon that never comes up: the wait ends at its bound, exit 5.
check "activating for good: said, then judged not running" \
  bash -c "grep -qF '$wait_line' '$stuck/stdout' && grep -qF 'The daemon is not running after its start (systemctl status exit status 3)' '$stuck/stdout'"
check "activating for good: exit 5" [ "$(cat "$stuck/exit-status")" = 5 ]
polls=$(awk '/^== systemctl/ { getline verb; if (verb == "is-active") print $3 }' "$stuck/calls.log" |
        awk 'NR == 1 { first = $1 } { last = $1 } END { printf "%.1f", last - first }')
check "activating for good: waited within its bound ($polls s)" \
  awk -v p="$polls" 'BEGIN { exit !(p >= 10 && p <= 15) }'

# The hung stop: said on the terminal, the start follows.
check "hung stop: its time limit said on the terminal" said "$hung/stdout" \
  "The daemon's stop ran into its time limit (12 s): it may not have stopped cleanly; starting it now."
check "hung stop: the daemon runs" running "$hung"

finish
