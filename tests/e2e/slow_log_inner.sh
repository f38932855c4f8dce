#!/usr/bin/env bash
# Runs inside the sandbox: puts /var/log/messages on a slow disk (a copy of
# the log given as $1, every read taking $2 seconds; with $3 "unmappable" a
# disk whose files cannot be mapped, else "mappable"), runs the collector
# given as $4 (with the rest of the arguments), then always unmounts it.
set -u
tools=$(cd "$(dirname "$0")/../tools" && pwd)
source=$1 delay=$2 kind=$3
shift 3
mountpoint=/run/slow-disk
pid=""
cleanup() {
  fusermount3 -u -z "$mountpoint" 2>/dev/null || umount -l "$mountpoint" 2>/dev/null
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
mkdir -p "$mountpoint"
/usr/bin/python3 "$tools/slow_file.py" "$mountpoint" "$source" "$delay" "$kind" &
pid=$!
for _ in $(seq 100); do
  grep -q " $mountpoint " /proc/mounts && break
  sleep 0.1
done
if ! grep -q " $mountpoint " /proc/mounts; then
  echo "the slow disk did not come up" >&2
  exit 97
fi
rm -f /var/log/messages
ln -s "$mountpoint/$(basename "$source")" /var/log/messages
"$@"
