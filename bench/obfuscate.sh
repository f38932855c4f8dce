#!/usr/bin/env bash
# The obfuscation step over a 25 MiB system-log match file (the daemon's
# lines naming 2,000 clients by name and address, IPv6 peers, MACs, the
# company's name): its own MB/s (median of 5 runs, by wall clock and by CPU
# time, target >= 200), then the whole driver run against `sed -E` replacing
# every IPv4-looking number in the same file, in one run.
#   bench/obfuscate.sh [BUILD_DIR] [MEGABYTES]
source "$(dirname "$0")/lib.sh"
log=$BENCH_WORK/matches
"$BENCH" make-match-log "$log" "${2:-25}"

: > "$BENCH_WORK/rates"
for _ in 1 2 3 4 5; do
  "$BENCH" obfuscate "$log" 2>> "$BENCH_WORK/rates" > "$BENCH_WORK/obfuscated"
done
median() { sort -n | sed -n 3p; }
wall=$(cut -d' ' -f1 "$BENCH_WORK/rates" | median)
cpu=$(cut -d' ' -f2 "$BENCH_WORK/rates" | median)
tokens=$(cut -d' ' -f3 "$BENCH_WORK/rates" | head -1)
printf 'obfuscation step: %s MB/s by wall clock, %s MB/s by CPU time (median of 5), %s tokens\n' \
  "$wall" "$cpu" "$tokens"

# The step leaves none of the planted values, and the same number of lines
# (a name's pseudonym may be longer than a short name: no line lengths).
[[ $(wc -l < "$log") == $(wc -l < "$BENCH_WORK/obfuscated") ]] \
  || { echo "the step changed the number of lines" >&2; exit 1; }
if grep -qE 'lichost|corp\.example|Acme|ws-[0-9]{4}\.' "$BENCH_WORK/obfuscated"; then
  echo "an original name is left in the output" >&2
  exit 1
fi

compare 5 "obfuscation step (driver)" "$BENCH obfuscate $log" \
          "sed -E (IPv4 only)" \
          "env LC_ALL=C sed -E s/[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+/0.0.0.0/g $log" 2> /dev/null
