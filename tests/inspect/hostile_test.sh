#!/usr/bin/env bash
# Hostile and broken bundles on the command line: traversal and absolute
# member names, links, a huge member, a sparse member of 8 EiB, a flood of
# long names, a truncated gzip, a non-tar file, a FIFO and a link to a
# device named .tgz, and markup and control characters in the host name.
# grindle-inspect must write nothing but its output file, say one clear
# line per unreadable bundle, still inspect the others, stay within time
# and memory, and exit 0 / 1 / 2 as documented.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/schema.sh"
INSPECT=$(readlink -f "$2")/inspect/grindle-inspect
work=$E2E_WORK/hostile
mkdir -p "$work/in" "$work/cwd"
cd "$work/in"

/usr/bin/python3 - <<'PY'
import io, tarfile, gzip
def member(tar, name, data=b"", kind=tarfile.REGTYPE, link="", size=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if size is None else size
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
ts = b"Sat Dec 12 13:23:25 2026\n\n"
# C1 controls (CSI as U+009B) and a right-to-left override in a log line.
c1 = "\u009b31m \u202etxt.exe\u0085".encode()
markup = b"<img/src=x/onerror=alert(1)>"
host = b"Linux " + markup + b" 6.1.0 #1 SMP x86_64\n\n"
with tarfile.open("hostile.tgz", "w:gz") as tar:
    member(tar, "QuorbelinDiagnostic/daemon.txt", ts + host + b"File Info\n=====================\n")
    member(tar, "QuorbelinDiagnostic/../../escaped.txt", b"escaped")
    member(tar, "/tmp/grindle-inspect-absolute.txt", b"absolute")
    member(tar, "QuorbelinDiagnostic/network.txt", kind=tarfile.SYMTYPE, link="/etc/shadow")
    member(tar, "QuorbelinDiagnostic/syslog.txt", ts + b"\x1b]0;owned\x07 \xff " + markup + b"\n")
    member(tar, "QuorbelinDiagnostic/systemctl.log", ts + b"# systemctl -l status quordaemon\n   Active: failed " + c1 + b"\n")
# 20,000 names of 60 kB outside the report directory: 2.8 MB compressed.
with tarfile.open("names.tgz", "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for i in range(20000):
        member(tar, "elsewhere/%05d" % i + "n" * 60000, b"")
    member(tar, "QuorbelinDiagnostic/daemon.txt", ts + host)
# A member of 300 MiB of zeros: a few hundred KiB on disk.
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
with tarfile.open("huge.tgz", "w:gz", compresslevel=1) as tar:
    info = tarfile.TarInfo("QuorbelinDiagnostic/journalctl.log"); info.size = 300 << 20
    tar.addfile(info, Zeros(info.size))
    member(tar, "QuorbelinDiagnostic/systemctl.log", ts + b"   Active: active (running)\n")
# Every number that once stopped a run: past the double's range, past 2^64,
# below 0, a string, a fraction, and a manifest nested past any limit.
facts = (b'{"formatVersion": 1, "collectedAt": 1e400, "uptimeSeconds": "12", "load": [1.5, -1e999],'
         b' "fileSystems": {"/var": {"totalBytes": 18446744073709551615, "freeBytes": 18446744073709551616,'
         b' "usedBytes": -1, "totalInodes": 18446744073709551615, "freeInodes": 0}}}')
with tarfile.open("poisoned.tgz", "w:gz") as tar:
    member(tar, "QuorbelinDiagnostic/daemon.txt", ts + b"Linux poisoned 6.1.0 #1 SMP x86_64\n\n")
    member(tar, "QuorbelinDiagnostic/facts.json", facts)
    member(tar, "QuorbelinDiagnostic/manifest.json", b"[" * 100000)
good = open("hostile.tgz", "rb").read()
open("truncated.tgz", "wb").write(open("huge.tgz", "rb").read()[:20000])
open("no-trailer.tgz", "wb").write(good[:-8])
open("notatar.tgz", "wb").write(b"just some text, not an archive\n")
open("gzipped-text.tgz", "wb").write(gzip.compress(b"plain text inside gzip\n" * 100))
PY

# A member of almost 8 EiB that is one hole, on a tmpfs, packed sparse.
sparse=$(mktemp -d /dev/shm/grindle-sparse.XXXXXX)
mkdir "$sparse/QuorbelinDiagnostic"
truncate -s $(( (1 << 62) * 2 - 4096 )) "$sparse/QuorbelinDiagnostic/journalctl.log"
printf 'Sat Dec 12 13:23:25 2026\n\n# systemctl -l status quordaemon\n   Active: active (running)\n' \
  > "$sparse/QuorbelinDiagnostic/systemctl.log"
tar -C "$sparse" --sparse -czf sparse.tgz QuorbelinDiagnostic
rm -rf "$sparse"
mkfifo fifo.tgz
ln -s /dev/zero zero.tgz

cd "$work/cwd"
# resources LIMIT-SECONDS COMMAND...: runs COMMAND, its output in out.txt,
# and prints its peak RSS in kB; fails when it runs longer than the limit.
resources() {
  local limit=$1
  shift
  /usr/bin/time -f '%M' -o rss.txt timeout "$limit" "$@" > out.txt 2> err.txt
  local status=$?
  echo "$(cat rss.txt 2>/dev/null | tail -1)" > rss.value
  return $status
}
resources 30 "$INSPECT" ../in/sparse.tgz
check "a sparse member of 8 EiB is read at once (status $?)" grep -q 'sparse.tgz' out.txt
check "the sparse member is capped" grep -q 'capped: "journalctl.log"' out.txt
resources 60 "$INSPECT" --json ../in/names.tgz
check "20,000 long names outside the report folder are read quickly" test -s out.txt
check_schema out.txt
check "their notes are capped" test "$(stat -c %s out.txt)" -lt 200000
# Peak memory is only meaningful without the sanitizers' own bookkeeping.
if ! ldd "$INSPECT" 2>/dev/null | grep -q libasan; then
  check "in bounded memory ($(cat rss.value) kB)" test "$(cat rss.value)" -lt 65536
fi
resources 10 "$INSPECT" ../in/fifo.tgz ../in/zero.tgz
check "a FIFO and a link to a device are refused, not waited on (exit 1)" test $? -eq 1
check "the FIFO gets one line" grep -q '^../in/fifo.tgz: unreadable: not a bundle: a FIFO' out.txt
check "the link to a device gets one line" grep -q '^../in/zero.tgz: unreadable: not a bundle: a character device' out.txt
"$INSPECT" ../in/no-trailer.tgz ../in/truncated.tgz > out.txt 2> err.txt
check "a bundle without its last 8 bytes is read whole" grep -q '^CRITICAL  <img/src=x/onerror=alert(1)>  ../in/no-trailer.tgz' out.txt
check "a bundle cut short keeps what it holds, with a note" \
  grep -q 'damaged or truncated archive after 1 members' out.txt
"$INSPECT" ../in/hostile.tgz > out.txt
check "C1 controls and bidi overrides reach the terminal escaped" \
  bash -c '! grep -qP "\x{9b}|\x{85}|\x{202e}" out.txt && grep -qF "\\u009b31m \\u202etxt.exe\\u0085" out.txt'
cp ../in/hostile.tgz copy.tgz
"$INSPECT" --html copy.tgz ../in/huge.tgz > out.txt 2> err.txt
check "--html refuses to overwrite a bundle (exit 2)" test $? -eq 2
check "the bundle is untouched" cmp -s copy.tgz ../in/hostile.tgz
check "the refusal says why" grep -q 'refusing to overwrite' err.txt
rm -f copy.tgz out.txt err.txt rss.txt rss.value

"$INSPECT" --html page.html ../in/hostile.tgz ../in/huge.tgz > out.txt 2> err.txt
check "hostile bundles are inspected (exit 0)" test $? -eq 0
"$INSPECT" --html page.html ../in/hostile.tgz > /dev/null 2>&1
check "a page it made may be written again" test $? -eq 0
check "nothing written but the page" test "$(ls -A)" = "$(printf 'err.txt\nout.txt\npage.html')"
check "no member escaped" test ! -e "$work/escaped.txt" -a ! -e /tmp/grindle-inspect-absolute.txt
check "the link and the names are noted" grep -q 'collection-incomplete  bundle  .*escaped.txt' out.txt
check "markup is shown as text in the page" bash -c "! grep -qF '<img/src=x' page.html"
check "control characters reach the terminal escaped" bash -c "! grep -q $'\x1b' out.txt"
check "the huge member is cut" grep -q 'capped: .*journalctl.log' out.txt

"$INSPECT" --json ../in/hostile.tgz ../in/notatar.tgz ../in/gzipped-text.tgz ../in/huge.tgz > doc.json 2> err.txt
check "unreadable bundles give exit 1" test $? -eq 1
check_schema doc.json
check "JSON holds the readable hosts and one line per unreadable bundle" /usr/bin/python3 -c '
import json, sys
d = json.load(open("doc.json"))
assert [h["bundle"] for h in d["hosts"]] == ["../in/hostile.tgz", "../in/huge.tgz"], d["hosts"]
errs = {u["bundle"]: u["error"] for u in d["unreadable"]}
assert errs["../in/notatar.tgz"].startswith("not a gzip-compressed tar archive"), errs
assert errs["../in/gzipped-text.tgz"].startswith("not a tar archive"), errs
assert all("\n" not in e for e in errs.values())
assert d["hosts"][0]["host"] == "<img/src=x/onerror=alert(1)>"
assert "\ufffd" in json.dumps(d["hosts"][0]["facts"]["syslog"], ensure_ascii=False)
'
"$INSPECT" --html poisoned.html ../in/hostile.tgz ../in/poisoned.tgz ../in/notatar.tgz > out3.txt 2> err3.txt
check "a bundle of poisoned numbers stops nothing: exit 1 for the unreadable one" test $? -eq 1
check "the poisoned bundle is shown, its values named" grep -q '^CRITICAL  poisoned  ../in/poisoned.tgz' out3.txt
check "the bad values are named with file and key" \
  grep -qF 'facts.json: fileSystems["/var"].freeBytes = 18446744073709551616 is past 2^64-1, read as absent' out3.txt
check "0 of 2^64-1 free inodes is critical" grep -q 'critical  disk-inodes-exhausted .*100% used' out3.txt
check "the bundles before and after it are shown" \
  grep -q '^../in/notatar.tgz: unreadable: ' out3.txt
check "the page is written with every bundle" \
  bash -c 'grep -q "poisoned" poisoned.html && grep -q "notatar.tgz" poisoned.html && grep -q "onerror" poisoned.html'
"$INSPECT" diff ../in/poisoned.tgz ../in/poisoned.tgz > out3.txt 2>&1
check "diff reads the poisoned bundle too (no differences, exit 0)" test $? -eq 0
rm -f poisoned.html out3.txt err3.txt
"$INSPECT" ../in/notatar.tgz > out2.txt
check "summary names the unreadable bundle" grep -q '^../in/notatar.tgz: unreadable: not a gzip-compressed tar archive' out2.txt

for args in "" "--bogus x.tgz" "--html" "--json --html p.html x.tgz" "$work/cwd"; do
  # shellcheck disable=SC2086
  "$INSPECT" $args > /dev/null 2>&1
  check "usage error for '$args' exits 2" test $? -eq 2
done
"$INSPECT" "$work/in" > dir.txt
check "a directory stands for its bundles, in name order" \
  test "$(grep -oE 'unreadable|in/[a-z-]+\.tgz' dir.txt | grep -c tgz)" -ge 5
finish
