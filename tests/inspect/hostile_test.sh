#!/usr/bin/env bash
# Hostile and broken bundles on the command line: traversal and absolute
# member names, links, a huge member, a truncated gzip, a non-tar file and
# markup in the host name. grindle-inspect must write nothing but its
# output file, say one clear line per unreadable bundle, still inspect the
# others, and exit 0 / 1 / 2 as documented.
source "$(dirname "$0")/../e2e/lib.sh"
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
markup = b"<img/src=x/onerror=alert(1)>"
host = b"Linux " + markup + b" 6.1.0 #1 SMP x86_64\n\n"
with tarfile.open("hostile.tgz", "w:gz") as tar:
    member(tar, "QuorbelinDiagnostic/daemon.txt", ts + host + b"File Info\n=====================\n")
    member(tar, "QuorbelinDiagnostic/../../escaped.txt", b"escaped")
    member(tar, "/tmp/grindle-inspect-absolute.txt", b"absolute")
    member(tar, "QuorbelinDiagnostic/network.txt", kind=tarfile.SYMTYPE, link="/etc/shadow")
    member(tar, "QuorbelinDiagnostic/syslog.txt", ts + b"\x1b]0;owned\x07 \xff " + markup + b"\n")
# A member of 300 MiB of zeros: a few hundred KiB on disk.
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
with tarfile.open("huge.tgz", "w:gz", compresslevel=1) as tar:
    info = tarfile.TarInfo("QuorbelinDiagnostic/journalctl.log"); info.size = 300 << 20
    tar.addfile(info, Zeros(info.size))
    member(tar, "QuorbelinDiagnostic/systemctl.log", ts + b"   Active: active (running)\n")
good = open("hostile.tgz", "rb").read()
open("truncated.tgz", "wb").write(open("huge.tgz", "rb").read()[:20000])
open("notatar.tgz", "wb").write(b"just some text, not an archive\n")
open("gzipped-text.tgz", "wb").write(gzip.compress(b"plain text inside gzip\n" * 100))
PY

cd "$work/cwd"
"$INSPECT" --html page.html ../in/hostile.tgz ../in/huge.tgz > out.txt 2> err.txt
check "hostile bundles are inspected (exit 0)" test $? -eq 0
check "nothing written but the page" test "$(ls -A)" = "$(printf 'err.txt\nout.txt\npage.html')"
check "no member escaped" test ! -e "$work/escaped.txt" -a ! -e /tmp/grindle-inspect-absolute.txt
check "the link and the names are noted" grep -q 'collection-incomplete  bundle  .*escaped.txt' out.txt
check "markup is shown as text in the page" bash -c "! grep -qF '<img/src=x' page.html"
check "control characters reach the terminal escaped" bash -c "! grep -q $'\x1b' out.txt"
check "the huge member is cut" grep -q 'capped: .*journalctl.log' out.txt

"$INSPECT" --json ../in/hostile.tgz ../in/notatar.tgz ../in/truncated.tgz ../in/gzipped-text.tgz ../in/huge.tgz > doc.json 2> err.txt
check "unreadable bundles give exit 1" test $? -eq 1
check "JSON holds the readable hosts and one line per unreadable bundle" /usr/bin/python3 -c '
import json, sys
d = json.load(open("doc.json"))
assert [h["bundle"] for h in d["hosts"]] == ["../in/hostile.tgz", "../in/huge.tgz"], d["hosts"]
errs = {u["bundle"]: u["error"] for u in d["unreadable"]}
assert errs["../in/notatar.tgz"].startswith("not a gzip-compressed tar archive"), errs
assert errs["../in/truncated.tgz"].startswith("damaged or truncated archive"), errs
assert errs["../in/gzipped-text.tgz"].startswith("not a tar archive"), errs
assert all("\n" not in e for e in errs.values())
assert d["hosts"][0]["host"] == "<img/src=x/onerror=alert(1)>"
assert "\ufffd" in json.dumps(d["hosts"][0]["facts"]["syslog"], ensure_ascii=False)
'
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
