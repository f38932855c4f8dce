#!/usr/bin/env bash
# The command line on the sample host.
#  - Help, version and refused arguments print their text, end with their
#    status (0, 0, 2), and gather nothing: no report directory, no bundle,
#    no call to the service manager (so no daemon is stopped).
#  - "--" makes a dash-led argument the password.
#  - --password-stdin: each hostile password reaches the control tool byte
#    for byte (only its first line, for the one with a newline), and no
#    command line read during the run shows it (the control tool's own
#    apart: the password is one of its arguments).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/hostile_passwords.sh"

usage_head=$'\nUsage: ./Grindleprobe [daemonAdminPassword]\n\nThe daemon\'s admin password will not be recorded by this code.'

# ---- runs that end before gathering anything ----
# name|expected status|stdin|arguments (tab-separated)
quick_cases=(
  "help-short|0||-h"
  "help-long|0||--help"
  "help-after-password|0||pw-Zq30	--help"
  "version-short|0||-V"
  "version-long|0||--version"
  "unknown-short|2||-x"
  "unknown-long|2||--no-such-option"
  "dash-password|2||-Zq31-mistyped-password"
  "unknown-after-password|2||pw-Zq32	-v"
  "stdin-and-argument|2|pw-Zq33|--password-stdin	pw-Zq34"
  "stdin-empty|2||--password-stdin"
  "stdin-blank-line|2|\n|--password-stdin"
)
for case in "${quick_cases[@]}"; do
  IFS='|' read -r name status input args <<< "$case"
  IFS=$'\t' read -r -a argv <<< "$args"
  state=$(new_state "$name")
  printf "$input" > "$state/stdin"
  SANDBOX_STDIN=$state/stdin sandbox "$state" -- "$GRINDLE" "${argv[@]}" &
done
wait

for case in "${quick_cases[@]}"; do
  IFS='|' read -r name status input args <<< "$case"
  state=$E2E_WORK/$name
  out=$(cat "$state/stdout")
  check "$name: exit status $status (was $(cat "$state/exit-status"))" \
    test "$(cat "$state/exit-status")" = "$status"
  check "$name: nothing gathered" bash -c "! grep -q Quorbelin '$state/tmp-listing'"
  check "$name: the service manager was never called" test ! -e "$state/calls.log"
  check "$name: no prompt" bash -c "! grep -q 'Continue without password' <<< \"\$0\"" "$out"
  check "$name: nothing on standard error" test ! -s "$state/stderr"
  check "$name: no argument echoed" bash -c "! grep -q Zq <<< \"\$0\"" "$out"
  case $name in
    help-*) check "$name: the usage text" test "${out:0:${#usage_head}}" = "$usage_head" ;;
    version-*) check "$name: name and version ($out)" grep -qxE 'Grindleprobe [0-9]+\.[0-9]+\.[0-9]+' <<< "$out" ;;
    unknown-* | dash-password | stdin-and-argument)
      check "$name: says why, then the usage text" grep -qF "$usage_head" <<< "$out" ;;
    stdin-*) check "$name: says there is no password" grep -qx 'Grindleprobe: no password on standard input' <<< "$out" ;;
  esac
done

# ---- full runs: "--" with a dash-password, and --password-stdin ----
# run STATE ARGS...: runs the collector with ARGS, standard input from
# STATE/password-line, and records every command line in the sandbox
# every 50 ms until the collector ends.
run() {
  local state=$1
  shift
  SANDBOX_STDIN=$state/password-line sandbox "$state" -- bash -c '
    # (A background command would get /dev/null as its standard input.)
    "$0" "$@" <&0 &
    pid=$!
    # One line per process: its file name, then its arguments, NUL-separated.
    while kill -0 "$pid" 2> /dev/null; do
      grep -a -H "" /proc/[0-9]*/cmdline 2> /dev/null
      sleep 0.05
    done > /var/sandbox/cmdlines
    wait "$pid"' "$GRINDLE" "$@"
}

dash_password='-Zq40-dash password'
state=$(new_state dashdash)
: > "$state/password-line"
run "$state" -- "$dash_password" &
for i in "${!HOSTILE_PASSWORDS[@]}"; do
  state=$(new_state "stdin$i")
  printf '%s\n' "${HOSTILE_PASSWORDS[$i]}" > "$state/password-line"
  run "$state" --password-stdin &
done
wait

# check_full_run LABEL STATE PASSWORD: the run completed, the control tool
# got PASSWORD in each of its seven queries and, with --password-stdin, no
# other command line or terminal line showed it.
check_full_run() {
  local label=$1 state=$2 pw=$3
  check "$label: run completes (status $(cat "$state/exit-status"))" test "$(cat "$state/exit-status")" = 0
  expect_queries "$label" "$state" "$pw"
  check "$label: command lines were read during the run" grep -qa 'Grindleprobe' "$state/cmdlines"
  # As an argument, the password passes through the command line of the
  # shell that starts the collector; only a password on standard input
  # shows in none. '-h' is in too many command lines to look for.
  if [[ $label == *--password-stdin* && $pw != -h ]]; then
    check "$label: in no command line but the control tool's" \
      bash -c "! grep -av quorControl '$state/cmdlines' | grep -qaF -- \"\$0\"" "$pw"
    check "$label: not on the terminal" \
      bash -c "! grep -qF -- \"\$0\" '$state/stdout' '$state/stderr'" "$pw"
  fi
}

check_full_run "-- then a dash-password" "$E2E_WORK/dashdash" "$dash_password"
for i in "${!HOSTILE_PASSWORDS[@]}"; do
  pw=${HOSTILE_PASSWORDS[$i]}
  # One line is read: the password with a newline gives its first line.
  check_full_run "--password-stdin, password $i (${#pw} bytes)" "$E2E_WORK/stdin$i" "${pw%%$'\n'*}"
done

finish
