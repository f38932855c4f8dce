#!/usr/bin/env bash
# The fleet playbook on 12 sandbox hosts: 8 healthy, 2 unreachable (their
# sandbox never starts), 1 whose collector hangs past the per-host limit and
# 1 whose collector fails. The hung collector is stopped at the limit and
# recorded as timed out soon after, the other hosts are not held by it,
# fleet-status.json says what happened on each host, and the fleet page has 12 rows, the 4 without a bundle marked with
# their reason and counted in the summary. A second run of only the two
# unreachable hosts (no host gives a bundle) still records them, keeps the
# time since when they are unreachable and makes the page.
source "$(dirname "$0")/lib.sh"
limit=30   # the per-host limit of the hung and the failing host, in seconds
# The healthy hosts' limit: their collectors (the quick build) end in
# seconds, but a loaded machine may stretch them past the hung host's limit,
# and they are not what the limit is tested on.
good_limit=600
# How long after the hung collector's limit the play may take to record it,
# and the other hosts' bundles: a poll, a few tasks on every host and the
# fetches, on a loaded machine. Less than the 600 s a hung host would hold
# the play without its limit. The sandboxes' start, which is most of the
# play and grows with the load, is before the limit's clock.
after=240

good=(good-01 good-02 good-03 good-04 good-05 good-06 good-07 good-08)
down=(down-1 down-2)

# The stand-in of the host whose collector hangs: it notes when it started
# and when it was stopped (seconds since the epoch; the sandbox shares this
# machine's clock), and otherwise waits for ever.
cat > "$work/hung-collector" <<'EOF'
#!/bin/bash
trap 'echo "$EPOCHREALTIME" > /var/sandbox/hung.stopped; exit 143' TERM
echo "$EPOCHREALTIME" > /var/sandbox/hung.started
sleep 600 & wait
EOF
chmod 0755 "$work/hung-collector"

# inventory FILE HOST...: sandbox hosts, each with its own state directory;
# the quick collector build, so the healthy hosts finish well inside the limit.
inventory() {
  local file=$1 host
  shift
  {
    echo "[quorbelin_servers]"
    for host in "$@"; do
      case $host in
        down-*) echo "$host grindle_sandbox_state_dir=$work/state/$host grindle_sandbox_run=/bin/false" ;;
        hung) echo "$host grindle_sandbox_state_dir=$work/state/$host grindle_binary=$work/hung-collector" ;;
        broken) echo "$host grindle_sandbox_state_dir=$work/state/$host grindle_binary=/bin/false" ;;
        *) echo "$host grindle_sandbox_state_dir=$work/state/$host grindle_host_timeout=$good_limit" ;;
      esac
    done
    echo "[quorbelin_servers:vars]"
    echo "ansible_connection=grindle_sandbox"
    echo "ansible_become=false"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "grindle_binary=$BUILD/Grindleprobe_quick"
    echo "grindle_host_timeout=$limit"
    echo "grindle_poll_interval=2"
  } > "$file"
}

# play NAME INVENTORY: runs the playbook; its output, status and seconds
# land in $work/NAME.{out,status,seconds}.
play() {
  local name=$1 inv=$2 start
  start=$(date +%s)
  (cd "$FLEET" && ansible-playbook -i "$inv" collect.yml -e grindle_bundles_dir="$work/bundles" \
     -e grindle_inspect="$BUILD/inspect/grindle-inspect" > "$work/$name.out" 2>&1)
  echo $? > "$work/$name.status"
  echo $(($(date +%s) - start)) > "$work/$name.seconds"
}

# ---- run 1: the whole fleet ----
inventory "$work/inv1.ini" "${good[@]}" "${down[@]}" hung broken
play run1 "$work/inv1.ini"
# The sandboxes end once ansible-playbook has gone; wait for their last word.
for host in "${good[@]}" hung broken; do
  for _ in $(seq 50); do [[ -f $work/state/$host/exit-status ]] && break; sleep 0.2; done
done

check "the play reports its failed hosts (status $(cat "$work/run1.status"))" test "$(cat "$work/run1.status")" = 2
check "the hung collector was started" test -s "$work/state/hung/hung.started"
check "the hung collector was stopped" test -s "$work/state/hung/hung.stopped"
for host in "${down[@]}" hung broken; do
  check "the recap counts $host as failed" grep -qE "^$host +: .*failed=1" "$work/run1.out"
done
for host in "${good[@]}"; do
  check "$host gave its bundle" test -s "$work/bundles/$host.tgz"
done

