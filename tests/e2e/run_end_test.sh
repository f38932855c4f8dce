#!/usr/bin/env bash
# How a run ends when its last steps meet trouble:
#  - a file-size limit (ulimit -f 200) cuts the daemon's log copy: the copy
#    is named as not written in full, the run goes on to its end with exit
#    status 3, and every other file of the bundle is whole;
#  - SIGHUP or SIGTERM while the bundle is packed: the half bundle is
#    removed, the reports stay, and the next run's first line names them;
#  - a directory planted at the bundle's path during the run: named with
#    its owner when the bundle is to be put there.
# Uses the test build whose limits are divided by ten.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
PW='End-of-run-pw'

said() { grep -qF -- "$2" "$1"; }

# --- ulimit -f 200 (200 KiB per file) and a 300 KB daemon log.
limited=$(new_state file-size-limit)
sandbox "$limited" -- bash -c '
  for n in $(seq 3000); do printf "%099d\n" "$n"; done > /etc/quorbelin/logs/server.log
  mkdir /var/sandbox/sources
  cp /etc/quorbelin/logs/server.log /etc/quorbelin/Halvermoorixd.conf \
     /etc/quorbelin/db/data/postgresql.conf /etc/httpd/logs/error_log /var/sandbox/sources/
  ulimit -f 200
  "$0" "$1"' "$QUICK" "$PW" &

# --- An interrupt while tar packs: a tar that says it began, then waits.
for sig in HUP TERM; do
  state=$(new_state "pack-$sig")
  sandbox "$state" -- bash -c '
    printf "#!/bin/bash\ntouch /var/sandbox/tar-begun\nsleep 30\nexec /usr/bin/tar \"\$@\"\n" > /usr/sbin/tar
    chmod 755 /usr/sbin/tar
    set -m
    "$0" "$1" > /var/sandbox/first-out 2>&1 &
    pid=$!
    for _ in $(seq 600); do [ -e /var/sandbox/tar-begun ] && break; sleep 0.05; done
    kill -s "$2" $pid
    wait $pid
    echo $? > /var/sandbox/first-status
    sleep 0.2
    ls -A /tmp > /var/sandbox/tmp-after-first
    rm /usr/sbin/tar
    "$0" "$1" > /var/sandbox/second-out 2>&1
    echo $? > /var/sandbox/second-status' "$QUICK" "$PW" "$sig" &
done

# --- Another user's directory put at the bundle's path while the run goes.
planted=$(new_state planted-dir)
sandbox "$planted" -- bash -c '
  "$0" "$1" > /var/sandbox/collector-out 2>&1 &
  pid=$!
  for _ in $(seq 600); do [ -e /var/sandbox/stop-begun ] && break; sleep 0.05; done
  mkdir /tmp/QuorbelinDiag.tgz && chown 65534:65534 /tmp/QuorbelinDiag.tgz
  wait $pid
  echo $? > /var/sandbox/collector-status
  ls -A /tmp > /var/sandbox/tmp-after' "$QUICK" "$PW" &
wait

# The file-size limit.
check "ulimit -f: exit 3 ($(cat "$limited/exit-status"))" [ "$(cat "$limited/exit-status")" = 3 ]
check "ulimit -f: the cut copy is named" said "$limited/stdout" \
  "failure to write /tmp/QuorbelinDiagnostic/server.log (File too large), continuing..."
check "ulimit -f: only that one" [ "$(grep -c '^failure to write' "$limited/stdout")" = 1 ]
check "ulimit -f: the bundle is made" grep -q '^Please send /tmp/QuorbelinDiag.tgz' "$limited/stdout"
dir=$(unpack "$limited")
check "ulimit -f: the report says the copy failed" said "$dir/daemonControl.txt" \
  "failure to copy /etc/quorbelin/logs/server.log, continuing..."
check "ulimit -f: the cut copy holds its first 200 KiB" [ "$(stat -c %s "$dir/server.log")" = 204800 ]
check "ulimit -f: and is the log's start" cmp -s "$dir/server.log" <(head -c 204800 "$limited/sources/server.log")
for f in Halvermoorixd.conf postgresql.conf error_log; do
  check "ulimit -f: $f is whole" cmp -s "$dir/$f" "$limited/sources/$f"
done
check "ulimit -f: every later report is there" test -s "$dir/journalctl.log" -a -s "$dir/manifest.json"
check "ulimit -f: the daemon runs" [ "$(cat "$limited/service-state")" = running ]

# The interrupts while packing.
for sig in HUP TERM; do
  state=$E2E_WORK/pack-$sig
  check "$sig while packing: the run ends by it" \
    [ "$(cat "$state/first-status")" = $((128 + $(kill -l $sig))) ]
  check "$sig while packing: no half bundle left ($(tr '\n' ' ' < "$state/tmp-after-first"))" \
    bash -c "! grep -q '^QuorbelinDiag.tgz' '$state/tmp-after-first'"
  check "$sig while packing: the reports stay" grep -qx QuorbelinDiagnostic "$state/tmp-after-first"
  check "$sig while packing: the next run's first line names them" \
    grep -qE '^An earlier run.s reports were left in /tmp/QuorbelinDiagnostic/: moved to /tmp/QuorbelinDiagnostic\.[0-9]{8}-[0-9]{6}/' \
    <(head -n 1 "$state/second-out")
  check "$sig while packing: the next run ends whole" [ "$(cat "$state/second-status")" = 0 ]
done

# The planted directory.
check "planted directory: named with its owner" said "$planted/collector-out" \
  "The bundle path /tmp/QuorbelinDiag.tgz is taken: it is a directory owned by nobody (uid 65534)."
check "planted directory: then the bundle's failure, the reports kept" said "$planted/collector-out" \
  "Bundle creation error for /tmp/QuorbelinDiag.tgz, the reports stay in /tmp/QuorbelinDiagnostic/, returning..."
check "planted directory: exit 1" [ "$(cat "$planted/collector-status")" = 1 ]
check "planted directory: no half bundle left" \
  bash -c "! grep -q '^QuorbelinDiag.tgz\.' '$planted/tmp-after'"
check "planted directory: the daemon runs" [ "$(cat "$planted/service-state")" = running ]

finish
