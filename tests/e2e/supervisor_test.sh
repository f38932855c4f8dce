#!/usr/bin/env bash
# Every process the collector starts is its own and ends with the run, and
# the password goes nowhere but into the control tool's arguments: an
# interrupt at any point leaves no process behind, the daemon is never left
# stopped (not even by kill -9), chatty tools and crashes put the password
# into no file, and odd starting conditions (closed descriptors, a planted
# tar on PATH, an ignored SIGCHLD, a locale) change nothing. Most cases use
# the test build whose limits are divided by ten.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
INNER=$E2E_REPO/tests/e2e/supervisor_inner.sh
PW='Sup3r-s3cret pw'

said() { grep -qF -- "$2" "$1"; }
running() { [[ $(cat "$1/service-state" 2>/dev/null || echo running) == running ]]; }
# The password appears nowhere in the bundle: no member's content or name.
bundle_clean() {
  local dir
  dir=$(unpack "$1")
  ! grep -rqaF -- "$PW" "$dir" && ! (cd "$dir" && find . | grep -qF -- "$PW")
}
# No process of the run is left (in the listing $2, ps-after by default):
# none with the password on its command line, and none in a process group
# of its own (the collector and everything it starts have theirs; the
# test's own processes and the sample host's have the sandbox's). A process
# stuck on a dead mount cannot die until the mount answers: with $3 = D,
# such a one (state D) may remain, and must be gone once the mount is
# released.
nothing_left() {
  local listing=$1/${2:-ps-after} allowed=${3:-none}
  ! grep -qF -- "$PW" "$listing" &&
    ! awk -v allowed="$allowed" '$2 != 0 && $4 != "ps" && substr($3, 1, 1) != allowed { found = 1 }
                                 END { exit !found }' "$listing"
}

# --- Interrupts: at a hung query, a hung stop, a section stuck on a dead mount.
situations=(query stop mount)
for sig in INT TERM HUP; do
  for at in "${situations[@]}"; do
    state=$(new_state "$sig-$at")
    printf '%s\n' "$PW" > "$state/password"
    case $at in
      query) echo --GetDaemonVersion > "$state/quorControl.hang"
             sandbox "$state" -- env ACT=$sig "$INNER" quorControl.args.0 "$QUICK" & ;;
      stop) echo 1000 > "$state/stop-delay"
            sandbox "$state" -- env ACT=$sig "$INNER" stop-begun "$QUICK" & ;;
      mount) sandbox "$state" -- env ACT=$sig DEAD=/var/www/share "$INNER" hung "$QUICK" & ;;
    esac
  done
  wait
done
for sig in INT TERM HUP; do
  for at in "${situations[@]}"; do
    state=$E2E_WORK/$sig-$at
    check "$sig at a hung $at: the run ends by the signal" \
      [ "$(cat "$state/collector-status")" = $((128 + $(kill -l $sig))) ]
    check "$sig at a hung $at: no process of the run is left" nothing_left "$state" ps-after D
    check "$sig at a hung $at: none once the mount answers" nothing_left "$state" ps-released
    check "$sig at a hung $at: the daemon is running" running "$state"
  done
  check "$sig at a hung stop: the start still ran" said "$E2E_WORK/$sig-stop/calls.log" start
done

# --- kill -9 between the stop and the start: the guardian starts the daemon.
state=$(new_state kill-9)
echo 1 > "$state/stop-delay"
printf '%s\n' "$PW" > "$state/password"
sandbox "$state" -- bash -c 'ACT=KILL "$0" stop-begun "$1"
  for _ in $(seq 150); do [ "$(cat /var/sandbox/service-state)" = running ] && break; sleep 0.1; done' \
  "$INNER" "$QUICK"
verbs=$(awk '/^== systemctl/{getline v; print v}' "$state/calls.log" | tr '\n' ' ')
check "kill -9 during the stop: a start follows ($verbs)" bash -c "[[ '$verbs' == 'stop start ' ]]"
check "kill -9 during the stop: the daemon is running again" running "$state"
check "kill -9 during the stop: no process with the password" bash -c "! grep -qF -- '$PW' '$state/ps-after'"

