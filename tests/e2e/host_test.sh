#!/usr/bin/env bash
# The host reports on the sample host: daemon.txt with the licence copies,
# webpage.txt, diskspace.txt, pidlist.txt, proclist.txt and syslog.txt,
# compared whole (timestamps, and the dates of what the sandbox makes at run
# time, normalised). A second run takes away what the reports read.
source "$(dirname "$0")/lib.sh"

FIXTURE=$E2E_REPO/tests/sandbox/host
HOST=$(host_line)
TODAY=$(date -u '+%a %b %d %Y')
FF=$'\xff'
TAB=$'\t'

full=$(new_state full)
bare=$(new_state bare)
sandbox "$full" -- "$GRINDLE" '' &
# No daemon directory, web tree, release file or PID directory, and a
# system log that is a directory.
sandbox "$bare" -- bash -c 'umount /etc/quorbelin/failing.lic
  rm -rf /etc/quorbelin /var/www /var/run /etc/redhat-release
  rm -f /var/log/messages && mkdir /var/log/messages && exec "$0" ""' "$GRINDLE" &
wait

# normalize_today FILE: the file, with timestamps and today's date normalised.
normalize_today() {
  normalize "$1" | sed "s/$TODAY/<TODAY>/g" > "$1.norm"
  echo "$1.norm"
}

out=$(unpack "$full")
check "full run: exit status 0" [ "$(cat "$full/exit-status")" = 0 ]

# --- daemon.txt: one failure line for the licence that fails on read, then
# the listing (bin/ and quorControl are installed, and failing.lic mounted,
# when the sandbox starts: they carry today's date).
quorcontrol_size=$(printf '%10s' "$(stat -c %s "$E2E_REPO/tests/sandbox/fakes/quorControl")")
deep=/etc/quorbelin/deep/first-level-directory-with-a-long-name
expect_same "daemon.txt" "<TIMESTAMP>

$HOST

failure to copy /etc/quorbelin/failing.lic, continuing...
File Info
=====================
/etc/quorbelin:
-rw-r--r--  root root                   46  Mon Dec 07 2026  Halvermoorixd.conf
-rw-r--r--  root root            5000000000  Tue Jun 01 2100  big.dat
drwxr-xr-x  root root                   60  <TODAY>  bin
-rw-r--r--  root root                   10  Mon Dec 07 2026  binary.lic
-rw-r--r--  root root                   28  Mon Dec 07 2026  café.lic
lrwxrwxrwx  root root                   10  Mon Dec 07 2026  current.lic -> server.lic
-rw-r--r--  root root                    9  Mon Dec 07 2026  data.lmd
drwxr-xr-x  root root                   60  Mon Dec 07 2026  db
drwxr-xr-x  root root                   60  Mon Dec 07 2026  deep
drwxr-xr-x  root root                   60  Mon Dec 07 2026  docs
-rw-------  root root                    0  <TODAY>  failing.lic
-rwxr-xr-x  4242 4242                   21  Mon Dec 07 2026  ghost.txt
-rw-r--r--  root root                   17  Mon Dec 07 2026  hosts.list
-rw-r--r--  root root                   42  Mon Dec 07 2026  lic.lic
-rw-r--r--  root root                   29  Mon Dec 07 2026  list.bak
drwxr-xr-x  root root                   80  Mon Dec 07 2026  logs
-rw-r--r--  daemon daemon               16  Tue Jan 19 2038  owned.lmd
lrwxrwxrwx  root root                   11  Mon Dec 07 2026  previous.lmd -> expired.lmd
-rw-r--r--  root root                   20  Mon Dec 07 2026  public
-rw-r--r--  root root                   15  Mon Dec 07 2026  readme.txt
----------  root root                   24  Fri Dec 31 1999  secret.lic
-rw-r--r--  root root                   65  Mon Dec 07 2026  server.lic
-rw-r--r--  root root                   12  Mon Dec 07 2026  ${FF}-raw.txt

/etc/quorbelin/bin:
-rwxr-xr-x  root root           ${quorcontrol_size}  <TODAY>  quorControl

/etc/quorbelin/db:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  data

/etc/quorbelin/db/data:
-rw-r--r--  root root                   23  Mon Dec 07 2026  postgresql.conf

/etc/quorbelin/deep:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  first-level-directory-with-a-long-name

$deep:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  second-level-directory-with-a-long-name

$deep/second-level-directory-with-a-long-name:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  third-level-directory-with-a-long-name

$deep/second-level-directory-with-a-long-name/third-level-directory-with-a-long-name:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  fourth-level-directory-with-a-long-name

$deep/second-level-directory-with-a-long-name/third-level-directory-with-a-long-name/fourth-level-directory-with-a-long-name:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  fifth-level-directory-with-a-long-name

$deep/second-level-directory-with-a-long-name/third-level-directory-with-a-long-name/fourth-level-directory-with-a-long-name/fifth-level-directory-with-a-long-name:
-rw-r--r--  root root                   14  Mon Dec 07 2026  leaf.txt

/etc/quorbelin/docs:
-rw-r--r--  root root                   14  Mon Dec 07 2026  release notes.txt

/etc/quorbelin/logs:
-rw-r--r--  root root                   35  Mon Dec 07 2026  server.log
-rw-r--r--  root root                   35  Mon Dec 07 2026  server.log.1

" "$(normalize_today "$out/daemon.txt")"

