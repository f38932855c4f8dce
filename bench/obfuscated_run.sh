#!/usr/bin/env bash
# The whole collector run with --obfuscate against the same run without it,
# wall time, in one sandbox, on a sample host whose 200 MiB system log keeps
# bringing values never seen before: every line names a new client (the
# daemon's checkouts by host name and address under the host's domain,
# the DHCP server's leases by address and MAC, logins by address), so each
# pseudonym is derived afresh and no cache hides the keyed hash. The service refuses at once (the connection tests cost nothing).
# Both runs are the same command as the administrator types it, without
# the password (no pauses around a restart to dilute the step's cost),
# writing their bundles to the same /tmp. The runs alternate after one
# untimed run of each (which also makes the key).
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
with open("/var/log/messages", "w") as log:
    size, n = 0, 0
    while size < 200 << 20:
        n += 1
        # Client n: its name, address and MAC follow from n, so none repeats.
        a, b, c = n >> 16 & 255, n >> 8 & 255, n & 255
        address = "10.%d.%d.%d" % (a, b, c or 1)
        mac = "52:54:%02x:%02x:%02x:%02x" % (rng.randrange(256), a, b, c)
        host = "ws-%07d.corp.example" % n
        stamp = "Dec  7 %02d:%02d:%02d" % (n // 3600 % 24, n // 60 % 60, n % 60)
        kind = n % 3
        if kind == 0:
            # The daemon's checkout: a new client by name and address; one in
            # eight also by its host id, one in sixteen by a link-local peer.
            line = "%s lichost Halvermoorixd[4242]: checkout %d by %s from %s port %d" % (
                stamp, n, host, address, rng.randrange(1024, 65536))
            if n % 8 == 0:
                line += ", hostid %s" % mac
            if n % 16 == 0:
                line += ", peer fe80::5054:ff:fe%02x:%02x%02x" % (a, b, c)
            line += ", version 7.2.1.5\n"
        elif kind == 1:
            line = "%s lichost dhcpd[%d]: DHCPACK on %s to %s via eth0\n" % (
                stamp, 1200 + n % 50, address, mac)
        else:
            line = "%s lichost sshd[%d]: Accepted publickey for deploy from %s port %d ssh2\n" % (
                stamp, 3000 + n % 900, address, rng.randrange(1024, 65536))
        log.write(line)
        size += len(line)
PY
echo "10.20.30.41 lichost.corp.example lichost" >> /etc/hosts
time_run() {  # NAME ARGS...: one timed run, "seconds rss" into NAME.times
  local name=$1
  shift
  # "y": go on without the password at the collector's question.
  echo y | "$bench" time /tmp/collector.out "$grindle" "$@" >> "/var/sandbox/$name.times"
}
time_run warm
time_run warm --obfuscate
: > /var/sandbox/plain.times
: > /var/sandbox/obfuscated.times
for _ in $(seq "$runs"); do
  time_run plain
  time_run obfuscated --obfuscate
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
echo "== whole run, 200 MiB system log of new values, $(($(cat "$BENCH_WORK/state/syslog-bytes") >> 20)) MiB of it matched ($runs runs each, medians)"
printf '%-28s median %7.2f s\n' "plain" "$plain" "--obfuscate" "$obfuscated"
awk -v a="$obfuscated" -v b="$plain" 'BEGIN {
  printf "ratio --obfuscate / plain: %.2f (target <= 1.2)\n", a / b; exit !(a / b <= 1.2) }'
