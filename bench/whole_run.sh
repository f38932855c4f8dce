#!/usr/bin/env bash
# The whole collector run, wall time, on the sandboxed sample host
# (tests/sandbox/run) whose route to the service (its address and its name)
# is a black hole, without and with the password; as peer, the same runs on
# a host where the service refuses at once. The difference is what the
# dropped attempts cost: one 10 s attempt limit when the four attempts run
# together, four when they run one after another.
# Targets: black-holed run <= 11 s without the password, <= 18 s with it
# (the two 3 s pauses after the stop and the start stay); peak RSS < 16 MB.
#   bench/whole_run.sh [BUILD_DIR] [RUNS]   (as root; about 35 s per round)
source "$(dirname "$0")/lib.sh"
runs=${2:-3}
cmake --build "$BENCH_BUILD" --target Grindleprobe > /dev/null
GRINDLE=$BENCH_BUILD/Grindleprobe
LIMIT=10  # seconds, the limit of one connection attempt

# run_once HOST NAME [PASSWORD]: one sandboxed run; adds its "seconds rss" to
# NAME.times and keeps its connection lines in NAME.lines.
run_once() {
  local host=$1 name=$2 state
  shift 2
  state=$(mktemp -d "$BENCH_WORK/run.XXXXXX")
  if ! "$BENCH_REPO/tests/sandbox/run" --state "$state" --expose "$BENCH_BUILD" -- \
      bash "$BENCH_REPO/bench/whole_run_host.sh" "$host" "$BENCH" "$GRINDLE" "$@" \
      > "$state/output" 2>&1; then
    echo "the sandboxed run ($name) failed:" >&2
    cat "$state/output" >&2
    exit 1
  fi
  cat "$state/time" >> "$BENCH_WORK/$name.times"
  tar -xzOf "$state/bundle.tgz" QuorbelinDiagnostic/network.txt |
    grep '^connection to port' > "$BENCH_WORK/$name.lines"
  rm -rf "$state"
}

median() {  # FILE: the median of the first column
  cut -d' ' -f1 "$1" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
peak() {  # FILE: the largest of the second column
  cut -d' ' -f2 "$1" | sort -n | tail -1
}

status=0
for password in "" bench-password; do
  with=${password:+with the password}
  with=${with:-without a password}
  tag=${password:+pw}
  for _ in $(seq "$runs"); do
    run_once black-hole "black-hole$tag" ${password:+"$password"}
    run_once refusing "refusing$tag" ${password:+"$password"}
  done
  target=$([[ -n $password ]] && echo 18 || echo 11)
  bh=$(median "$BENCH_WORK/black-hole$tag.times")
  ref=$(median "$BENCH_WORK/refusing$tag.times")
  echo "== whole run $with ($runs runs each, medians)"
  printf '%-40s median %7.2f s   peak RSS %6d kB   (target <= %d s)\n' \
    "route to the service a black hole" "$bh" "$(peak "$BENCH_WORK/black-hole$tag.times")" "$target"
  printf '%-40s median %7.2f s   peak RSS %6d kB\n' \
    "service refusing at once" "$ref" "$(peak "$BENCH_WORK/refusing$tag.times")"
  awk -v bh="$bh" -v ref="$ref" -v limit="$LIMIT" 'BEGIN {
    printf "the dropped attempts cost %.2f s: %.2f x one %d s attempt limit (one after another: 4 x)\n",
           bh - ref, (bh - ref) / limit, limit }'
  # Every attempt must have failed, and on the black-holed host by its limit:
  # a run shorter than the limit was refused or unreachable, not dropped.
  for name in "black-hole$tag" "refusing$tag"; do
    if [[ $(grep -c ' failure$' "$BENCH_WORK/$name.lines") != 4 ]]; then
      echo "$name: not all four attempts failed:" >&2
      cat "$BENCH_WORK/$name.lines" >&2
      status=1
    fi
  done
  if awk -v limit="$LIMIT" '$1 < limit { short = 1 } END { exit !short }' \
      "$BENCH_WORK/black-hole$tag.times"; then
    echo "black-hole$tag: a run ended before the attempt limit: the packets were not dropped" >&2
    status=1
  fi
done
exit $status
