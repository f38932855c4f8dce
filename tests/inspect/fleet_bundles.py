"""Makes a fleet of bundles from a few collected ones: COUNT copies, each
under its own host name (fleet-0000, ...), cycling over the sources, with
JOURNAL_BYTES of extra journal lines each. The file names are in another
order than the host names (a shuffle for any COUNT that is not a multiple
of 389), so the fleet page's own order shows.

usage: fleet_bundles.py OUT_DIR COUNT JOURNAL_BYTES SOURCE.tgz..."""
import io
import os
import re
import sys
import tarfile

out, count, journal_bytes, sources = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]


def load(path):
    with tarfile.open(path) as t:
        members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
    daemon = next(data for m, data in members if m.name.endswith("/daemon.txt"))
    node = re.search(rb"^Linux (\S+) ", daemon, re.M).group(1)
    return members, node


loaded = [load(p) for p in sources]
for i in range(count):
    members, node = loaded[(i * 7) % len(loaded)]
    name = b"fleet-%04d" % i
    with tarfile.open(os.path.join(out, "b-%04d.tgz" % ((i * 389) % count)), "w:gz", compresslevel=1) as t:
        for m, data in members:
            if data is None:
                t.addfile(m)
                continue
            data = data.replace(b" " + node + b" ", b" " + name + b" ")
            if m.name.endswith("/journalctl.log") and journal_bytes:
                line = b"Dec 07 09:00:04 %s Halvermoorixd[4242]: checkout granted to user%%05d\n" % name
                data += b"".join(line % k for k in range(journal_bytes // len(line)))
            m.size = len(data)
            t.addfile(m, io.BytesIO(data))
