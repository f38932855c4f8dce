#!/usr/bin/python3
"""Writes the large bundles of the memory-cap test into the current directory:

  huge-member.tgz   one 200 MiB journalctl.log, then a small systemctl.log
  many-members.tgz  twelve 3 MiB server logs: each under the per-member cap,
                    36 MiB together, over the per-bundle cap
  bomb.tgz          a 2 GiB journalctl.log of zeros (about 9 MB compressed),
                    then a systemctl.log the reader never gets to

Each is one gzip stream written block by block, so no member is ever held
in memory here.
"""
import tarfile
import zlib

MiB = 1 << 20
TS = b"Sat Dec 12 13:23:25 2026\n\n"
LINE = b"Dec 06 23:59:59 lichost Halvermoorixd[4242]: an old and very repetitive journal line\n"


class Bundle:
    def __init__(self, path):
        self.out = open(path, "wb")
        # Level 1: these are about the reader, and zeros or repeated lines
        # compress well at any level.
        self.z = zlib.compressobj(1, zlib.DEFLATED, 31)

    def _put(self, data):
        self.out.write(self.z.compress(data))

    def member(self, name, size, block):
        """A regular file of `size` bytes made of `block` repeated (the last
        one cut)."""
        info = tarfile.TarInfo("QuorbelinDiagnostic/" + name)
        info.size = size
        info.mtime = 1796995405
        self._put(info.tobuf(tarfile.GNU_FORMAT))
        chunk = block * max(1, MiB // len(block))
        left = size
        while left > 0:
            piece = chunk[:left]
            self._put(piece)
            left -= len(piece)
        self._put(bytes(-size % 512))

    def close(self):
        self._put(bytes(1024))  # the end-of-archive blocks
        self.out.write(self.z.flush())
        self.out.close()


def systemctl(b):
    text = TS + b"   Active: active (running)\n"
    b.member("systemctl.log", len(text), text)


b = Bundle("huge-member.tgz")
b.member("journalctl.log", 200 * MiB, LINE)
systemctl(b)
b.close()

b = Bundle("many-members.tgz")
for i in range(1, 13):
    b.member("server.log.%d" % i, 3 * MiB, LINE)
b.close()

b = Bundle("bomb.tgz")
b.member("journalctl.log", 2048 * MiB, bytes(MiB))
systemctl(b)
b.close()
