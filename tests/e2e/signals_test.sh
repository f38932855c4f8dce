#!/usr/bin/env bash
# An interrupt that arrives while the daemon is being stopped is held until
# the start command has run: the daemon is never left stopped. The signal
# then takes its usual effect.
source "$(dirname "$0")/lib.sh"

signals=(INT TERM HUP QUIT)
for sig in "${signals[@]}"; do
  state=$(new_state "sig-$sig")
  echo 2 > "$state/stop-delay"
  sandbox "$state" -- bash -c '
    ulimit -c 0
    set -m  # job control: a background job keeps the default SIGINT and SIGQUIT
    "$0" "pw-signals" > /var/sandbox/collector-out 2>&1 &
    pid=$!
    while [ ! -e /var/sandbox/stop-begun ]; do sleep 0.05; done
    kill -s "$1" $pid
    wait $pid
    echo $? > /var/sandbox/collector-status' "$GRINDLE" "$sig" &
done
wait

for sig in "${signals[@]}"; do
  state=$E2E_WORK/sig-$sig
  verbs=$(awk '/^== systemctl/{getline v; print v}' "$state/calls.log" | tr '\n' ' ')
  check "SIG$sig during stop: start follows the stop" bash -c "[[ '$verbs' == 'stop -l start '* ]]"
  check "SIG$sig: daemon left running" [ "$(cat "$state/service-state")" = running ]
  expected_status=$((128 + $(kill -l "$sig")))
  check "SIG$sig: then ends the run as usual" [ "$(cat "$state/collector-status")" = "$expected_status" ]
  check "SIG$sig: no query after the interrupt" bash -c "! grep -q quorControl '$state/calls.log'"
done

# A ^C typed at the terminal goes to the whole foreground process group.
# During the start it must not cut the start short: the service manager
# runs in a group of its own.
state=$(new_state group-interrupt)
echo 2 > "$state/start-delay"
sandbox "$state" -- bash -c '
  ulimit -c 0
  set -m
  "$0" "pw-signals" > /var/sandbox/collector-out 2>&1 &
  pid=$!
  while [ ! -e /var/sandbox/start-begun ]; do sleep 0.05; done
  kill -s INT -- -$pid
  wait $pid
  echo $? > /var/sandbox/collector-status' "$GRINDLE"
check "^C to the group during start: the start completes" [ "$(cat "$state/service-state")" = running ]
check "^C to the group during start: then ends the run" [ "$(cat "$state/collector-status")" = 130 ]

finish
