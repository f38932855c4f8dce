#!/usr/bin/env bash
# Fuzzes grindle-inspect's report parsers and checks with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer: a short run here, longer
# runs by hand, e.g.
#   tests/inspect/fuzz_test.sh build/Grindleprobe build -max_total_time=600
set -euo pipefail
out=$(readlink -f "$2")/fuzz-inspect
shift 2
mkdir -p "$out/corpus"

# The build tree's normal build makes the target (with clang++).
if [[ ! -x $out/parse_fuzz ]]; then
  echo "$out/parse_fuzz is missing: the build makes it when clang++ is found" >&2
  exit 1
fi

# A starting corpus: report shapes as the collector writes them; the first
# byte picks the report (see parse_fuzz.cc).
ts='Sat Dec 12 13:23:25 2026\n\n'
printf "\x09${ts}Linux h 6.1 #1 SMP x86_64\n\nDevices\n=====================\n\neth0:\t\ttx_packets = 1; rx_packets = 2\n\t\tmac: [00:00:00:00:00:00]\n\t\tip4: [10.0.0.1]\n\n---------------------\n\nifcfg scripts:\n\n/etc/sysconfig/network-scripts/ifcfg-eth0\nX=1\n\n\n---------------------\n\nroutes:\n\nKernel IP routing table\nDestination\tGateway\t\tGenmask\t\tIface\n0.0.0.0\t\t10.0.0.1\t0.0.0.0\t\teth0\n\n---------------------\n\nconnection tests:\n\nconnection to port  80 of     203.0.113.80 failure\n\n---------------------\n\nnetstat:\n\ntcp\t0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\tcan't open directory /proc/1/fd, continuing...\n1/sshd\n\n---------------------\n\n" > "$out/corpus/network"
printf "\x08${ts}quorControl info\n=====================\nAttempting to halt daemon:\n# systemctl stop quordaemon\n   Active: inactive (dead)\n---------------------\n\nAttempting to contact daemon for time:\nDaemon time: 2026-12-07 09:00:00 UTC\n---------------------\n\n" > "$out/corpus/control"
printf "\x00${ts}Linux h 6.1 #1 x86_64\n\nfailure to open /etc/quorbelin/a.lic, continuing...\nFile Info\n=====================\n/etc/quorbelin:\n-rw-r--r--  root root                   46  Mon Dec 07 2026  a.lic\n????  b\n" > "$out/corpus/daemon"
printf "\x04${ts}UID: root\tPID: 51\tCMD: Halvermoorixd\n${ts}PID: 80\tCMD: postgres\n" > "$out/corpus/proclist"
printf "\x01${ts}\n/etc/redhat-release\nRHEL 9\n\n---------------------\n\nLinux h 6.1 #1 x86_64\n\nhtml info:\n\n" > "$out/corpus/webpage"

if [[ $# -eq 0 ]]; then set -- -max_total_time=20; fi
if "$out/parse_fuzz" -max_len=4096 "$@" "$out/corpus" > "$out/log" 2>&1; then
  tail -1 "$out/log"
else
  tail -80 "$out/log"
  exit 1
fi
