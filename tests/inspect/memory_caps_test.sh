#!/usr/bin/env bash
# grindle-inspect's default limits hold on large and hostile bundles: a
# 200 MiB member, twelve 3 MiB members (over the per-bundle cap together)
# and a 2 GiB bomb of zeros. With no option given, each run stays below
# 64 MB of peak RSS, exits 0 and says exactly which cap cut what.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/schema.sh"
INSPECT=$(readlink -f "$2")/inspect/grindle-inspect
# A sanitizer build's allocator keeps freed memory aside and adds shadow
# memory: its peak RSS says nothing about the shipped program's, so there
# the bound is not checked (the notes still are).
sanitized=no
grep -q '^GRINDLE_SANITIZE:BOOL=ON$' "$2/CMakeCache.txt" 2>/dev/null && sanitized=yes
work=$E2E_WORK/memory-caps
mkdir -p "$work"
cd "$work"
/usr/bin/python3 "$E2E_REPO/tests/inspect/big_bundles.py"

# cap_notes DOC NOTE...: the strings of the JSON document DOC that start
# with "capped:" (wherever the document keeps them) are exactly the NOTEs.
cap_notes() {
  /usr/bin/python3 - "$@" <<'PY'
import json, sys
doc, wanted = sys.argv[1], set(sys.argv[2:])
found = set()
def walk(v):
    if isinstance(v, str) and v.startswith("capped:"): found.add(v)
    elif isinstance(v, list):
        for x in v: walk(x)
    elif isinstance(v, dict):
        for x in v.values(): walk(x)
walk(json.load(open(doc)))
for n in sorted(wanted - found): print("missing from %s: %s" % (doc, n), file=sys.stderr)
for n in sorted(found - wanted): print("unexpected in %s: %s" % (doc, n), file=sys.stderr)
sys.exit(0 if found == wanted else 1)
PY
}

# Each bundle alone, as a summary and as JSON; peak RSS in KiB from GNU time.
for bundle in huge-member many-members bomb; do
  /usr/bin/time -f %M -o "$bundle.rss" "$INSPECT" "$bundle.tgz" > "$bundle.txt" 2> "$bundle.err"
  check "$bundle: summary exits 0" test $? -eq 0
  /usr/bin/time -f %M -o "$bundle.json-rss" "$INSPECT" --json "$bundle.tgz" > "$bundle.json" 2> "$bundle.err"
  check "$bundle: JSON exits 0" test $? -eq 0
  check_schema "$bundle.json"
  for run in rss json-rss; do
    kib=$(tail -1 "$bundle.$run")
    echo "peak RSS $bundle ($run): $kib KiB"
    [[ $sanitized == yes ]] && continue
    check "$bundle: peak RSS below 64 MB ($run: $kib KiB)" test "$kib" -lt 62500
  done
done

# The notes name each cut: the members after a cut one are whole, and
# nothing else is said to be capped.
check "huge member: kept to the per-member cap (4 MiB)" cap_notes huge-member.json \
  'capped: "journalctl.log" kept to its first 4194304 bytes'
check "many members: cut where the bundle reaches 32 MiB of text" cap_notes many-members.json \
  'capped: "server.log.11" kept to its first 2097152 bytes' \
  'capped: "server.log.12" kept to its first 0 bytes'
check "bomb: decompression stops at 256 MiB" cap_notes bomb.json \
  'capped: bundle larger than 256 MiB uncompressed, "journalctl.log" and the rest left out'
finish