# fleet-status.json: "host outcome exit limit since" per host.
status_lines() {
  /usr/bin/python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["hosts"]:
    print(r["host"], r["outcome"], r.get("exit", "-"), r.get("limit", "-"), r.get("since", "-"), r.get("time", "-"))
' "$work/bundles/fleet-status.json"
}
status_lines > "$work/status1"
check "the record has one line per host" test "$(wc -l < "$work/status1")" = 12
for host in "${good[@]}"; do
  check "$host: fetched, exit status 0" grep -qE "^$host fetched 0 - - 20" "$work/status1"
done
for host in "${down[@]}"; do
  check "$host: unreachable, with the time since" grep -qE "^$host unreachable - - 20[0-9-]+T[0-9:]+Z " "$work/status1"
done
check "hung: timed out at the limit" grep -qE "^hung timed-out - $limit - 20" "$work/status1"

# The times, from the hung collector's own notes and the record: the limit
# is timed from the hung collector's start, and the rest of the play from
# its stop, not the play as a whole (its sandboxes' start depends on the
# machine's load, not on the limit). The record's times are whole seconds.
epoch() { date -u -d "$1" +%s; }
record_time() { epoch "$(awk -v h="$1" '$1 == h { print $6 }' "$work/status1")"; }
hung_started=$(cut -d. -f1 "$work/state/hung/hung.started" 2>/dev/null)
hung_stopped=$(cut -d. -f1 "$work/state/hung/hung.stopped" 2>/dev/null)
hung_started=${hung_started:-0} hung_stopped=${hung_stopped:-0}
ran=$((hung_stopped - hung_started))
# timeout(1) starts the stand-in and signals it exactly $limit s after its
# own start: a loaded machine can start the stand-in a little late, never
# signal it early.
check "the hung collector was stopped at the limit (after $ran s; limit $limit s)" \
  test "$ran" -ge $((limit - 5)) -a "$ran" -le $((limit + 5))
recorded=$(($(record_time hung) - hung_started))
check "the hung host is recorded as timed out soon after its limit ($recorded s after its start; at most $limit s + $after s)" \
  test "$recorded" -ge "$limit" -a "$recorded" -le $((limit + after))
for host in "${good[@]}"; do
  held=$(($(record_time "$host") - hung_started))
  check "$host is not held by the hung host: its bundle is recorded $held s after the hung start (at most $limit s + $after s)" \
    test "$held" -le $((limit + after))
done
check "broken: failed with exit status 1" grep -qE "^broken failed 1 - - 20" "$work/status1"

# The page: 12 rows, the 4 without a bundle marked with their reason.
page=$work/bundles/fleet.html
check "the page has 12 rows" test "$(grep -c '^<tr data-i=' "$page")" = 12
check "the page marks 4 hosts without a bundle" test "$(grep -c '^<tr data-i="[0-9]*" class="no-bundle">' "$page")" = 4
row() { grep "^<tr data-i=\"[0-9]*\" class=\"no-bundle\"><td title=\"$1\">$1</td>" "$page"; }
for host in "${down[@]}"; do
  check "$host's row: unreachable since" grep -q 'no bundle: unreachable since 20[0-9-]* [0-9:]* UTC: ' <(row "$host")
done
check "hung's row: timed out" grep -q "no bundle: timed out: the collector did not end within $limit s" <(row hung)
check "broken's row: the exit status and its meaning" \
  grep -q 'no bundle: the collector failed with exit status 1 (the output directory could not be used' <(row broken)
check "the summary counts them" grep -q '^<p class="summary">12 hosts: .*, 4 no bundle</p>' "$page"
check "the play's summary names each host without a bundle" \
  test "$(grep -cE 'NO BUNDLE +(down-1|down-2|hung|broken) +no bundle: ' "$work/run1.out")" = 4

# ---- run 2: the two unreachable hosts again ----
since1=$(awk '$1 == "down-1" { print $5 }' "$work/status1")
inventory "$work/inv2.ini" "${down[@]}"
play run2 "$work/inv2.ini"
status_lines > "$work/status2"
check "run 2 records its two hosts" test "$(wc -l < "$work/status2")" = 2
check "down-1 is still unreachable since the first run" grep -qE "^down-1 unreachable - - $since1 " "$work/status2"
# A run in which no host gave a bundle still ends with the record and the
# page, and still fails.
check "run 2 reports its failed hosts (status $(cat "$work/run2.status"))" test "$(cat "$work/run2.status")" = 2
check "run 2's page has the two rows without a bundle" \
  test "$(grep -c '^<tr data-i="[0-9]*" class="no-bundle">' "$page")" = 2
check "run 2's page keeps the time since when down-1 is unreachable" \
  grep -q "no bundle: unreachable since ${since1:0:10} ${since1:11:8} UTC" <(row down-1)

if [[ $E2E_FAILED -gt 0 ]]; then
  for file in run1.out run2.out; do echo "== $file" >&2; tail -60 "$work/$file" >&2; done
fi
finish
