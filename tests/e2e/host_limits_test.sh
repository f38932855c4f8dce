#!/usr/bin/env bash
# The host's file systems past what a run can read:
#  - a system log on a slow disk, too slow to be read whole within the
#    search's time limit (test build, limits / 10): syslog.txt holds the
#    matching lines of the newest part of the log, in order, after one line
#    naming the byte range searched; the section is not cut off;
#  - a chain of 4,000 directories under /var/www, deeper than the path
#    limit: the listing ends that branch with one line naming the first
#    directory that cannot be named, and shows no "????".
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick

# About 60 MB, one line in forty the daemon's (so the part searched holds
# fewer matches than the test build's cap keeps): at 20 ms per 128 KiB read
# far more than the search's 5 s can read. On a disk whose files can be
# mapped into memory (as on any local file system) and on one whose cannot.
log=$E2E_WORK/messages
awk 'BEGIN {
  for (i = 0; i < 850000; i++)
    if (i % 40 == 0) printf "Dec  7 lichost Halvermoorixd[4242]: license check %d ok\n", i
    else printf "Dec  7 lichost kernel: an ordinary line of the log, number %d\n", i
}' > "$log"
for kind in mappable unmappable; do
  state=$(new_state "slow-log-$kind")
  cp "$log" "$state/messages"
  sandbox "$state" -- "$E2E_REPO/tests/e2e/slow_log_inner.sh" /var/sandbox/messages 0.02 "$kind" \
    "$QUICK" pw-slow &
done

deep=$(new_state deep-tree)
# (Made relative to the directory in hand: a shell's cd would walk the
# whole path every time.)
sandbox "$deep" -- bash -c '
  /usr/bin/python3 -c "
import os
os.chdir(\"/var/www\")
for name in [\"deep\"] + [\"d\"] * 4000:
    os.mkdir(name)
    os.chdir(name)
" || exit 99
  exec "$0" pw-deep' "$GRINDLE" &
wait

# --- The slow log.
size=$(stat -c %s "$log")
for kind in mappable unmappable; do
  slow=$E2E_WORK/slow-log-$kind
  dir=$(unpack "$slow")
  check "slow $kind log: exit 0 ($(cat "$slow/exit-status"))" [ "$(cat "$slow/exit-status")" = 0 ]
  range=$(sed -n 3p "$dir/syslog.txt")
  from=$(sed -nE 's/^time limit: searched bytes ([0-9]+) to '"$size"' of \/var\/log\/messages only, not the \1 bytes before them, continuing\.\.\.$/\1/p' <<< "$range")
  check "slow $kind log: the line naming the range searched ($range)" [ -n "$from" ]
  if [[ -n $from ]]; then
    check "slow $kind log: only part was searched (from byte $from of $size)" [ "$from" -gt 0 ]
    check "slow $kind log: the part starts at a line" \
      [ "$(tail -c +"$from" "$log" | head -c 1 | od -An -tx1)" = " 0a" ]
    tail -c +"$((from + 1))" "$log" | grep -F Halver > "$slow/expected"
    check "slow $kind log: the newest part's matching lines, in order" \
      cmp -s "$slow/expected" <(tail -n +4 "$dir/syslog.txt")
    check "slow $kind log: down to the log's last line" \
      [ "$(tail -n 1 "$dir/syslog.txt")" = "$(grep -F Halver "$log" | tail -n 1)" ]
  fi
  check "slow $kind log: the section was not cut off" bash -c "! grep -q 'timed out' '$dir/syslog.txt'"
done

# --- The deep tree.
dir=$(unpack "$deep")
check "deep tree: exit 0 ($(cat "$deep/exit-status"))" [ "$(cat "$deep/exit-status")" = 0 ]
path=/var/www/deep
while ((${#path} < 4096)); do path+=/d; done
# (The sample host's dangling link elsewhere under /var/www shows as ????.)
sed -n '/^\/var\/www\/deep:$/,/^path too long/p' "$dir/webpage.txt" > "$deep/branch"
check "deep tree: the branch is listed down to the line that ends it" \
  [ "$(grep -c ':$' "$deep/branch")" -gt 2000 ]
check "deep tree: no ???? in it" bash -c "! grep -q '????' '$deep/branch'"
check "deep tree: one line ends the branch, naming the directory" \
  [ "$(grep -c 'continuing\.\.\.' "$dir/webpage.txt")" = 1 ]
check "deep tree: ... which is the first that cannot be named" \
  grep -qxF "path too long to list directory $path, continuing..." "$dir/webpage.txt"
check "deep tree: the last one that can be named is listed" \
  grep -qxF "${path%/d}:" "$dir/webpage.txt"
check "deep tree: the section was not cut off" bash -c "! grep -q 'timed out' '$dir/webpage.txt'"

finish
