# Shared by the benchmark scripts: builds the benchmark driver, gives a
# scratch directory under /var/tmp that is removed at exit, and times
# commands against each other in one run.
set -euo pipefail
BENCH_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${1:-$BENCH_REPO/build}
[[ -f $BENCH_BUILD/CMakeCache.txt ]] || cmake -S "$BENCH_REPO" -B "$BENCH_BUILD" -G Ninja > /dev/null
cmake --build "$BENCH_BUILD" --target grindle_bench > /dev/null
BENCH=$BENCH_BUILD/grindle_bench
BENCH_WORK=$(mktemp -d /var/tmp/grindle-bench.XXXXXX)
trap 'rm -rf "$BENCH_WORK"' EXIT

# compare RUNS LABEL_A "COMMAND A" LABEL_B "COMMAND B": runs both commands
# RUNS times, alternating, after one untimed run of each (warm caches);
# prints the median seconds and peak RSS of each and the ratio A/B.
compare() {
  local runs=$1 label_a=$2 cmd_a=$3 label_b=$4 cmd_b=$5
  # shellcheck disable=SC2086
  "$BENCH" time "$BENCH_WORK/out.a" $cmd_a > /dev/null
  # shellcheck disable=SC2086
  "$BENCH" time "$BENCH_WORK/out.b" $cmd_b > /dev/null
  : > "$BENCH_WORK/times.a"
  : > "$BENCH_WORK/times.b"
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    "$BENCH" time "$BENCH_WORK/out.a" $cmd_a >> "$BENCH_WORK/times.a"
    # shellcheck disable=SC2086
    "$BENCH" time "$BENCH_WORK/out.b" $cmd_b >> "$BENCH_WORK/times.b"
  done
  local median_a median_b rss_a rss_b
  median_a=$(cut -d' ' -f1 "$BENCH_WORK/times.a" | sort -n | sed -n "$(((runs + 1) / 2))p")
  median_b=$(cut -d' ' -f1 "$BENCH_WORK/times.b" | sort -n | sed -n "$(((runs + 1) / 2))p")
  rss_a=$(cut -d' ' -f2 "$BENCH_WORK/times.a" | sort -n | tail -1)
  rss_b=$(cut -d' ' -f2 "$BENCH_WORK/times.b" | sort -n | tail -1)
  printf '%-28s median %8.3f s   peak RSS %7d kB\n' "$label_a" "$median_a" "$rss_a"
  printf '%-28s median %8.3f s   peak RSS %7d kB\n' "$label_b" "$median_b" "$rss_b"
  awk -v a="$median_a" -v b="$median_b" -v la="$label_a" -v lb="$label_b" \
    'BEGIN { printf "ratio %s / %s: %.2f (%d runs each, medians)\n", la, lb, a / b, '"$runs"' }'
}
