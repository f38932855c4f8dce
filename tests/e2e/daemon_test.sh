#!/usr/bin/env bash
# The daemon's side of a run: the control sequence (stop, status, start,
# status, seven queries, log copies), the status and journal captures, the
# password's safety, and interrupts during the stop.
source "$(dirname "$0")/lib.sh"

X160=$(printf 'x%.0s' {1..160})
L200=$(printf 'L%.0s' {1..200})
STOPPED_STATUS='* quordaemon.service - Quorbelin licensing daemon
   Loaded: loaded (/etc/systemd/system/quordaemon.service; enabled)
   Active: inactive (dead)'
RUNNING_STATUS="* quordaemon.service - Quorbelin licensing daemon
   Loaded: loaded (/etc/systemd/system/quordaemon.service; enabled)
   Active: active (running)
 Main PID: 4242 (Halvermoorixd)
   CGroup: /system.slice/quordaemon.service/$X160"
HEAD='<TIMESTAMP>

'
SEP='---------------------

'

# --- A run with the password, end to end.
state=$(new_state full)
sandbox "$state" -- bash -c '"$0" "s3cret-Pa55"; [ -e /var/run/Halvermoorixd.pid ] || touch /var/sandbox/pid-file-gone' "$GRINDLE"
dir=$(unpack "$state")

expected="${HEAD}quorControl info
=====================
Attempting to halt daemon:
# systemctl stop quordaemon
# systemctl status quordaemon
$STOPPED_STATUS
${SEP}Attempting to start daemon:
# systemctl start quordaemon
# systemctl status quordaemon
$RUNNING_STATUS
${SEP}Attempting to contact daemon for version:
Halvermoorixd version 7.2.1 (build 5521)
${SEP}Attempting to contact daemon for time:
Daemon time: 2026-12-07 09:00:00 UTC
${SEP}Attempting to contact daemon for license status:
License status: valid until 2027-12-31
${SEP}Attempting to contact daemon for license source:
License source: /etc/quorbelin/server.lic
${SEP}Attempting to contact daemon for ComputerID:
ComputerID: 5F3A-99B1-0C7E
${SEP}Attempting to contact daemon for PID:
Daemon PID: 4242
${SEP}Attempting to contact daemon for license usage:
Seats in use: 3 of 25
warning: usage report is cached
${SEP}"
expect_same "daemonControl.txt" "$expected" "$dir/daemonControl.txt"
expect_same "systemctl.log" "${HEAD}# systemctl -l status quordaemon
$RUNNING_STATUS
" "$dir/systemctl.log"
expect_same "journalctl.log" "${HEAD}# journalctl -x -u quordaemon
-- Logs begin at Mon 2026-12-07 09:00:00 UTC. --
Dec 07 09:00:01 lichost systemd[1]: Starting Quorbelin licensing daemon...
Dec 07 09:00:02 lichost Halvermoorixd[4242]: licence table $L200
Dec 07 09:00:03 lichost systemd[1]: Started Quorbelin licensing daemon.
" "$dir/journalctl.log"

# The order of the calls: each call's program and its last argument.
calls=$(awk '/^== /{if (p) print p" "last; p=$2; next} {last=$0} END{print p" "last}' "$state/calls.log")
expect_calls="systemctl quordaemon
systemctl quordaemon
systemctl quordaemon
systemctl quordaemon
quorControl --GetDaemonVersion
quorControl --GetDaemonTimeStamp
quorControl --GetDaemonLicenseStatus
quorControl --GetDaemonLicenseSource
quorControl --GetDaemonCompID
quorControl --GetDaemonPID
quorControl --GetDaemonLicenseUsage
systemctl quordaemon
journalctl quordaemon"
check "call order by program" [ "$calls" = "$expect_calls" ]
verbs=$(awk '/^== systemctl/{getline v; print v}' "$state/calls.log" | tr '\n' ' ')
check "service manager: stop, status, start, status, status" [ "$verbs" = "stop -l start -l -l " ]
# The pauses: the status after the stop and after the start each come 3 s later.
times=($(awk '/^== systemctl/{print $3}' "$state/calls.log"))
check "3 s pause after stop" awk -v a="${times[0]}" -v b="${times[1]}" 'BEGIN{exit !(b - a >= 2.9)}'
check "3 s pause after start" awk -v a="${times[2]}" -v b="${times[3]}" 'BEGIN{exit !(b - a >= 2.9)}'
check "stale PID file removed" [ -e "$state/pid-file-gone" ]
check "farewell only on stdout" bash -c "head -2 '$state/stdout' | grep -q 'Please send'"

# The copies: daemon logs ending in "log", data-directory "conf" files, the
# web server's error_log, the daemon's configuration, the php-fpm marker.
for f in server.log postgresql.conf error_log Halvermoorixd.conf; do
  check "copy of $f" [ -f "$dir/$f" ]
done
check "server.log copied exactly" cmp -s "$dir/server.log" "$E2E_REPO/tests/sandbox/host/etc/quorbelin/logs/server.log"
check "server.log.1 not copied" [ ! -e "$dir/server.log.1" ]
check "php-fpm marker is empty" [ -f "$dir/php-fpm.nofile" ] && [ ! -s "$dir/php-fpm.nofile" ]

# --- Missing pieces: the control tool, the service manager, the journal reader.
state=$(new_state no-tool)
sandbox "$state" -- bash -c 'rm /etc/quorbelin/bin/quorControl; "$0" pw' "$GRINDLE"
dir=$(unpack "$state")
expect_same "no control tool" "${HEAD}quorControl info
=====================
cannot stat /etc/quorbelin/bin/quorControl, continuing...

" "$dir/daemonControl.txt"
check "no control tool: daemon untouched" bash -c "! grep -qx stop '$state/calls.log'"
check "no control tool: no log copies" [ ! -e "$dir/error_log" ]

state=$(new_state no-systemctl)
sandbox "$state" -- bash -c 'rm /usr/bin/systemctl; "$0" pw' "$GRINDLE"
dir=$(unpack "$state")
NO_SYSTEMCTL='cannot stat systemctl in either /bin or /usr/bin, continuing...

'
expect_same "no service manager: control report" "${HEAD}quorControl info
=====================
$NO_SYSTEMCTL" "$dir/daemonControl.txt"
expect_same "no service manager: status log" "${HEAD}# systemctl -l status quordaemon
$NO_SYSTEMCTL" "$dir/systemctl.log"
check "no service manager: no query" bash -c "! grep -q quorControl '$state/calls.log'"

state=$(new_state no-journalctl)
sandbox "$state" -- bash -c 'rm /usr/bin/journalctl; "$0" ""' "$GRINDLE"
dir=$(unpack "$state")
expect_same "no journal reader" "${HEAD}# journalctl -x -u quordaemon
cannot stat journalctl in either /bin or /usr/bin, continuing...

" "$dir/journalctl.log"

# A control tool that cannot be executed: one "error running" line per query,
# the password masked.
state=$(new_state tool-not-executable)
sandbox "$state" -- bash -c 'chmod 0644 /etc/quorbelin/bin/quorControl; "$0" "TopSecret-99"' "$GRINDLE"
dir=$(unpack "$state")
check "unexecutable tool: masked error line" grep -qx \
  'error running /etc/quorbelin/bin/quorControl --ControlUsername admin --ControlPassword \*\*\*\*\*\*\*\* --GetDaemonPID 2>&1, continuing...' \
  "$dir/daemonControl.txt"
check "unexecutable tool: password nowhere" bash -c "! grep -rqF 'TopSecret-99' '$dir' '$state/stdout' '$state/stderr'"

finish
