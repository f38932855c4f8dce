#!/usr/bin/env bash
# Fuzzes grindle-inspect's report parsers and checks, and its reader of the
# collector's records (facts.json, manifest.json), with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer: a short run of each
# here, longer runs by hand, e.g.
#   tests/inspect/fuzz_test.sh build/Grindleprobe build -max_total_time=600
set -euo pipefail
out=$(readlink -f "$2")/fuzz-inspect
shift 2
mkdir -p "$out/corpus" "$out/record-corpus"

# The build tree's normal build makes the targets (with clang++).
for target in parse_fuzz record_fuzz; do
  if [[ ! -x $out/$target ]]; then
    echo "$out/$target is missing: the build makes it when clang++ is found" >&2
    exit 1
  fi
done

# A starting corpus: report shapes as the collector writes them; the first
# byte picks the report (see parse_fuzz.cc).
ts='Sat Dec 12 13:23:25 2026\n\n'
printf "\x09${ts}Linux h 6.1 #1 SMP x86_64\n\nDevices\n=====================\n\neth0:\t\ttx_packets = 1; rx_packets = 2\n\t\tmac: [00:00:00:00:00:00]\n\t\tip4: [10.0.0.1]\n\n---------------------\n\nifcfg scripts:\n\n/etc/sysconfig/network-scripts/ifcfg-eth0\nX=1\n\n\n---------------------\n\nroutes:\n\nKernel IP routing table\nDestination\tGateway\t\tGenmask\t\tIface\n0.0.0.0\t\t10.0.0.1\t0.0.0.0\t\teth0\n\n---------------------\n\nconnection tests:\n\nconnection to port  80 of     203.0.113.80 failure\n\n---------------------\n\nnetstat:\n\ntcp\t0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\tcan't open directory /proc/1/fd, continuing...\n1/sshd\n\n---------------------\n\n" > "$out/corpus/network"
printf "\x08${ts}quorControl info\n=====================\nAttempting to halt daemon:\n# systemctl stop quordaemon\n   Active: inactive (dead)\n---------------------\n\nAttempting to contact daemon for time:\nDaemon time: 2026-12-07 09:00:00 UTC\n---------------------\n\n" > "$out/corpus/control"
printf "\x00${ts}Linux h 6.1 #1 x86_64\n\nfailure to open /etc/quorbelin/a.lic, continuing...\nFile Info\n=====================\n/etc/quorbelin:\n-rw-r--r--  root root                   46  Mon Dec 07 2026  a.lic\n????  b\n" > "$out/corpus/daemon"
printf "\x04${ts}UID: root\tPID: 51\tCMD: Halvermoorixd\n${ts}PID: 80\tCMD: postgres\n" > "$out/corpus/proclist"
printf "\x01${ts}\n/etc/redhat-release\nRHEL 9\n\n---------------------\n\nLinux h 6.1 #1 x86_64\n\nhtml info:\n\n" > "$out/corpus/webpage"

# The records' corpus: the first byte picks facts.json (0), manifest.json
# (1) or license.json (2); the values sit on the 64-bit edges and past them.
rc=$out/record-corpus
printf '\x00{"formatVersion":1,"collectedAt":1e400,"utcOffsetSeconds":-9223372036854775809,"fileSystems":{"/var":{"totalBytes":18446744073709551615,"usedBytes":18446744073709551615,"freeBytes":18446744073709551616,"totalInodes":18446744073709551615,"freeInodes":0}},"interfaces":{"eth0":{"rx_errors":18446744073709551615,"rx_packets":18446744073709551615}},"queries":{"time":{"askedAt":-1,"exitStatus":1.5}},"memory":{"totalKiB":"12"},"uptimeSeconds":-0,"load":[1e-400,2.5,null]}' > "$rc/facts"
printf '\x01{"formatVersion":1,"uid":-1,"collector":{"name":"Grindleprobe","version":"1"},"options":{"passwordGiven":true,"obfuscated":false},"steps":[{"kind":"command","name":"journalctl","startMs":9223372036854775807,"durationMs":1e400,"outcome":"timed-out","bytesWritten":18446744073709551616,"bytesLeftOut":0,"exitStatus":-9223372036854775808}]}' > "$rc/manifest"
printf '\x02{"licences":[{"name":"a.lic","size":18446744073709551615,"sha256":"00","terms":[{"line":2147483648,"expiry":"31-dec-2027","seats":"\\u00e9"}]}]}' > "$rc/license"
printf '\x80{"fileSystems":{"/var":{"freeBytes":5e-324,"usedBytes":1E+19}}, "x":[[[[[[[[1]]]]]]]]}' > "$rc/nested"

if [[ $# -eq 0 ]]; then set -- -max_total_time=20; fi
status=0
for run in "parse_fuzz corpus" "record_fuzz record-corpus"; do
  read -r target corpus <<< "$run"
  echo "== $target"
  if "$out/$target" -max_len=4096 "$@" "$out/$corpus" > "$out/$target.log" 2>&1; then
    tail -1 "$out/$target.log"
  else
    tail -80 "$out/$target.log"
    status=1
  fi
done
exit $status
