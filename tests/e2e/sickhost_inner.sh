#!/usr/bin/env bash
# Runs inside the sandbox: mounts a dead file system under /var/www and
# under /etc/quorbelin, runs the collector given as $1 (with the rest of the
# arguments), then always releases and unmounts both mounts.
set -u
tools=$(cd "$(dirname "$0")/../tools" && pwd)
release=/run/dead-mount.release
mounts=(/var/www/share /etc/quorbelin/share)
pids=()
cleanup() {
  touch "$release"
  for m in "${mounts[@]}"; do fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
for m in "${mounts[@]}"; do
  mkdir -p "$m"
  /usr/bin/python3 "$tools/dead_mount.py" "$m" "$release" &
  pids+=($!)
done
# Wait for both mounts without touching them (a stat would hang).
mounted() { [[ $(grep -c ' /var/www/share \| /etc/quorbelin/share ' /proc/mounts) == 2 ]]; }
for _ in $(seq 100); do
  mounted && break
  sleep 0.1
done
if ! mounted; then
  echo "the dead mounts did not come up" >&2
  exit 97
fi
start=$(date +%s.%N)
"$@"
status=$?
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", e - s }' > /var/sandbox/wall-seconds
exit $status
