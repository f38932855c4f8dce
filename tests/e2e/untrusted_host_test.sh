#!/usr/bin/env bash
# Root on a host it cannot trust: other users plant links, names, files and
# folders to steer the run, earlier runs were killed, /tmp is tiny, the
# umask is careless. One table: each row is a sandbox host and what the run
# must show there. The rows use the test build whose time limits are
# divided by ten, and run two at a time.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
said() { grep -qF -- "$2" "$1"; }
# no_control_bytes FILE: nothing but printable text, tabs and newlines.
no_control_bytes() { ! LC_ALL=C grep -qP '[\x00-\x08\x0b-\x1f\x7f]' "$1"; }
stops() { grep -cx stop "$1/calls.log"; }
FOLDERS=$E2E_REPO/tests/e2e/untrusted_folders.sh
export QUICK GRINDLE FOLDERS

# name|sandbox options|script run inside the sandbox ($QUICK is the collector)
rows=(
# A log and a licence file, in turn swapped between a file and a link to a
# root-only file while 50 runs copy them: 45 runs without the password (they
# copy the licence files, and take under a second each) and 5 with it (they
# copy the logs too, and take a few seconds).
"swap||
  printf 'CANARY-root-only\\n' > /etc/root-only; chmod 600 /etc/root-only
  ( while :; do for f in /etc/quorbelin/logs/server.log /etc/quorbelin/current.lic; do
                  printf 'plain\\n' > \$f.new; mv -f \$f.new \$f
                  ln -sfn /etc/root-only \$f.lnk; mv -Tf \$f.lnk \$f; done; done ) &
  swapper=\$!
  for n in \$(seq 50); do
    if [ \$n -le 5 ]; then \"\$QUICK\" pw-swap; else echo y | \"\$QUICK\"; fi > /dev/null 2>&1
    tar -xOzf /tmp/QuorbelinDiag.tgz >> /var/sandbox/all-bundles 2>/dev/null && echo \$n >> /var/sandbox/bundles-made
    rm -f /tmp/QuorbelinDiag.tgz
  done
  kill \$swapper"
# A log whose name holds escape sequences, big enough to be cut for room.
"escape|--tmp-size 6m|
  name=\$'\\e]0;owned\\a\\e[2Jx\\xc2\\x9b\\xe2\\x80\\xae.log'
  head -c \$((3 * 1024 * 1024)) /dev/urandom | base64 -w 100 > \"/etc/quorbelin/logs/\$name\"
  \"\$QUICK\" pw-escape"
# /run full (bytes and inodes), a link planted at the old /tmp lock name,
# two runs with the password: the second is refused, the daemon stops once.
"lock||
  mount -t tmpfs -o size=8k,nr_inodes=4 full-run /run
  for n in 1 2 3 4; do head -c 4096 /dev/zero > /run/fill\$n 2>/dev/null; done
  ln -s /etc/passwd /tmp/Grindleprobe-0.lock
  echo 2 > /var/sandbox/stop-delay
  \"\$QUICK\" pw-lock > /var/sandbox/first-out 2>&1 & first=\$!
  while [ ! -e /var/sandbox/stop-begun ]; do sleep 0.05; done
  \"\$QUICK\" pw-lock > /var/sandbox/second-out 2>&1; echo \$? > /var/sandbox/second-status
  wait \$first; echo \$? > /var/sandbox/first-status; echo \$first > /var/sandbox/first-pid"
# Another user's directory at the bundle's path.
"bundle-dir||
  mkdir /tmp/QuorbelinDiag.tgz; chown 65534:65534 /tmp/QuorbelinDiag.tgz
  \"\$QUICK\" pw-dir"
# Ten runs killed while copying a 15 MB log on a 64 MiB /tmp, then one that
# runs to its end (the collector itself: the quick build's caps are smaller).
"leftovers|--tmp-size 64m|
  head -c \$((11 * 1024 * 1024)) /dev/urandom | base64 -w 100 > /etc/quorbelin/logs/server.log
  for n in \$(seq 10); do
    touch /tmp/started; \"\$QUICK\" pw-kill > /dev/null 2>&1 & pid=\$!
    until [ /tmp/QuorbelinDiagnostic/server.log -nt /tmp/started ] || ! kill -0 \$pid 2>/dev/null; do sleep 0.02; done
    kill -9 \$pid; wait \$pid
  done
  \"\$GRINDLE\" pw-after; echo \$? > /var/sandbox/last-status
  ls -d /tmp/QuorbelinDiagnostic.* > /var/sandbox/aside"
# 96 KiB of /tmp: the reports are cut, and the run says which.
"tiny-tmp|--tmp-size 96k|echo y | \"\$QUICK\""
"umask||umask 000; \"\$QUICK\" pw-umask"
# The service manager's stop and start print escape sequences (on both
# standard output and standard error).
"service-words||
  printf 'Stopping \\e]0;owned\\a\\e[2J\\xc2\\x9b now\\nWarning: \\e[31mred\\xe2\\x80\\xae\\n' > /var/sandbox/stop-says
  printf 'Job \\e[?1049h started\\n' > /var/sandbox/start-says
  \"\$QUICK\" pw-words"
# Hard links to a root-only file, made by a user who can write the folders:
# the licence folder and its log folder are another user's (a group-writable
# folder is refused whole: another user may have put its folders there).
# The other user's own log with a second name is theirs to read: it is
# copied.
"hardlink||
  printf 'CANARY-hard-linked\\n' > /etc/root-only; chmod 600 /etc/root-only
  q=/etc/quorbelin
  chown 65534 \$q/logs; ln /etc/root-only \$q/logs/linked.log
  chown 65534 \$q; ln /etc/root-only \$q/linked.lic
  chown 65534 \$q/logs/server.log; ln \$q/logs/server.log \$q/logs/second-name.log
  \"\$QUICK\" pw-hard"
"crlf||printf 'pw-crlf\r\n' | \"\$QUICK\" --password-stdin"
# The daemon's account owns its directory and puts in the place of its
# folders, at each depth, a link to a root-only folder or a root-only folder
# of its tree (untrusted_folders.sh): each kind once, and then all of them
# in turn while ten runs with the password copy the logs and configuration.
"folder-links||\"\$FOLDERS\" setup && \"\$FOLDERS\" links && \"\$QUICK\" pw-links"
"folder-foreign||\"\$FOLDERS\" setup && \"\$FOLDERS\" foreign && \"\$QUICK\" pw-foreign"
"folder-swap||
  \"\$FOLDERS\" setup
  \"\$FOLDERS\" swap & swapper=\$!
  for n in \$(seq 10); do
    \"\$QUICK\" pw-swap > /dev/null 2>&1; echo \$? >> /var/sandbox/statuses
    tar -xOzf /tmp/QuorbelinDiag.tgz >> /var/sandbox/all-bundles 2>/dev/null && echo \$n >> /var/sandbox/bundles-made
    rm -f /tmp/QuorbelinDiag.tgz
  done
  kill \$swapper"
# The map's folder a link of another user's, or another user's folder: no
# pair of the map is written there.
"map-link||
  mkdir -p /var/lib /var/sandbox/elsewhere && ln -s /var/sandbox/elsewhere /var/lib/grindleprobe
  chown -h 65534:65534 /var/lib/grindleprobe
  echo y | \"\$QUICK\" --obfuscate"
"map-foreign||
  mkdir -p -m 700 /var/lib/grindleprobe && chown 65534:65534 /var/lib/grindleprobe
  echo y | \"\$QUICK\" --obfuscate; status=\$?
  ls -A /var/lib/grindleprobe > /var/sandbox/map-folder; exit \$status"
# Names that would forge report lines or steer a viewer's terminal: a
# newline and an ESC in file names, a PID file's line and a program's name.
"names||
  q=/etc/quorbelin
  touch \"\$q/logs/x.log
-rw-r--r--  root root                   46  Mon Dec 07 2026  FORGED.lic\" \"\$q/\"\$'esc\\e]0;owned\\a.log'
  printf '4242\\e[2J\\a\\rFORGED\\n' > /var/run/esc.pid
  touch \$'/var/run/x\\nFORGED.pid'
  bash -c 'exec -a \"\$0\" sleep 1d' \$'Halvermoorixd\\e]0;owned\\a\\nUID: root\\tPID: 1\\tCMD: FORGED' &
  sleep 0.2; echo y | \"\$QUICK\"; kill \$!"
# A sparse licence of 4 GiB: its copy is cut to the cap, at the cost of its
# data, and named with its size.
"sparse-licence||
  printf 'LICENSE quorbelin server 7.2 31-dec-2027 25\\n' > /etc/quorbelin/huge.lic
  truncate -s 4G /etc/quorbelin/huge.lic
  start=\$(date +%s); echo y | \"\$QUICK\"; echo \$(( \$(date +%s) - start )) > /var/sandbox/seconds"
)

