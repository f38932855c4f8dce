#!/usr/bin/env bash
# The daemon is never left down by a run, even when the run cannot go on
# between the stop and the start:
#  - no process can be started right after the stop (a pids cgroup at its
#    limit, as a full process table): the collector's start cannot run, the
#    restart's guardian tries again until it can and the daemon runs soon
#    after processes can be had again; the run ends with exit status 5;
#  - the collector is stopped (SIGSTOP) between the stop and the start: the
#    guardian starts the daemon within the steps' limits and a short grace,
#    not at the end of its whole window; continued, the run completes.
# Uses the test build whose limits are divided by ten: the guardian's grace
# is 1 s, the steps between the stop and the start take 3 s at most, and its
# pauses between tries grow to 1 s.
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

finish