# --- Dead mounts where the driver itself looks: the control tool's directory,
# the service manager.
for dead in /etc/quorbelin/bin /usr/bin/systemctl; do
  state=$(new_state "dead-${dead//\//-}")
  printf '%s\n' "$PW" > "$state/password"
  sandbox "$state" -- env ACT=0 DEAD=$dead "$INNER" hung "$QUICK" &
done
wait
state=$E2E_WORK/dead--etc-quorbelin-bin
check "dead control tool directory: exit 0" [ "$(cat "$state/collector-status")" = 0 ]
dir=$(unpack "$state")
check "dead control tool directory: the bundle is made" test -s "$dir/journalctl.log"
check "dead control tool directory: the time-out is said" said "$dir/daemonControl.txt" \
  "timed out after 1 s: looking for /etc/quorbelin/bin/quorControl, continuing..."
# The manifest says which section timed out, and each time-out it records
# has its line in the reports.
manifest=$dir/manifest.json
check "dead control tool directory: the manifest records the listing's time-out" \
  /usr/bin/python3 -c 'import json, sys
steps = json.load(open(sys.argv[1]))["steps"]
assert any(s["kind"] == "section" and s["name"] == "daemon installation report" and s["outcome"] == "timed-out" for s in steps)' "$manifest"
check "dead control tool directory: every time-out of the manifest is in a report" \
  /usr/bin/python3 -c 'import json, sys, glob
steps = json.load(open(sys.argv[1]))["steps"]
text = "".join(open(f, errors="replace").read() for f in glob.glob(sys.argv[2] + "/*") if f.endswith((".txt", ".log")))
for s in steps:
    if s["outcome"] == "timed-out":
        assert "s: " + s["name"] in text, s["name"]' "$manifest" "$dir"
state=$E2E_WORK/dead--usr-bin-systemctl
check "dead service manager: exit 0" [ "$(cat "$state/collector-status")" = 0 ]
dir=$(unpack "$state")
check "dead service manager: the bundle is made" test -s "$dir/journalctl.log"
for report in daemonControl.txt systemctl.log; do
  check "dead service manager: the time-out is said in $report" said "$dir/$report" \
    "timed out after 1 s: looking for /usr/bin/systemctl, continuing..."
done
check "dead service manager: the daemon was not stopped" bash -c "! grep -q '^stop' '$state/calls.log'"

# --- Tools that print the password; a log that holds it.
state=$(new_state chatty)
touch "$state/quorControl.echo"
printf '%s' "$PW" > "$state/journal-secret"
sandbox "$state" -- bash -c 'echo "Dec 07 09:00:04 lichost Halvermoorixd[4242]: admin login with $1" >> /etc/quorbelin/logs/server.log
  echo "Dec 07 09:00:04 lichost Halvermoorixd[4242]: admin login with $1" >> /var/log/messages
  "$0" "$1"' "$GRINDLE" "$PW"
dir=$(unpack "$state")
check "chatty tools: no occurrence of the password in the bundle" bundle_clean "$state"
check "chatty tools: the echo is masked" said "$dir/daemonControl.txt" \
  "login refused for admin with password ********"
check "chatty tools: masked across the pipe's 64 KiB boundary" said "$dir/journalctl.log" "jjj********"
check "chatty tools: masked in the copied log" said "$dir/server.log" "admin login with ********"
check "chatty tools: masked in the system-log matches" said "$dir/syslog.txt" "admin login with ********"
check "chatty tools: facts.json records each question's exit status and time" \
  /usr/bin/python3 -c 'import json, sys
queries = json.load(open(sys.argv[1]))["queries"]
assert sorted(queries) == sorted(["version", "time", "licenseStatus", "licenseSource", "computerId", "pid", "licenseUsage"])
assert all(q["exitStatus"] == 0 and q["askedAt"] > 1.7e9 for q in queries.values())' "$dir/facts.json"
check "chatty tools: nothing on the terminal" bash -c "! grep -qF -- '$PW' '$state/stdout' '$state/stderr'"

