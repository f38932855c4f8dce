#!/usr/bin/env bash
# System-log search over a generated 1 GB log: the collector's whole-line
# search for "Halver" against `grep -F Halver` on the same file, in one run.
#   bench/syslog_search.sh [BUILD_DIR] [MEGABYTES]
source "$(dirname "$0")/lib.sh"
"$BENCH" make-log "$BENCH_WORK/messages" "${2:-1024}"
compare 5 "collector log search" "$BENCH search Halver $BENCH_WORK/messages" \
          "grep -F" "env LC_ALL=C grep -F Halver $BENCH_WORK/messages"
cmp -s "$BENCH_WORK/out.a" "$BENCH_WORK/out.b" && echo "same lines found by both" \
  || { echo "the two searches found different lines" >&2; exit 1; }
