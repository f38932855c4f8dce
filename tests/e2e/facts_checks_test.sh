#!/usr/bin/env bash
# The numbers the text reports lack, from the host to the inspector's
# checks: a host whose interface counts receive errors and drops and whose
# /home file system is 95% used gives facts.json with those numbers, and
# grindle-inspect fires interface-errors and the "90% used" rule of
# disk-nearly-full on them. The same host without the faults fires neither.
# (/var, as the checks watch it, is a sized tmpfs on both hosts, holding the
# sample host's /var/log, /var/run and /var/www and the sandbox's state.)
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick
INSPECT=$(dirname "$GRINDLE")/inspect/grindle-inspect
source "$E2E_REPO/tests/inspect/schema.sh"

# fault_host ERRORS: inside the sandbox, an interface table whose eth0 has
# ERRORS receive errors and drops (a tree laid over /sys/class/net) and a
# /var of its own: 24 MiB filled to 95% with ERRORS > 0, else 4 GiB (a
# limit, not memory) nearly empty; then runs the rest.
cat > "$E2E_WORK/fault_host" <<'EOF'
#!/bin/bash
errors=$1
shift
net=/run/fake-net
for name in lo eth0; do
  mkdir -p "$net/$name/statistics"
  for counter in rx_errors tx_errors rx_dropped tx_dropped rx_over_errors rx_fifo_errors \
                 tx_fifo_errors rx_crc_errors rx_frame_errors tx_carrier_errors collisions; do
    echo 0 > "$net/$name/statistics/$counter"
  done
  for counter in rx_packets tx_packets rx_bytes tx_bytes; do echo 1000 > "$net/$name/statistics/$counter"; done
done
echo "$errors" > "$net/eth0/statistics/rx_errors"
echo "$errors" > "$net/eth0/statistics/rx_dropped"
mount --bind "$net" /sys/class/net
mkdir /run/old-var /run/state
mount --bind /var /run/old-var
mount --bind /var/sandbox /run/state
size=$([[ $errors -gt 0 ]] && echo 24m || echo 4g)
mount -t tmpfs -o "size=$size" sized-var /var
cp -a /run/old-var/log /run/old-var/run /run/old-var/www /var/
mkdir /var/sandbox
mount --bind /run/state /var/sandbox
if [[ $errors -gt 0 ]]; then
  used=$(df -k --output=used /var | tail -1)
  head -c $(((24 * 1024 * 95 / 100 - used) * 1024)) /dev/zero > /var/filler
fi
exec "$@"
EOF
chmod +x "$E2E_WORK/fault_host"

faulty=$(new_state faulty) healthy=$(new_state healthy)
printf 'y\n' > "$faulty/yes"
cp "$faulty/yes" "$healthy/yes"
SANDBOX_STDIN=$faulty/yes sandbox "$faulty" --expose "$E2E_WORK" -- "$E2E_WORK/fault_host" 1234 "$QUICK" &
SANDBOX_STDIN=$healthy/yes sandbox "$healthy" --expose "$E2E_WORK" -- "$E2E_WORK/fault_host" 0 "$QUICK" &
wait

dir=$(unpack "$faulty")
check "faulty host: facts.json has eth0's receive errors and /var's use" /usr/bin/python3 -c '
import json, sys
facts = json.load(open(sys.argv[1]))
eth0 = facts["interfaces"]["eth0"]
var = facts["fileSystems"]["/var"]
sys.exit(not (eth0["rx_errors"] == 1234 and eth0["rx_dropped"] == 1234
              and var["usedBytes"] * 100 >= 90 * var["totalBytes"]))' "$dir/facts.json"

for state in "$faulty" "$healthy"; do
  "$INSPECT" --json "$state/bundle.tgz" > "$state/inspect.json"
done
check_schema "$faulty/inspect.json" "$healthy/inspect.json"
# finding FILE ID [WORDS]: FILE's findings hold ID at warning or above
# (with WORDS in its message, when given).
finding() {
  /usr/bin/python3 -c '
import json, sys
_, file, check, words = sys.argv
found = [f for h in json.load(open(file))["hosts"] for f in h["findings"]
         if f["id"] == check and f["severity"] in ("warning", "critical") and words in f["message"]]
sys.exit(not found)' "$1" "$2" "${3:-}"
}
export -f finding
check "faulty host: interface-errors fires on eth0" finding "$faulty/inspect.json" interface-errors eth0
check "faulty host: disk-nearly-full fires on /var by its use" finding "$faulty/inspect.json" disk-nearly-full "% used"
check "healthy host: no interface-errors" bash -c "! finding '$healthy/inspect.json' interface-errors"
check "healthy host: /var is not nearly full" bash -c "! finding '$healthy/inspect.json' disk-nearly-full /var"

finish
