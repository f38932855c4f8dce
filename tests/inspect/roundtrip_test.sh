#!/usr/bin/env bash
# Collects on the sandboxed sample host, reads the bundle back with
# grindle-inspect and compares the facts with what the fixture holds.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/schema.sh"
INSPECT=$(readlink -f "$2")/inspect/grindle-inspect
here=$(cd "$(dirname "$0")" && pwd)

state=$(new_state roundtrip)
sandbox "$state" -- "$GRINDLE" secret-password
dir=$(unpack "$state")

"$INSPECT" --json "$state/bundle.tgz" > "$state/facts.json"
check "--json exits 0" test $? -eq 0
check_schema "$state/facts.json"
if /usr/bin/python3 "$here/roundtrip_check.py" "$state/facts.json" "$dir" "$E2E_REPO/tests/sandbox/host" \
     "$E2E_REPO/tests/sandbox/fakes/quorControl" > "$state/check.log"; then
  pass
else
  fail "facts differ from the fixture"
  grep FAIL "$state/check.log" >&2
fi

# The terminal summary: one state line for the host, then its findings.
"$INSPECT" "$state/bundle.tgz" > "$state/summary" < /dev/null
check "summary exits 0" test $? -eq 0
check "summary starts with the host's state line" \
  grep -qE "^(CRITICAL|WARNING|OK)  $(uname -n)  $state/bundle.tgz  \(" <(head -1 "$state/summary")
check "summary lists the clock skew with its line" grep -q "clock-skew  daemonControl.txt:[0-9]" "$state/summary"
check "no colour when not on a terminal" bash -c "! grep -q $'\033' '$state/summary'"
finish
