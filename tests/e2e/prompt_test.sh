#!/usr/bin/env bash
# The --password-stdin prompt at a terminal, with standard output redirected
# to a file (tests/e2e/prompt_pty.py plays the administrator):
#  - the prompt shows on the terminal and never lands in the file; the
#    password typed (a blank at its end included) reaches the control tool
#    whole and is never shown;
#  - ^C, TERM or HUP at the prompt end the run by that signal, as always,
#    with nothing gathered, and leave the terminal echoing.
source "$(dirname "$0")/lib.sh"
PTY=$E2E_REPO/tests/e2e/prompt_pty.py

typed='pw-Zq60 typed at a terminal '
actions=("type:$typed" INT TERM HUP)
for action in "${actions[@]}"; do
  state=$(new_state "prompt-${action%%:*}")
  sandbox "$state" -- /usr/bin/python3 "$PTY" "$GRINDLE" "$action" /var/sandbox &
done
wait

state=$E2E_WORK/prompt-type
check "typed: the prompt is on the terminal" grep -qF 'daemonAdminPassword: ' "$state/screen"
check "typed: not in the redirected standard output" \
  bash -c "! grep -q daemonAdminPassword '$state/stdout'"
check "typed: the redirected output has the run's own text" grep -q 'QuorbelinDiag.tgz' "$state/stdout"
check "typed: the run completes ($(cat "$state/status"))" grep -qx 'exit 0' "$state/status"
expect_queries "typed" "$state" "$typed"
check "typed: the password was not shown" bash -c "! grep -qF Zq60 '$state/screen' '$state/stdout'"
check "typed: the terminal echoes at the end" grep -qx on "$state/echo"

for action in INT TERM HUP; do
  state=$E2E_WORK/prompt-$action
  number=$(kill -l "$action")
  check "$action at the prompt: ends the run by the signal ($(cat "$state/status"))" \
    grep -qx "signal $number" "$state/status"
  check "$action at the prompt: the terminal echoes again" grep -qx on "$state/echo"
  check "$action at the prompt: the prompt was up" grep -qF 'daemonAdminPassword: ' "$state/screen"
  check "$action at the prompt: nothing gathered" bash -c "! grep -q Quorbelin '$state/tmp-listing'"
  check "$action at the prompt: the service manager was never called" test ! -e "$state/calls.log"
done

finish
