#!/usr/bin/env bash
# The system-log search as the administrator meets it: inside a whole
# collector run on the sandboxed sample host, whose /var/log/messages is a
# generated 1.6 M-line log with 0.01%, 1% and 10% of its lines holding
# "Halver". The search is timed by the run's own progress lines (on a
# terminal), from the line that starts it to the next (the packing); its
# peer is `grep -F Halver` on the same log in the same sandbox (medians).
# The whole run's time on the log and on an empty log is shown beside them.
# Target: ratio <= 1.0 at each density.
# The function-level figure (bench/syslog_density.sh) stands beside it.
#   bench/syslog_in_run.sh [BUILD_DIR] [RUNS]   (as root; about a minute)
source "$(dirname "$0")/lib.sh"
runs=${2:-5}
cmake --build "$BENCH_BUILD" --target Grindleprobe > /dev/null
GRINDLE=$BENCH_BUILD/Grindleprobe

status=0
for per10000 in 1 100 1000; do
  log=$BENCH_WORK/messages
  "$BENCH" make-log "$log" 170 "$per10000"
  : > "$BENCH_WORK/empty"
  lines=$(wc -l < "$log")
  state=$(mktemp -d "$BENCH_WORK/run.XXXXXX")
  # Inside: the run on the log, the run on an empty log, and grep, in turn.
  "$BENCH_REPO/tests/sandbox/run" --state "$state" --expose "$BENCH_BUILD" --expose "$BENCH_WORK" -- \
    bash -c '
      bench=$1 grindle=$2 log=$3 empty=$4 runs=$5
      one() {  # TIMES LOG COMMAND...: the run with LOG as the system log
        local times=$1 messages=$2; shift 2
        mount --bind "$messages" /var/log/messages
        "$bench" time /var/sandbox/out "$@" < /var/sandbox/yes >> "/var/sandbox/$times"
        umount /var/log/messages
        rm -rf /tmp/QuorbelinDiag.tgz /tmp/QuorbelinDiagnostic*
      }
      printf "y\n" > /var/sandbox/yes
      one warm "$log" "$grindle"
      for _ in $(seq "$runs"); do
        one with "$log" "$grindle"
        one without "$empty" "$grindle"
        one grep "$log" env LC_ALL=C grep -F Halver /var/log/messages
        mount --bind "$log" /var/log/messages
        /usr/bin/python3 "$6" "search of the system log" /var/sandbox/yes "$grindle" >> /var/sandbox/search
        umount /var/log/messages
        rm -rf /tmp/QuorbelinDiag.tgz /tmp/QuorbelinDiagnostic*
      done' _ "$BENCH" "$GRINDLE" "$log" "$BENCH_WORK/empty" "$runs" \
      "$BENCH_REPO/tests/tools/progress_times.py" > "$state/output" 2>&1 ||
    { cat "$state/output" >&2; exit 1; }
  median() { cut -d' ' -f1 "$state/$1" | sort -n | sed -n "$(((runs + 1) / 2))p"; }
  with=$(median with) without=$(median without) grep=$(median grep) search=$(median search)
  echo "== $(awk -v p="$per10000" 'BEGIN { printf "%g%%", p / 100 }') of $lines lines match"
  awk -v w="$with" -v o="$without" -v g="$grep" -v s="$search" 'BEGIN {
    printf "whole run on the log        median %8.3f s\n", w
    printf "whole run on an empty log   median %8.3f s\n", o
    printf "search, by the progress lines median %6.3f s\n", s
    printf "grep -F                     median %8.3f s\n", g
    printf "ratio search-in-run / grep -F: %.2f (%d runs each, medians)\n", s / g, '"$runs"'
    exit !(s / g <= 1.0) }' || status=1
  rm -rf "$log" "$state"
done
exit $status