# --- Crashes with core files allowed: none holds the password.
state=$(new_state cores)
echo --GetDaemonVersion > "$state/quorControl.hang"
printf '%s\n' "$PW" > "$state/password"
sandbox "$state" -- env ACT=SEGV CORES=1 "$INNER" quorControl.args.0 "$QUICK"
check "crash with cores allowed: the collector died of it" [ "$(cat "$state/collector-status")" = 139 ]
check "crash with cores allowed: no core file holds the password" \
  bash -c "! grep -rqaF -- '$PW' '$state/cores'"
check "crash with cores allowed: no process left" nothing_left "$state"

# --- Started with SIGCHLD ignored: a failed start is still said.
state=$(new_state sigchld-ignored)
echo 1 > "$state/start-exit"
sandbox "$state" -- /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
os.execv(sys.argv[1], sys.argv[1:])' "$QUICK" "$PW"
check "SIGCHLD ignored: the failed start is said" said "$state/stdout" \
  "The daemon's start did not succeed (systemctl exit status 1)"

# --- A control tool that leaves a helper holding its output.
helper=$(new_state helper)
touch "$helper/quorControl.helper"
sandbox "$helper" -- "$QUICK" "$PW"
check "helper holding the output: no time-out line" \
  bash -c "! grep -q 'timed out' '$(unpack "$helper")/daemonControl.txt'"
check "helper holding the output: the answers are there" \
  said "$E2E_WORK/helper/bundle/QuorbelinDiagnostic/daemonControl.txt" "Seats in use: 3 of 25"
# The seven queries, timed by the fake's own log from the first call to the
# last: waiting out each query's 3 s limit for the helper would take six
# limits at least; the short grace after each exit, with a loaded machine's
# slow starts, stays well below that.
span=$(awk '/^== quorControl/ { if (first == "") first = $3; last = $3 }
            END { printf "%.1f\n", last - first }' "$helper/calls.log")
check "helper holding the output: no query waits for it (7 queries in $span s; waiting would take 18 s)" \
  awk -v s="$span" 'BEGIN { exit !(s < 6 * 3) }'

# --- Standard descriptors closed at start.
for closed in "1" "0 1 2"; do
  state=$(new_state "closed-${closed// /}")
  redirs=""
  for fd in $closed; do redirs+=" $fd>&-"; done
  sandbox "$state" -- bash -c "\"\$0\" \"\$1\" $redirs" "$QUICK" "$PW"
  check "descriptors $closed closed: exit 0" [ "$(cat "$state/exit-status")" = 0 ]
  dir=$(unpack "$state")
  for report in daemon.txt webpage.txt diskspace.txt pidlist.txt proclist.txt network.txt \
                daemonControl.txt systemctl.log journalctl.log syslog.txt; do
    check "descriptors $closed closed: $report is in the bundle" test -s "$dir/$report"
  done
done

# --- A tar, gzip and rm planted in the current directory, PATH with an empty element.
state=$(new_state planted)
sandbox "$state" -- bash -c 'mkdir -p /tmp/planted && cd /tmp/planted
  for tool in tar gzip rm; do
    printf "#!/bin/sh\ntouch /var/sandbox/planted-%s-ran\n" $tool > $tool; chmod 755 $tool
  done
  PATH=":/usr/bin:/bin" "$0" "$1"' "$QUICK" "$PW"
check "planted tools: none ran" bash -c "! ls '$state'/planted-*-ran 2>/dev/null | grep -q ."
check "planted tools: the bundle is made" test -s "$state/bundle.tgz"

# --- A locale and a pager in the environment change no byte.
plain=$(new_state env-plain)
styled=$(new_state env-styled)
touch "$plain/show-env" "$styled/show-env"
sandbox "$plain" -- "$QUICK" "$PW"
sandbox "$styled" -- env LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LC_TIME=fr_FR SYSTEMD_PAGER=less \
  "$QUICK" "$PW"
a=$(unpack "$plain") b=$(unpack "$styled")
for report in systemctl.log journalctl.log daemonControl.txt; do
  check "locale and pager: $report unchanged" cmp -s <(normalize "$a/$report") <(normalize "$b/$report")
done
check "locale and pager: the tools saw the C locale" said "$b/journalctl.log" \
  "LANG= LC_ALL=C LC_TIME= SYSTEMD_PAGER="

finish
