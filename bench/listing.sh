#!/usr/bin/env bash
# Recursive listing of a tree of 20,000 files (100 directories of 200):
# the collector's listing against `ls -lR` on the same tree, in one run.
#   bench/listing.sh [BUILD_DIR]
source "$(dirname "$0")/lib.sh"
"$BENCH" make-tree "$BENCH_WORK/tree" 100 200
compare 7 "collector listing" "$BENCH list $BENCH_WORK/tree" \
          "ls -lR" "env LC_ALL=C ls -lR $BENCH_WORK/tree"
