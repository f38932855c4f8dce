#!/usr/bin/env bash
# System-log search at three densities of matching lines (0.01%, 1% and
# 10% of the lines hold "Halver"): the collector's whole-line search against
# `grep -F Halver` on the same generated log, in one run, checking that both
# find the same lines. Target: ratio <= 1.0 at each density.
#   bench/syslog_density.sh [BUILD_DIR] [MEGABYTES]   (160 MB: about 1.5 M lines)
source "$(dirname "$0")/lib.sh"
megabytes=${2:-160}
status=0
for per10000 in 1 100 1000; do
  log=$BENCH_WORK/messages
  "$BENCH" make-log "$log" "$megabytes" "$per10000"
  echo "== $(awk -v p="$per10000" 'BEGIN { printf "%g%%", p / 100 }') of the lines match:" \
       "$(grep -c Halver "$log") of $(wc -l < "$log") lines, $megabytes MB"
  compare 7 "collector log search" "$BENCH search Halver $log" \
            "grep -F" "env LC_ALL=C grep -F Halver $log"
  if cmp -s "$BENCH_WORK/out.a" "$BENCH_WORK/out.b"; then
    echo "same lines found by both"
  else
    echo "the two searches found different lines" >&2
    status=1
  fi
  rm -f "$log"
done
exit $status
