#!/usr/bin/env bash
# Fuzzes the address decoders and the socket table line parser with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer: a short
# fixed run here, longer runs by hand with libFuzzer options, e.g.
#   tests/fuzz/decoders_test.sh build/Grindleprobe build -max_total_time=600
set -euo pipefail
out=$(readlink -f "$2")/fuzz
shift 2
mkdir -p "$out/corpus"

# The build tree's normal build makes the target (with clang++).
if [[ ! -x $out/decode_fuzz ]]; then
  echo "$out/decode_fuzz is missing: the build makes it when clang++ is found" >&2
  exit 1
fi

# A starting corpus: table lines as the kernel writes them, decoder fields.
printf '   0: 0100007F:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 15234 1 0000000000000000 100 0 0 10 0\n' > "$out/corpus/tcp"
printf '   1: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 15235 1 0000000000000000 100 0 0 10 0\n' > "$out/corpus/tcp6"
printf '  12: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 16000 2 0000000000000000 0\n' > "$out/corpus/udp"
printf '000080FE00000000FF221102554433FE' > "$out/corpus/ip6"
printf '2001:0db8:0000:0000:0000:0000:0000:0001' > "$out/corpus/groups"
printf '0101A8C0:01BB' > "$out/corpus/ip4"

if [[ $# -eq 0 ]]; then set -- -runs=100000; fi
if "$out/decode_fuzz" -max_len=1024 "$@" "$out/corpus" > "$out/log" 2>&1; then
  tail -1 "$out/log"
else
  tail -80 "$out/log"
  exit 1
fi
