#!/usr/bin/env bash
# Runs inside the sandbox: starts the collector ($2...) in the background,
# with the password of /var/sandbox/password on its standard input (so no
# process of the test itself shows it), waits until the file $1 (under
# /var/sandbox) appears, does what
# $ACT says to the collector, waits for the collector and records its exit
# status, and what processes are left half a second later (ps-after) and
# once a dead mount is released (ps-released).
#
#   ACT=INT|TERM|HUP|QUIT|KILL|SEGV   the signal to send to the collector
#   DEAD=PATH                         a dead file system is mounted at PATH (a
#                                     directory, or a file such as a program) first
#                                     (its first hung call makes /var/sandbox/hung)
#   CORES=1                           core files allowed, written in /var/sandbox/cores
set -u
trigger=/var/sandbox/$1
shift
tools=$(cd "$(dirname "$0")/../tools" && pwd)
release=/run/dead-mount.release
fuse_pid=""
cleanup() {
  touch "$release"
  if [[ -n ${DEAD:-} ]]; then fusermount3 -u -z "$DEAD" 2>/dev/null || umount -l "$DEAD" 2>/dev/null; fi
  [[ -n $fuse_pid ]] && kill "$fuse_pid" 2>/dev/null
  wait 2>/dev/null
  sleep 0.5
  ps -eo pid=,pgid=,stat=,args= > /var/sandbox/ps-released
}
trap cleanup EXIT
if [[ -n ${DEAD:-} ]]; then
  [[ -e $DEAD ]] || mkdir -p "$DEAD"
  /usr/bin/python3 "$tools/dead_mount.py" "$DEAD" "$release" /var/sandbox/hung &
  fuse_pid=$!
  for _ in $(seq 100); do grep -q " $DEAD " /proc/mounts && break; sleep 0.1; done
fi
if [[ -n ${CORES:-} ]]; then
  mkdir -p /var/sandbox/cores && cd /var/sandbox/cores && ulimit -c unlimited
else
  ulimit -c 0
fi

set -m  # job control: a background job keeps the default SIGINT and SIGQUIT
"$@" --password-stdin < /var/sandbox/password > /var/sandbox/collector-out 2>&1 &
pid=$!
for _ in $(seq 600); do [[ -e $trigger ]] && break; sleep 0.05; done
kill -s "$ACT" "$pid"
wait "$pid"
echo $? > /var/sandbox/collector-status
sleep 0.5
ps -eo pid=,pgid=,stat=,args= > /var/sandbox/ps-after