# --- license/: the regular files with a licence name, byte for byte; the
# one that failed on read is there, empty.
check "license/ holds exactly the licence files" [ "$(cd "$out/license" && ls | LC_ALL=C sort | tr '\n' ' ')" = \
  "binary.lic café.lic data.lmd failing.lic hosts.list owned.lmd public secret.lic server.lic " ]
for name in server.lic hosts.list data.lmd public; do
  check "license/$name copied whole" cmp -s "$FIXTURE/etc/quorbelin/$name" "$out/license/$name"
done
check "license/binary.lic copied whole" cmp -s <(printf 'SIGN=\xff\x00\xfe\x00\xff') "$out/license/binary.lic"
check "license/failing.lic empty" [ ! -s "$out/license/failing.lic" ]

# --- webpage.txt
expect_same "webpage.txt" "<TIMESTAMP>


/etc/redhat-release
$(cat "$FIXTURE/etc/redhat-release")

---------------------

$HOST

html info:

File Info
=====================
/var/www:
drwxr-xr-x  root root                   60  Mon Dec 07 2026  cgi-bin
drwxr-xr-x  www-data www-data          120  Mon Dec 07 2026  html
lrwxrwxrwx  root root                    4  Mon Dec 07 2026  latest -> html

/var/www/cgi-bin:
-rwxr-xr-x  root root                   55  Mon Dec 07 2026  status.cgi

/var/www/html:
-rw-r--r--  www-data www-data           19  Mon Dec 07 2026  about us.html
drwxr-xr-x  www-data www-data           60  Mon Dec 07 2026  css
-rw-r--r--  www-data www-data           41  Mon Dec 07 2026  index.html
lrwxrwxrwx  www-data www-data           12  Mon Dec 07 2026  old.html -> missing.html

/var/www/html/css:
-rw-r--r--  www-data www-data           20  Mon Dec 07 2026  site.css

---------------------

" "$out/webpage.txt"

# --- diskspace.txt: the structure exact, the free space as numbers.
sed -E 's/^(\/[a-z]+:\t)[0-9]+ bytes$/\1<N> bytes/' "$out/diskspace.txt" > "$out/diskspace.norm"
expect_same "diskspace.txt" "<TIMESTAMP>

Free space available for selected directories:

/boot:${TAB}<N> bytes
/etc:${TAB}<N> bytes
/home:${TAB}<N> bytes
/usr:${TAB}<N> bytes
/var:${TAB}<N> bytes

" "$out/diskspace.norm"

# --- pidlist.txt
expect_same "pidlist.txt" "<TIMESTAMP>

/var/run/*pid:
-rw-r--r--  root root                    5  Mon Dec 07 2026  Halvermoorixd.pid
-rw-r--r--  root root                    4  Mon Dec 07 2026  rpcbind.xpid
-rw-r--r--  root root                    5  Mon Dec 07 2026  sshd.pid

First line of each PID file:
Halvermoorixd.pid: 4242
rpcbind.xpid: 812
sshd.pid: 2201
" "$out/pidlist.txt"

# --- proclist.txt: both searches, in pid order; host.setup recorded the ids.
pid() { awk -v l="$1" '$1 == l { print $2 }' "$full/host-pids"; }
long=/opt/$(printf 'a%.0s' {1..150})/Halvermoorixd-with-a-path-longer-than-the-search-shows
expect_same "proclist.txt" "<TIMESTAMP>

UID: root${TAB}PID: $(pid daemon)${TAB}CMD: /etc/quorbelin/bin/Halvermoorixd
UID: daemon${TAB}PID: $(pid worker)${TAB}CMD: Halvermoorixd-worker
UID: root${TAB}PID: $(pid long)${TAB}CMD: ${long:0:179}
<TIMESTAMP>

UID: daemon${TAB}PID: $(pid postgres)${TAB}CMD: /usr/lib/postgresql/15/bin/postgres
UID: 4242${TAB}PID: $(pid checkpointer)${TAB}CMD: postgres: checkpointer
" "$out/proclist.txt"

# --- syslog.txt: whole lines, a text across the 179th character included,
# the last line without its newline as in the log.
expect_same "syslog.txt" "<TIMESTAMP>

$(grep -aF Halver "$FIXTURE/var/log/messages")" "$out/syslog.txt"
check "syslog.txt: the straddling line is there whole" \
  grep -aq '^Dec  7 09:00:04 lichost kernel: x*Halvermoorixd mentioned across the 179th character y*$' "$out/syslog.txt"

# --- The bare host: each report says what it could not read, and goes on.
out=$(unpack "$bare")
check "bare run: exit status 0" [ "$(cat "$bare/exit-status")" = 0 ]
expect_same "bare daemon.txt" "<TIMESTAMP>

$HOST

unable to open /etc/quorbelin, continuing...

" "$out/daemon.txt"
check "bare run: license/ empty" [ -z "$(ls -A "$out/license")" ]
expect_same "bare webpage.txt" "<TIMESTAMP>


/etc/redhat-release
file open error for /etc/redhat-release, continuing...

---------------------

$HOST

html info:

File Info
=====================
/var/www:

---------------------

" "$out/webpage.txt"
expect_same "bare pidlist.txt" "<TIMESTAMP>

/var/run/*pid:
" "$out/pidlist.txt"
check "bare run: no syslog.txt" [ ! -e "$out/syslog.txt" ]
check "bare run: the system log's failure on standard output" \
  grep -qx 'File open error for /var/log/messages, continuing...' "$bare/stdout"

finish
