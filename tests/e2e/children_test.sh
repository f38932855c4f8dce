#!/usr/bin/env bash
# What the collector's children get from it, and what it leaves behind for
# the next run:
#  - every program it starts (the service manager, the journal reader, the
#    control tool, the restart's guardian) holds descriptors 0-2 and nothing
#    else, not even a descriptor its launcher left open, and starts in "/"
#    although the collector was started in a deleted directory;
#  - a section left stuck on a dead mount when the run ends does not hold the
#    run lock: a second run before the mount answers again is not refused;
#  - a reader that goes away (| head -n 1) ends no run: the bundle is made,
#    the exit status is 0 and the daemon runs.
# Uses the test build whose limits are divided by ten.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
TOOLS=$E2E_REPO/tests/tools
PW='Ch1ld-pw'

said() { grep -qF -- "$2" "$1"; }
running() { [[ $(cat "$1/service-state" 2>/dev/null || echo running) == running ]]; }

# --- Inherited descriptors and the working directory.
fds=$(new_state descriptors)
touch "$fds/record-fds"
echo 1 > "$fds/stop-delay"  # time for the guardian to be looked at
sandbox "$fds" -- bash -c 'mkdir /tmp/gone && cd /tmp/gone && rmdir /tmp/gone
  exec 7<> /var/sandbox/launcher-file  # left open by the launcher, without close-on-exec
  exec "$0" "$1"' "$QUICK" "$PW" &

# --- A section stuck on a dead mount holds no lock when its run ends.
lock=$(new_state stuck-section)
sandbox "$lock" -- bash -c '
  release=/run/dead-mount.release dead=/var/www/share
  trap "touch $release; fusermount3 -u -z $dead 2>/dev/null || umount -l $dead; wait" EXIT
  mkdir -p $dead
  /usr/bin/python3 "$2/dead_mount.py" $dead $release /var/sandbox/hung &
  for _ in $(seq 100); do grep -q " $dead " /proc/mounts && break; sleep 0.1; done
  "$0" "$1" > /var/sandbox/first-out 2>&1; echo $? > /var/sandbox/first-status
  # The first run has ended; its web host section is still stuck on the mount.
  ps -eo stat=,args= > /var/sandbox/ps-between
  "$0" "$1" > /var/sandbox/second-out 2>&1; echo $? > /var/sandbox/second-status' \
  "$QUICK" "$PW" "$TOOLS" &

# --- Standard output closed early by its reader. An earlier run's directory
# makes the collector say at once that it moves it aside; the reader takes
# that line and goes, and everything after meets a closed pipe.
piped=$(new_state closed-reader)
sandbox "$piped" -- bash -c 'mkdir -m 0700 /tmp/QuorbelinDiagnostic
  "$0" "$1" | head -n 1 > /var/sandbox/head-out
  echo "${PIPESTATUS[0]}" > /var/sandbox/collector-status' "$QUICK" "$PW" &
wait

# Each listing: the descriptor numbers, then the working directory. Bash's
# own copy of its script (255) is the fake's, not inherited.
listings=("$fds"/fds.*)
check "descriptors: every kind of child was looked at (${#listings[@]} listings)" bash -c "
  ls '$fds' | grep -q '^fds\.systemctl\.' && ls '$fds' | grep -q '^fds\.journalctl\.' &&
  ls '$fds' | grep -q '^fds\.quorControl\.' && ls '$fds' | grep -q '^fds\.guardian\.'"
for listing in "${listings[@]}"; do
  seen=$(grep -vx 255 "$listing" | tr '\n' ' ')
  check "descriptors: ${listing##*/fds.} holds 0-2 only and starts in / ($seen)" \
    [ "$seen" = "0 1 2 / " ]
done
check "descriptors: the run completes" [ "$(cat "$fds/exit-status")" = 0 ]

check "stuck section: the first run ends (exit $(cat "$lock/first-status"))" \
  [ "$(cat "$lock/first-status")" = 0 ]
check "stuck section: still stuck when the second run starts" \
  awk '$1 ~ /^D/ { found = 1 } END { exit !found }' "$lock/ps-between"
check "stuck section: the second run is not refused (exit $(cat "$lock/second-status"))" \
  [ "$(cat "$lock/second-status")" = 0 ]
check "stuck section: no word of another run" bash -c "! grep -q 'Another run' '$lock/second-out'"
check "stuck section: the second run's bundle is made" test -s "$lock/bundle.tgz"

check "closed reader: the reader got the first line" said "$piped/head-out" "QuorbelinDiagnostic"
check "closed reader: exit 0 ($(cat "$piped/collector-status"))" [ "$(cat "$piped/collector-status")" = 0 ]
dir=$(unpack "$piped")
check "closed reader: the bundle is whole" test -s "$dir/journalctl.log" -a -s "$dir/daemonControl.txt"
check "closed reader: the daemon is running" running "$piped"

finish
