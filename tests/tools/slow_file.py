#!/usr/bin/python3
"""A file system on a slow disk: it shows one file, a copy of SOURCE under
the same name, and every read of it takes DELAY seconds (reads are served
one at a time, at most 128 KiB each). With "unmappable" after DELAY, the
file cannot be mapped into memory (every read goes to the file system).

    slow_file.py MOUNTPOINT SOURCE DELAY [unmappable]

Runs in the foreground until unmounted. Tests must always unmount it
(fusermount3 -u -z) when they end, even when they fail.
"""
import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class SlowFile(Operations):
    def __init__(self, source, delay):
        self.source = source
        self.name = "/" + os.path.basename(source)
        self.delay = delay
        self.size = os.stat(source).st_size
        self.fd = os.open(source, os.O_RDONLY)

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_size=0,
                        st_atime=now, st_mtime=now, st_ctime=now)
        if path == self.name:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=self.size,
                        st_atime=now, st_mtime=now, st_ctime=now)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", self.name[1:]]

    def open(self, path, flags):
        if path != self.name:
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        time.sleep(self.delay)
        return os.pread(self.fd, size, offset)


if __name__ == "__main__":
    options = dict(foreground=True, nothreads=True, ro=True, max_read=131072)
    if sys.argv[4:] == ["unmappable"]:
        options["direct_io"] = True
    FUSE(SlowFile(sys.argv[2], float(sys.argv[3])), sys.argv[1], **options)
