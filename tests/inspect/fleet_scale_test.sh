#!/usr/bin/env bash
# The fleet page of 1,000 hosts: grindle-inspect streams them (its peak
# memory is that of a few hosts, not of the fleet), the page's size follows
# the findings rather than the logs (each host has 20 kB of journal), and
# headless Chromium opens it: every row is in the table, in order of
# urgency then host name, sorting by a column and the filter (host names and
# finding ids that are not a host's worst) work. The load and script times
# are printed, not judged.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/fixtures/bundles.sh"

if ! command -v chromium > /dev/null; then
  fail "chromium is not installed (scripts/install-deps.sh installs it)"
  finish
  exit
fi
sanitized=no
grep -q '^GRINDLE_SANITIZE:BOOL=ON$' "$2/CMakeCache.txt" 2>/dev/null && sanitized=yes

# Four kinds of host, collected in parallel: ok, warning and two critical.
variants=(rhel9 healthy expired sample)
pids=()
for v in "${variants[@]}"; do
  collect_variant "$v" pw-1234 &
  pids+=($!)
done
sources=()
for i in "${!variants[@]}"; do
  wait "${pids[$i]}"
  check "collector run for ${variants[$i]}" test -s "$E2E_WORK/${variants[$i]}/bundle.tgz"
  sources+=("$E2E_WORK/${variants[$i]}/bundle.tgz")
done

fleet=$E2E_WORK/fleet
mkdir -p "$fleet/bundles"
/usr/bin/python3 "$E2E_REPO/tests/inspect/fleet_bundles.py" "$fleet/bundles" 1000 20000 "${sources[@]}"
check "1,000 bundles" test "$(ls "$fleet/bundles" | wc -l)" -eq 1000

page=$fleet/fleet.html
/usr/bin/time -f %M -o "$fleet/rss" "$INSPECT" --html "$page" "$fleet/bundles" > "$fleet/summary.txt" 2>&1
check "the page of 1,000 hosts is written (status $?)" test -s "$page"
size=$(stat -c %s "$page")
rss=$(cat "$fleet/rss")
echo "page: $((size / 1024)) kB for 1,000 hosts; grindle-inspect peak RSS $rss kB"
# The sample host's reports are about 10 kB; its 20 kB of journal must not
# reach the page.
check "the page holds no journal beyond its first lines (${size} bytes)" test "$size" -lt $((40 * 1024 * 1000))
check "no journal line past the first lines is on the page" \
  bash -c '! grep -q "checkout granted to user00100" "$1"' _ "$page"
if [[ $sanitized == no ]]; then
  check "peak RSS of 1,000 hosts below 64 MB (${rss} kB)" test "$rss" -lt 65536
fi

# What the filter must find, from the JSON document of the same bundles.
"$INSPECT" --json "$fleet/bundles" > "$fleet/fleet.json"
check_schema "$fleet/fleet.json"
read -r expired incomplete states < <(/usr/bin/python3 -c '
import json, sys
hosts = json.load(open(sys.argv[1]))["hosts"]
has = lambda i: sum(1 for h in hosts if any(f["id"] == i for f in h["findings"]))
print(has("licence-expired"), has("collection-incomplete"), len({h["state"] for h in hosts}))' "$fleet/fleet.json")
check "some hosts, not all, have an expired licence ($expired)" test "$expired" -gt 0 -a "$expired" -lt 1000
check "the hosts are in several states, so their order means something ($states)" test "$states" -ge 2

cp "$FIXTURES/fleet_scale.html" "$fleet/driver.html"
start=$(date +%s%N)
timeout 180 unshare --net chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir="$E2E_WORK/profile" --virtual-time-budget=10000 --allow-file-access-from-files \
  --dump-dom "file://$fleet/driver.html?licence-expired,collection-incomplete,fleet-0421,fleet-04,no-such-host," \
  > "$fleet/driven.html" 2> "$fleet/chromium.log"
elapsed=$((($(date +%s%N) - start) / 1000000))
out=$(sed -n '/<pre id="out">/,/<\/pre>/p' "$fleet/driven.html" | sed 's/<[^>]*>//g')
echo "Chromium: ${elapsed} ms in all; ${out##*$'\n'}"
expected="rows 1000
written by urgency then name true
host-up true
state-down true
filter[licence-expired] $expired
filter[collection-incomplete] $incomplete
filter[fleet-0421] 1
filter[fleet-04] 100
filter[no-such-host] 0
filter[] 1000"
if [[ ${out%$'\n'*} == "$expected" ]]; then pass; else
  fail "the 1,000-host page in the browser"
  diff <(echo "$expected") <(echo "${out%$'\n'*}") >&2
fi
finish
