#!/usr/bin/env bash
# The system-log search as the administrator meets it: the whole collector,
# run on a terminal without the password on the sandboxed sample host whose
# /var/log/messages is a generated log of about 1.6 M varied lines (hosts,
# programs, process numbers, messages), 0.01%, 1% and 10% of them holding
# "Halver". The search is timed by the run's own progress lines, from the
# line that starts it to the next one. Its peer, in the same sandbox and in
# turn with it, is
#     LC_ALL=C grep -F Halver /var/log/messages > /tmp/grep.out
# writing to the same tmpfs /tmp as the collector's reports. Medians of RUNS
# runs of each; both are printed with their ratio, and the script fails when
# a ratio is above 1.0.
#
# The whole run on an empty log is timed too (it must not get slower): with
# OTHER_COLLECTOR (another build's collector, say main's), both are timed in
# turn in one sandbox and their ratio is shown.
#   bench/syslog_in_run.sh [BUILD_DIR] [RUNS] [OTHER_COLLECTOR]   (as root; a few minutes)
source "$(dirname "$0")/lib.sh"
runs=${2:-5}
other=${3:-}
[[ -z $other ]] || other=$(realpath "$other")
cmake --build "$BENCH_BUILD" --target Grindleprobe > /dev/null
GRINDLE=$BENCH_BUILD/Grindleprobe
PROGRESS_TIMES=$BENCH_REPO/tests/tools/progress_times.py
: > "$BENCH_WORK/empty"
printf 'y\n' > "$BENCH_WORK/yes"  # "Continue without password? [y/N]"

median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

# sandboxed STATE SCRIPT ARG...: SCRIPT run by bash in the sandbox, after
# the helpers below, with the arguments; its output into STATE/output.
sandboxed() {
  local state=$1 script=$2
  shift 2
  "$BENCH_REPO/tests/sandbox/run" --state "$state" --expose "$BENCH_BUILD" \
    --expose "$BENCH_WORK" ${other:+--expose "$(dirname "$other")"} -- \
    bash -c '
      set -eu
      bench=$1 progress_times=$2 yes=$3 runs=$4
      shift 4
      # collector TIMES LOG COLLECTOR: one run with LOG as the system log;
      # appends "search-seconds whole-seconds" to /var/sandbox/TIMES.
      collector() {
        mount --bind "$2" /var/log/messages
        /usr/bin/python3 "$progress_times" --whole "search of the system log" "$yes" "$3" \
          >> "/var/sandbox/$1"
        umount /var/log/messages
        rm -rf /tmp/QuorbelinDiag.tgz /tmp/QuorbelinDiagnostic*
      }
      # grep_f TIMES LOG: the peer, its output on /tmp as the reports are.
      grep_f() {
        mount --bind "$2" /var/log/messages
        LC_ALL=C "$bench" time /tmp/grep.out grep -F Halver /var/log/messages >> "/var/sandbox/$1"
        umount /var/log/messages
        rm -f /tmp/grep.out
      }
      '"$script" _ "$BENCH" "$PROGRESS_TIMES" "$BENCH_WORK/yes" "$runs" "$@" \
    > "$state/output" 2>&1 || { cat "$state/output" >&2; exit 1; }
}

status=0
log=$BENCH_WORK/messages
for per10000 in 1 100 1000; do
  "$BENCH" make-log "$log" 170 "$per10000"
  lines=$(wc -l < "$log")
  matching=$(LC_ALL=C grep -cF Halver "$log")
  state=$(mktemp -d "$BENCH_WORK/run.XXXXXX")
  # One untimed run of each (warm caches), then each in turn.
  sandboxed "$state" '
    log=$1 grindle=$2
    collector warm "$log" "$grindle"
    grep_f warm "$log"
    for _ in $(seq "$runs"); do
      collector search "$log" "$grindle"
      grep_f grep "$log"
    done' "$log" "$GRINDLE"
  search=$(cut -d' ' -f1 "$state/search" | median)
  whole=$(cut -d' ' -f2 "$state/search" | median)
  grep=$(cut -d' ' -f1 "$state/grep" | median)
  echo "== $(awk -v p="$per10000" 'BEGIN { printf "%g%%", p / 100 }') of the lines match:" \
       "$matching of $lines lines"
  awk -v w="$whole" -v g="$grep" -v s="$search" -v runs="$runs" 'BEGIN {
    printf "search in the run, by its progress lines  median %7.3f s\n", s
    printf "LC_ALL=C grep -F > /tmp/grep.out          median %7.3f s\n", g
    printf "whole run on this log                     median %7.3f s\n", w
    printf "ratio search-in-run / grep -F: %.2f (%d runs each, medians)\n", s / g, runs
    exit !(s / g <= 1.0) }' || status=1
  rm -rf "$log" "$state"
done

# The whole run on an empty system log, beside another build's when given.
state=$(mktemp -d "$BENCH_WORK/run.XXXXXX")
sandboxed "$state" '
  empty=$1 grindle=$2 other=$3
  collector warm "$empty" "$grindle"
  [ -z "$other" ] || collector warm "$empty" "$other"
  for _ in $(seq "$runs"); do
    collector this "$empty" "$grindle"
    [ -z "$other" ] || collector other "$empty" "$other"
  done' "$BENCH_WORK/empty" "$GRINDLE" "$other"
echo "== an empty system log"
this=$(cut -d' ' -f2 "$state/this" | median)
printf 'whole run, this build                     median %7.3f s\n' "$this"
if [[ -n $other ]]; then
  that=$(cut -d' ' -f2 "$state/other" | median)
  printf 'whole run, %-30s median %7.3f s\n' "$(basename "$(dirname "$other")")/$(basename "$other")" "$that"
  awk -v a="$this" -v b="$that" -v runs="$runs" \
    'BEGIN { printf "ratio this / other: %.2f (%d runs each, medians)\n", a / b, runs }'
fi
exit $status
