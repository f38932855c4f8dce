#!/usr/bin/env bash
# The whole collector run with --obfuscate against the same run without it,
# wall time, in one sandbox on a sample host with a lot to replace: a 25 MiB
# system log of the daemon's lines full of host names and addresses (2,000
# clients, each by name and address, and their link-local peers), a 50 MiB
# journal, the service refusing at once (so the connection tests cost
# nothing and the step's cost shows). The runs alternate after one untimed
# run of each (which also makes the key).
# Target: ratio obfuscated / plain <= 1.2.
#   bench/obfuscated_run.sh [BUILD_DIR] [RUNS]   (as root)
source "$(dirname "$0")/lib.sh"
runs=${2:-3}
cmake --build "$BENCH_BUILD" --target Grindleprobe > /dev/null
GRINDLE=$BENCH_BUILD/Grindleprobe

cat > "$BENCH_WORK/inside" <<'EOF'
#!/bin/bash
set -euo pipefail
bench=$1 grindle=$2 runs=$3
ip addr add 203.0.113.80/32 dev lo
ip link add eth0 address 52:54:00:12:34:56 type veth peer name eth1
ip addr add 10.20.30.41/24 dev eth0
ip link set eth0 up
/usr/bin/python3 - <<'PY'
import random
rng = random.Random(5)
# 2,000 clients, each with its name and address, checking out licences.
with open("/var/log/messages", "w") as log:
    size, n = 0, 0
    while size < 25 << 20:
        client = rng.randrange(2000)
        name = rng.choice(["ws-%04d.corp.example", "ws-%04d", "lichost"])
        if "%" in name:
            name = name % client
        line = ("Dec  7 09:%02d:%02d lichost Halvermoorixd[4242]: checkout %d by %s from 10.20.%d.%d "
                "port %d, peer fe80::5054:ff:fe12:%04x version 7.2.1.5\n") % (
            n // 60 % 60, n % 60, n, name, client // 250, client % 250 + 1,
            rng.randrange(1024, 65536), client)
        log.write(line)
        size += len(line)
        n += 1
PY
echo 50 > /var/sandbox/journal-megabytes
echo "10.20.30.41 lichost.corp.example lichost" >> /etc/hosts
time_run() {  # NAME ARGS...: one timed run, "seconds rss" into NAME.times
  local name=$1
  shift
  "$bench" time /tmp/collector.out "$grindle" "$@" < /dev/null >> "/var/sandbox/$name.times"
}
time_run warm bench-password
time_run warm --obfuscate bench-password
: > /var/sandbox/plain.times
: > /var/sandbox/obfuscated.times
for _ in $(seq "$runs"); do
  time_run plain bench-password
  time_run obfuscated --obfuscate bench-password
done
tar -xzOf /tmp/QuorbelinDiag.tgz QuorbelinDiagnostic/syslog.txt | wc -c > /var/sandbox/syslog-bytes
EOF
chmod +x "$BENCH_WORK/inside"

"$BENCH_REPO/tests/sandbox/run" --state "$BENCH_WORK/state" --expose "$BENCH_BUILD" \
  --expose "$BENCH_WORK" --tmp-size 2g -- \
  unshare --uts bash -c 'hostname lichost && "$@"' _ "$BENCH_WORK/inside" "$BENCH" "$GRINDLE" \
  "$runs" > "$BENCH_WORK/output" 2>&1 || { cat "$BENCH_WORK/output" >&2; exit 1; }

median() { cut -d' ' -f1 "$1" | sort -n | sed -n "$(((runs + 1) / 2))p"; }
plain=$(median "$BENCH_WORK/state/plain.times")
obfuscated=$(median "$BENCH_WORK/state/obfuscated.times")
echo "== whole run with the password, $(($(cat "$BENCH_WORK/state/syslog-bytes") >> 20)) MiB of system-log matches, 50 MiB journal ($runs runs each, medians)"
printf '%-28s median %7.2f s\n' "plain" "$plain" "--obfuscate" "$obfuscated"
awk -v a="$obfuscated" -v b="$plain" 'BEGIN {
  printf "ratio --obfuscate / plain: %.2f (target <= 1.2)\n", a / b; exit !(a / b <= 1.2) }'
