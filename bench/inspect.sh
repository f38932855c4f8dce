#!/usr/bin/env bash
# grindle-inspect over 1,000 bundles to JSON, against unpacking the same
# bundles with tar -xzf into a tmpfs (/dev/shm), in one run. The bundles
# are made once: one collection on the sandboxed sample host, then 1,000
# copies with the host name rewritten in every report.
# Then the fleet page of the same bundles, opened in headless Chromium (in
# a network namespace of its own), which sorts and filters its table.
# Targets: ratio <= 0.25 and peak RSS < 64 MB for --json; a page < 50 MB
# that Chromium has loaded and scripted within 10 s.
#
#   bench/inspect.sh [BUILD_DIR]      (as root: the collection runs in the sandbox)
source "$(dirname "$0")/lib.sh"
cmake --build "$BENCH_BUILD" --target Grindleprobe grindle-inspect > /dev/null
INSPECT=$BENCH_BUILD/inspect/grindle-inspect

# Exit status 3 (some report incomplete, as on a busy machine) still makes
# a bundle to copy.
"$BENCH_REPO/tests/sandbox/run" --state "$BENCH_WORK/state" --expose "$BENCH_BUILD" -- \
  "$BENCH_BUILD/Grindleprobe" bench-password > /dev/null 2>&1 || true
[[ -s $BENCH_WORK/state/bundle.tgz ]] || { echo "the collection in the sandbox made no bundle" >&2; exit 1; }
mkdir "$BENCH_WORK/bundles"
/usr/bin/python3 - "$BENCH_WORK/state/bundle.tgz" "$BENCH_WORK/bundles" <<'PY'
import io, os, sys, tarfile
src, out = sys.argv[1], sys.argv[2]
node = os.uname().nodename.encode()
with tarfile.open(src) as t:
    members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
for i in range(1000):
    name = b"licsrv-%04d" % i
    with tarfile.open(os.path.join(out, "host-%04d.tgz" % i), "w:gz") as t:
        for m, data in members:
            if data is None:
                t.addfile(m)
                continue
            data = data.replace(b" " + node + b" ", b" " + name + b" ")
            if m.name.endswith("/journalctl.log"):
                line = b"Dec 07 09:00:04 %s Halvermoorixd[4242]: checkout granted to user%%05d\n" % name
                data += b"".join(line % k for k in range(300000 // len(line)))
            m.size = len(data)
            t.addfile(m, io.BytesIO(data))
PY

untar_dir=$(mktemp -d /dev/shm/grindle-bench-untar.XXXXXX)
trap 'rm -rf "$BENCH_WORK" "$untar_dir"' EXIT
cat > "$BENCH_WORK/untar.sh" <<UNTAR
rm -rf "$untar_dir"/* && for f in "$BENCH_WORK"/bundles/*.tgz; do
  d="$untar_dir/\$(basename "\$f" .tgz)"; mkdir "\$d" && tar -xzf "\$f" -C "\$d" || exit 1
done
UNTAR
echo "1,000 bundles of $(du -sh "$BENCH_WORK/bundles" | cut -f1) from the sample host"
compare 3 "grindle-inspect --json" "$INSPECT --json $BENCH_WORK/bundles" \
          "tar -xzf into tmpfs" "bash $BENCH_WORK/untar.sh"
hosts=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["hosts"]))' "$BENCH_WORK/out.a")
echo "hosts in the JSON document: $hosts"
/usr/bin/time -f 'fleet page: %e s, peak RSS %M kB' "$INSPECT" --html "$BENCH_WORK/fleet.html" "$BENCH_WORK/bundles" \
  > /dev/null 2> "$BENCH_WORK/page.time"
cat "$BENCH_WORK/page.time"
echo "fleet page size: $(du -h "$BENCH_WORK/fleet.html" | cut -f1) (target < 50 MB)"
if command -v chromium > /dev/null; then
  cp "$BENCH_REPO/tests/inspect/fixtures/fleet_scale.html" "$BENCH_WORK/driver.html"
  start=$(date +%s%N)
  timeout 300 unshare --net chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$BENCH_WORK/profile" --virtual-time-budget=10000 --allow-file-access-from-files \
    --dump-dom "file://$BENCH_WORK/driver.html?licsrv-0421,daemon-not-listening" \
    > "$BENCH_WORK/driven.html" 2> /dev/null || true
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "Chromium: ${elapsed} ms from start to the driven page (target: within 10 s); what it saw:"
  sed -n '/<pre id="out">/,/<\/pre>/p' "$BENCH_WORK/driven.html" | sed 's/<[^>]*>//g; s/^/  /'
else
  echo "Chromium: not installed, the page is not opened"
fi
