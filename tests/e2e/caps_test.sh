#!/usr/bin/env bash
# Big logs never fill /tmp: a journal larger than a small /tmp's free
# space, and 40 MiB of daemon log and of daemon lines in the system log,
# still give a bundle, with each copy cut to its newest part and one line at
# its top that names what was left out. A cut for /tmp's room is named on
# the terminal and ends the run with exit 3; the size caps of huge logs keep
# exit 0.
source "$(dirname "$0")/lib.sh"
MiB=$((1024 * 1024))

# A 64 MiB /tmp with about 10 MiB free and a 30 MiB journal, no password.
small=$(new_state small-tmp)
echo 30 > "$small/journal-megabytes"
sandbox "$small" --tmp-size 64m -- bash -c '
  head -c $((54 * 1024 * 1024)) /dev/zero > /tmp/filler
  "$0" ""' "$GRINDLE" &

# 40 MiB of daemon log and of daemon lines in /var/log/messages, with the
# password; /tmp is large enough that only the caps cut them.
big=$(new_state big-logs)
sandbox "$big" --tmp-size 1g -- bash -c '
  { yes "2026-12-07 09:00:00 Halvermoorixd[4242]: served a licence request from 10.0.0.7" |
      head -c $((40 * 1024 * 1024))
    echo
    echo "2026-12-07 09:30:00 Halvermoorixd[4242]: the last line of the server log"
  } > /etc/quorbelin/logs/server.log
  { yes "Dec  7 09:00:00 lichost Halvermoorixd[4242]: licence heartbeat" | head -c $((40 * 1024 * 1024))
    echo
    echo "Dec  7 09:30:00 lichost Halvermoorixd[4242]: the last daemon line of the system log"
  } > /var/log/messages
  "$0" pw-caps' "$GRINDLE" &
wait

# capped_line FILE ERE: FILE's first line that starts with "capped:" matches ERE.
capped_line() { grep -m1 '^capped:' "$1" | grep -qE -- "$2"; }
# size_at_most FILE BYTES
size_at_most() { [[ $(stat -c %s "$1") -le $2 ]]; }
ends_with_line() { [[ $(tail -n 1 "$1") == "$2" ]]; }

# --- The small /tmp: the journal is cut to what fits, and the run ends well.
check "small /tmp: exit 3 (a report cut for room)" [ "$(cat "$small/exit-status")" = 3 ]
check "small /tmp: the terminal names the cut journal" grep -qE \
  '^cut to keep /tmp from filling: /tmp/QuorbelinDiagnostic/journalctl\.log \([0-9]+ bytes left out\), continuing\.\.\.$' \
  "$small/stdout"
check "small /tmp: the bundle is made" test -s "$small/bundle.tgz"
check "small /tmp: no report failed to be written" bash -c "! grep -q '^failure to write' '$small/stdout'"
dir=$(unpack "$small")
check "small /tmp: journalctl.log is cut below the journal's size" \
  size_at_most "$dir/journalctl.log" $((30 * MiB))
check "small /tmp: journalctl.log says what was left out" capped_line "$dir/journalctl.log" \
  '^capped: [0-9]+ bytes of /usr/bin/journalctl .*left out.*, the last [0-9]+ bytes follow$'
check "small /tmp: the capped line says it was for /tmp's room" capped_line "$dir/journalctl.log" \
  ' left out .*/tmp'
for report in daemon.txt webpage.txt diskspace.txt proclist.txt network.txt systemctl.log syslog.txt; do
  check "small /tmp: $report is in the bundle" test -s "$dir/$report"
done

# --- The big logs: each copy is its cap's worth of the newest lines and one line.
check "big logs: exit 0" [ "$(cat "$big/exit-status")" = 0 ]
check "big logs: the bundle is made" test -s "$big/bundle.tgz"
check "big logs: no report failed to be written" bash -c "! grep -q '^failure to write' '$big/stdout'"
dir=$(unpack "$big")
log=$dir/server.log
check "big logs: server.log is at most 25 MiB and its line" size_at_most "$log" $((25 * MiB + 200))
check "big logs: server.log starts with its capped line" bash -c \
  "head -n 1 '$log' | grep -qE '^capped: [0-9]+ bytes of /etc/quorbelin/logs/server\.log left out, the last [0-9]+ bytes follow$'"
check "big logs: server.log keeps the newest line" ends_with_line "$log" \
  "2026-12-07 09:30:00 Halvermoorixd[4242]: the last line of the server log"
check "big logs: server.log has one capped line" test "$(grep -c '^capped:' "$log")" = 1
syslog=$dir/syslog.txt
check "big logs: syslog.txt is at most 25 MiB, its header and its line" \
  size_at_most "$syslog" $((25 * MiB + 300))
check "big logs: syslog.txt's capped line names the system log" capped_line "$syslog" \
  '^capped: [0-9]+ bytes of .*/var/log/messages.* left out, the last [0-9]+ bytes follow$'
check "big logs: syslog.txt keeps the newest line" ends_with_line "$syslog" \
  "Dec  7 09:30:00 lichost Halvermoorixd[4242]: the last daemon line of the system log"
check "big logs: syslog.txt has one capped line" test "$(grep -c '^capped:' "$syslog")" = 1
finish
