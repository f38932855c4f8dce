#!/usr/bin/env bash
# Hostile and long passwords: each reaches the control tool as exactly one
# argument, byte for byte, runs nothing of its own, and appears in no report,
# on no terminal line, and not in the collector's own command line.
source "$(dirname "$0")/lib.sh"

source "$(dirname "$0")/hostile_passwords.sh"
passwords=("${HOSTILE_PASSWORDS[@]}")

# One sandbox per password, all at once.
for i in "${!passwords[@]}"; do
  state=$(new_state "pw$i")
  printf '%s' "${passwords[$i]}" > "$state/password"
  # A password that starts with "-" follows "--", or it would be an option.
  dashdash=()
  [[ ${passwords[$i]} == -* ]] && dashdash=(--)
  sandbox "$state" -- bash -c '
    "$0" "$@" "$(cat /var/sandbox/password)" &
    pid=$!
    # While the collector runs, its command line must not show the password.
    while [ ! -e /var/sandbox/stop-begun ]; do sleep 0.05; done
    tr "\0" "\n" < /proc/$pid/cmdline > /var/sandbox/cmdline
    wait $pid
    ls /tmp > /var/sandbox/tmp-names' "$GRINDLE" "${dashdash[@]}" &
done
wait

for i in "${!passwords[@]}"; do
  pw=${passwords[$i]}
  state=$E2E_WORK/pw$i
  label="password $i (${#pw} bytes)"
  check "$label: run completes" [ "$(cat "$state/exit-status")" = 0 ]
  # Each query's exact argument vector: the password is one argument, whole.
  expect_queries "$label" "$state" "$pw"
  check "$label: shell ran nothing" bash -c "! grep -q pwned '$state/tmp-names'"
  check "$label: not in the collector's command line" bash -c "! grep -qF -e '-Zq' -e 'QQQ' -e 'WWW' '$state/cmdline'"
  [[ $pw == -h ]] && continue
  dir=$(unpack "$state")
  # Search every report and the terminal output for the password (for the
  # two-line one, for each line).
  leaked=no
  while IFS= read -r part; do
    if grep -rqF -e "$part" "$dir" "$state/stdout" "$state/stderr"; then leaked=yes; fi
  done <<< "$pw"
  check "$label: in no report or terminal line" [ "$leaked" = no ]
done

finish