run_row() {
  local name=$1 options=$2 script=$3 state
  state=$(new_state "$name")
  # shellcheck disable=SC2086
  sandbox "$state" $options -- bash -c "$script"
}
running=0
for row in "${rows[@]}"; do
  IFS='|' read -r name options script <<< "$row"
  script=${row#*|*|}
  run_row "$name" "$options" "$script" &
  if (( ++running % 2 == 0 )); then wait; fi
done
wait
S=$E2E_WORK

# swap: no byte of the root-only file in any bundle.
check "swap: fifty bundles were made" [ "$(wc -l < "$S/swap/bundles-made")" = 50 ]
check "swap: no root-only byte in any bundle" bash -c "! grep -q CANARY '$S/swap/all-bundles'"

# escape: the cut log is named, escaped; nothing raw reaches the terminal.
check "escape: the cut copy is named" bash -c "grep -qF 'cut to keep /tmp from filling: /tmp/QuorbelinDiagnostic/\\x1b]0;owned\\x07\\x1b[2Jx\\u009b\\u202e.log' '$S/escape/stdout'"
check "escape: no control byte on the terminal" no_control_bytes "$S/escape/stdout"
check "escape: no doubled slash" bash -c "! grep -q 'Diagnostic//' '$S/escape/stdout'"
check "escape: exit 3" [ "$(cat "$S/escape/exit-status")" = 3 ]

# lock: the second run is refused, naming the first; one stop.
check "lock: the second run is refused (exit 4)" [ "$(cat "$S/lock/second-status")" = 4 ]
check "lock: the refusal names the first run's pid" said "$S/lock/second-out" \
  "Another run of Grindleprobe (pid $(cat "$S/lock/first-pid")) is in progress: nothing was done, returning..."
check "lock: the first run ends whole (exit 0)" [ "$(cat "$S/lock/first-status")" = 0 ]
check "lock: the daemon is stopped once" [ "$(stops "$S/lock")" = 1 ]

# bundle-dir: refused before anything is stopped, naming the owner.
check "bundle-dir: exit 1" [ "$(cat "$S/bundle-dir/exit-status")" = 1 ]
check "bundle-dir: names what is there and whose" said "$S/bundle-dir/stdout" \
  "Unusable bundle path /tmp/QuorbelinDiag.tgz: it is a directory owned by nobody (uid 65534)"
check "bundle-dir: the daemon was not touched" bash -c "! grep -qx stop '$S/bundle-dir/calls.log' 2>/dev/null"

# leftovers: the older ones removed and said; the last run's log whole.
check "leftovers: the last run: exit 0" [ "$(cat "$S/leftovers/last-status")" = 0 ]
check "leftovers: one moved-aside directory is kept" [ "$(wc -l < "$S/leftovers/aside")" = 1 ]
check "leftovers: the space freed is said" grep -qE '^Removed the reports of [0-9]+ earlier interrupted runs from /tmp \([0-9]+ bytes\)' "$S/leftovers/stdout"
dir=$(unpack "$S/leftovers")
check "leftovers: server.log is whole" bash -c "! head -n 1 '$dir/server.log' | grep -q '^capped' && [ \$(stat -c %s '$dir/server.log') -gt 14000000 ]"

# tiny-tmp: exit 3, the cut reports named.
check "tiny /tmp: exit 3" [ "$(cat "$S/tiny-tmp/exit-status")" = 3 ]
check "tiny /tmp: the journal's cut is named" \
  grep -qE '^cut to keep /tmp from filling: /tmp/QuorbelinDiagnostic/journalctl.log \([0-9]+ bytes left out\), continuing\.\.\.$' "$S/tiny-tmp/stdout"

# umask: every member root's alone.
check "umask 000: files 0600, folders 0700" bash -c "tar -tvzf '$S/umask/bundle.tgz' | awk '\$1 !~ /^(-rw-------|drwx------)\$/ { bad = 1; print } END { exit bad }'"

# service-words: the stop's and start's words are in the report as they
# came, and on the terminal only escaped.
dir=$(unpack "$S/service-words")
check "service words: no control byte on the terminal" no_control_bytes "$S/service-words/stdout"
for shown in 'Stopping \x1b]0;owned\x07\x1b[2J\u009b now' 'Warning: \x1b[31mred\u202e' 'Job \x1b[?1049h started'; do
  check "service words: '$shown' is shown escaped" said "$S/service-words/stdout" "$shown"
done
check "service words: the report holds them under their commands" bash -c "
  printf '# systemctl stop quordaemon\nStopping \e]0;owned\a\e[2J\xc2\x9b now\nWarning: \e[31mred\xe2\x80\xae\n# systemctl status quordaemon\n' > '$S/service-words/stop-expected'
  printf '# systemctl start quordaemon\nJob \e[?1049h started\n# systemctl status quordaemon\n' > '$S/service-words/start-expected'
  grep -a -A3 -x '# systemctl stop quordaemon' '$dir/daemonControl.txt' | cmp -s - '$S/service-words/stop-expected' &&
  grep -a -A2 -x '# systemctl start quordaemon' '$dir/daemonControl.txt' | cmp -s - '$S/service-words/start-expected'"
check "service words: exit 0" [ "$(cat "$S/service-words/exit-status")" = 0 ]

# hardlink: the links to the root-only file are named, not read; the
# user's own file with two names is copied.
dir=$(unpack "$S/hardlink")
check "hard links: no root-only byte in the bundle" bash -c "! tar -xOzf '$S/hardlink/bundle.tgz' | grep -q CANARY"
check "hard links: the log is named with its link count" said "$dir/daemonControl.txt" \
  "/etc/quorbelin/logs/linked.log has 3 hard links, and another user may have made them: not read, continuing..."
check "hard links: the licence is named with its link count" said "$dir/daemon.txt" \
  "/etc/quorbelin/linked.lic has 3 hard links, and another user may have made them: not read, continuing..."
check "hard links: the user's own file with two names is copied" cmp -s "$dir/second-name.log" "$dir/server.log"
check "hard links: exit 0" [ "$(cat "$S/hardlink/exit-status")" = 0 ]

# folder-links, folder-foreign: each folder refused is named, with why, in
# the report that would have read it; the listing shows the link as a link.
# folder-swap: no root-only byte in any bundle of ten.
said_in() { tar -xOzf "$S/$1/bundle.tgz" "QuorbelinDiagnostic/$2" 2>/dev/null | grep -qxF -- "$3"; }
placed='may have been put there by another user (its folder is theirs to write): not entered, continuing...'
for row in folder-links folder-foreign; do
  check "$row: no root-only byte in the bundle" bash -c "! tar -xOzf '$S/$row/bundle.tgz' | grep -aq CANARY"
done
for folder in logs db/data; do
  check "folder-links: /etc/quorbelin/$folder is named as a link" said_in folder-links daemonControl.txt \
    "/etc/quorbelin/$folder is a link: not followed, continuing..."
  check "folder-foreign: /etc/quorbelin/$folder is named as root's in the account's folder" \
    said_in folder-foreign daemonControl.txt "/etc/quorbelin/$folder $placed"
done
links_dir=$(unpack "$S/folder-links")
check "folder-links: the listing shows logs as a link" \
  grep -qE '^lrwxrwxrwx  [^ ]+ [^ ]+ +11  [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{4}  logs -> /etc/secret$' "$links_dir/daemon.txt"
check "folder-links: the web tree's link is listed as one" grep -qE '  css -> /etc/secret$' "$links_dir/webpage.txt"
check "folder-links: ... and not entered" bash -c "! grep -qx '/var/www/html/css:' '$links_dir/webpage.txt'"
check "folder-foreign: the listing names the folder it does not enter" said_in folder-foreign daemon.txt \
  "/etc/quorbelin/logs $placed"
check "folder-foreign: ... in the web tree too" said_in folder-foreign webpage.txt "/var/www/html/stash $placed"
for row in folder-links folder-foreign; do
  check "$row: exit 0" [ "$(cat "$S/$row/exit-status")" = 0 ]
done
check "folder-swap: ten bundles were made" [ "$(wc -l < "$S/folder-swap/bundles-made")" = 10 ]
check "folder-swap: no root-only byte in any" bash -c "! grep -aq CANARY '$S/folder-swap/all-bundles'"
check "folder-swap: every run ended whole (exit 0)" [ "$(sort -u "$S/folder-swap/statuses")" = 0 ]

# map-link, map-foreign: the map is not written there; exit 6, said.
for row in map-link map-foreign; do
  check "$row: exit 6" [ "$(cat "$S/$row/exit-status")" = 6 ]
done
check "map-link: the link is named" said "$S/map-link/stdout" \
  "the obfuscation map could not be saved (/var/lib/grindleprobe is a link: not followed)"
check "map-link: nothing written through it" [ -z "$(ls -A "$S/map-link/elsewhere")" ]
check "map-foreign: the folder is named" said "$S/map-foreign/stdout" \
  "the obfuscation map could not be saved (/var/lib/grindleprobe is owned by another user: not written into)"
check "map-foreign: nothing written into it" [ ! -s "$S/map-foreign/map-folder" ]

# names: escaped where they stand, as ls -b writes them; nothing forged.
dir=$(unpack "$S/names")
for report in daemon.txt pidlist.txt proclist.txt; do
  check "names: no control byte in $report" no_control_bytes "$dir/$report"
done
check "names: no forged licence line" bash -c \
  "! grep -qx -- '-rw-r--r--  root root                   46  Mon Dec 07 2026  FORGED.lic' '$dir/daemon.txt'"
check "names: the newline in a name is escaped" grep -qF \
  '  x.log\n-rw-r--r--  root root                   46  Mon Dec 07 2026  FORGED.lic' "$dir/daemon.txt"
check "names: the ESC in a name is escaped" grep -qF '  esc\033]0;owned\a.log' "$dir/daemon.txt"
check "names: the PID file's line is escaped" grep -qxF 'esc.pid: 4242\033[2J\a\rFORGED' "$dir/pidlist.txt"
check "names: the PID file's name is escaped" grep -qF '  x\nFORGED.pid' "$dir/pidlist.txt"
check "names: the program's name is escaped" grep -qF 'CMD: Halvermoorixd\033]0;owned\a\n' "$dir/proclist.txt"
check "names: no forged process line" bash -c "! grep -q 'PID: 1.CMD: FORGED' '$dir/proclist.txt'"

# sparse-licence: cut to the cap, named with its size, quickly.
dir=$(unpack "$S/sparse-licence")
check "sparse licence: exit 0" [ "$(cat "$S/sparse-licence/exit-status")" = 0 ]
check "sparse licence: the run took seconds ($(cat "$S/sparse-licence/seconds") s)" \
  [ "$(cat "$S/sparse-licence/seconds")" -lt 20 ]
check "sparse licence: the copy is small" [ "$(stat -c %s "$dir/license/huge.lic")" -lt 1048576 ]
check "sparse licence: the copy holds its data" grep -aq 'LICENSE quorbelin server 7.2' "$dir/license/huge.lic"
check "sparse licence: daemon.txt names the cut copy" grep -qE \
  '^/etc/quorbelin/huge\.lic is 4294967296 bytes, more than its copy may hold: the copy keeps its last [0-9]+ bytes of data, continuing\.\.\.$' "$dir/daemon.txt"
check "sparse licence: manifest.json names it with its size" python3 -c "
import json, sys
cut = json.load(open('$dir/manifest.json'))['cutCopies']
sys.exit(0 if any(c['copy'] == 'license/huge.lic' and c['size'] == 4294967296 for c in cut) else 1)"
check "sparse licence: no record of it in license.json" bash -c "! grep -q huge.lic '$dir/license.json'"

# crlf: the password without its CR, and said.
expect_queries "crlf" "$S/crlf" pw-crlf
check "crlf: the dropped CR is said" said "$S/crlf/stdout" "the CR is not part of the password"

finish
