# Sourced by the end-to-end tests. Each test script gets the collector's
# path as $1, runs it on the sandboxed sample host (tests/sandbox/run) and
# checks what it printed, what the fakes recorded and what the bundle holds.
set -u

GRINDLE=$(readlink -f "$1")
E2E_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SANDBOX_RUN=$E2E_REPO/tests/sandbox/run
E2E_PASSED=0
E2E_FAILED=0
E2E_WORK=$(mktemp -d /var/tmp/grindle-e2e.XXXXXX)
trap '[[ -n ${E2E_KEEP:-} ]] && echo "kept $E2E_WORK" >&2 || rm -rf "$E2E_WORK"' EXIT

# new_state NAME: a fresh state directory for one sandbox run.
new_state() {
  mkdir -p "$E2E_WORK/$1"
  echo "$E2E_WORK/$1"
}

# sandbox STATE [sandbox options] -- COMMAND...: runs COMMAND in the sandbox
# with STATE as /var/sandbox; its stdout and stderr land in STATE/stdout and
# STATE/stderr. Returns the command's exit status. Standard input is empty
# unless SANDBOX_STDIN names a file.
sandbox() {
  local state=$1
  shift
  "$SANDBOX_RUN" --state "$state" --expose "$(dirname "$GRINDLE")" "$@" \
    < "${SANDBOX_STDIN:-/dev/null}" > "$state/stdout" 2> "$state/stderr"
}

# unpack STATE: unpacks STATE/bundle.tgz and prints the report directory.
unpack() {
  rm -rf "$1/bundle"
  mkdir -p "$1/bundle"
  tar -C "$1/bundle" -xzf "$1/bundle.tgz" 2>/dev/null
  echo "$1/bundle/QuorbelinDiagnostic"
}

# normalize FILE: the file with every timestamp header line (ctime's text)
# replaced by <TIMESTAMP>.
normalize() {
  sed -E 's/^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$/<TIMESTAMP>/' "$1"
}

# The host line the collector writes: uname's five fields.
host_line() {
  uname -snrvm
}

pass() {
  E2E_PASSED=$((E2E_PASSED + 1))
}

fail() {
  E2E_FAILED=$((E2E_FAILED + 1))
  echo "FAIL: $*" >&2
}

# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass; else fail "$what"; fi
}

# expect_same DESCRIPTION EXPECTED_TEXT ACTUAL_FILE: exact comparison of the
# normalised file with the text; shows a diff when they differ.
expect_same() {
  local what=$1 expected=$2 actual=$3
  if [[ ! -f $actual ]]; then
    fail "$what: $actual is missing"
    return
  fi
  if diff -u <(printf '%s' "$expected") <(normalize "$actual") > "$E2E_WORK/diff"; then
    pass
  else
    fail "$what"
    head -60 "$E2E_WORK/diff" >&2
  fi
}

# expect_queries LABEL STATE PASSWORD: the fake control tool got the exact
# argument vector of each of the seven queries, in order, with PASSWORD as
# one whole argument, and no eighth call.
expect_queries() {
  local label=$1 state=$2 pw=$3 q=0 option
  for option in --GetDaemonVersion --GetDaemonTimeStamp --GetDaemonLicenseStatus \
                --GetDaemonLicenseSource --GetDaemonCompID --GetDaemonPID --GetDaemonLicenseUsage; do
    printf '%s\0' --ControlUsername admin --ControlPassword "$pw" "$option" > "$state/expected-args"
    if ! cmp -s "$state/expected-args" "$state/quorControl.args.$q"; then
      fail "$label: query $q ($option) did not get the exact arguments"
    fi
    q=$((q + 1))
  done
  check "$label: seven queries" test "$q" = 7 -a ! -e "$state/quorControl.args.7"
}

# finish: the closing line, and the script's exit status.
finish() {
  echo "$E2E_PASSED passed, $E2E_FAILED failed"
  [[ $E2E_FAILED -eq 0 ]]
}
