#!/usr/bin/env bash
# grindle-inspect diff of two 50 MB bundles of one host, against diff -r of
# the two unpacked trees (the unpacking not counted), in one run. The
# bundles are made once from one collection on the sandboxed sample host:
# the "before" bundle gets a 100 MiB journal and 20 MiB each of system-log
# matches and daemon log, lines with random session tokens, so that
# they compress to about 50 MB; the "after" bundle is the same host
# minutes later (the journal's first lines dropped by its cap and new ones
# at its end, the logs grown, a new daemon version).
# Targets: grindle-inspect diff <= 2 s, and ratio <= 1.0.
#
#   bench/diff.sh [BUILD_DIR]      (as root: the collection runs in the sandbox)
#
# Making the bundles takes a while: with DIFF_BENCH_KEEP=DIR they are kept
# in DIR (before.tgz, after.tgz and their unpacked trees) and a later run
# with the same DIR times them again without making them anew.
source "$(dirname "$0")/lib.sh"
cmake --build "$BENCH_BUILD" --target Grindleprobe grindle-inspect > /dev/null
INSPECT=$BENCH_BUILD/inspect/grindle-inspect

DATA=${DIFF_BENCH_KEEP:-$BENCH_WORK}
mkdir -p "$DATA"
if [[ ! -d $DATA/before || ! -d $DATA/after ]]; then
  rm -rf "$DATA/before" "$DATA/after"
  "$BENCH_REPO/tests/sandbox/run" --state "$BENCH_WORK/state" --expose "$BENCH_BUILD" -- \
    "$BENCH_BUILD/Grindleprobe" bench-password > /dev/null 2>&1
  /usr/bin/python3 - "$BENCH_WORK/state/bundle.tgz" "$DATA" <<'PY'
import io, os, random, sys, tarfile
src, out = sys.argv[1], sys.argv[2]
rng = random.Random(7)

def lines(template, count, start):
    # Random session tokens: 40 random bytes per line, as hex.
    ids = rng.randbytes(40 * count).hex().encode()
    return b"".join(template % (start + k, ids[80 * k:80 * k + 80]) for k in range(count))

journal_line = b"Dec 07 09:00:04 licsrv Halvermoorixd[4242]: checkout granted to user%08d session %s\n"
syslog_line = b"Dec  7 09:00:04 licsrv Halvermoorixd[4242]: heartbeat %08d from 10.1.2.3 token %s\n"
server_line = b"2026-12-07 09:00:04 INFO license %08d checked out, session %s\n"
MiB = 1 << 20
journal_n = 100 * MiB // len(journal_line % (0, b"0" * 80))
syslog_n = 20 * MiB // len(syslog_line % (0, b"0" * 80))
server_n = 20 * MiB // len(server_line % (0, b"0" * 80))
journal = lines(journal_line, journal_n, 0)
syslog = lines(syslog_line, syslog_n, 0)
server = lines(server_line, server_n, 0)
moved = 2000  # lines the journal's cap drops, and new ones, minutes later
later = {
    "journalctl.log": journal[journal.index(b"\n", len(journal_line) * moved) + 1:] + lines(journal_line, moved, journal_n),
    "syslog.txt": syslog + lines(syslog_line, moved, syslog_n),
    "server.log": server + lines(server_line, moved, server_n),
}
before = {"journalctl.log": journal, "syslog.txt": syslog, "server.log": server}

with tarfile.open(src) as t:
    members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
for name, big in (("before", before), ("after", later)):
    with tarfile.open(os.path.join(out, name + ".tgz"), "w:gz", compresslevel=6) as t:
        for m, data in members:
            if data is None:
                t.addfile(m)
                continue
            base = m.name.split("/", 1)[1]
            if base in big:
                head = data if base != "server.log" else b""
                data = head + big[base]
            if name == "after" and base == "daemonControl.txt":
                data = data.replace(b"version 7.2.1 (build 5521)", b"version 7.3.0 (build 5600)")
            m.size = len(data)
            t.addfile(m, io.BytesIO(data))
PY
  for side in before after; do
    rm -rf "$DATA/$side.part"
    mkdir "$DATA/$side.part"
    tar -xzf "$DATA/$side.tgz" -C "$DATA/$side.part"
    mv "$DATA/$side.part" "$DATA/$side"
  done
fi
echo "bundles: $(du -m "$DATA/before.tgz" | cut -f1) MB and $(du -m "$DATA/after.tgz" | cut -f1) MB," \
     "unpacked $(du -sm "$DATA/before" | cut -f1) MB each"
compare 5 "grindle-inspect diff" "$INSPECT diff $DATA/before.tgz $DATA/after.tgz" \
          "diff -r (unpacked trees)" "diff -r $DATA/before $DATA/after"
echo "differences found: $(grep -c '^  changed\|^  added\|^  removed' "$BENCH_WORK/out.a")"
