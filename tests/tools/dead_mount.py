#!/usr/bin/python3
"""A file system that never answers, like a hard-mounted network share whose
server went away: every query on it blocks until the file named as the
second argument appears, and then fails.

    dead_mount.py MOUNTPOINT RELEASE_FILE [HUNG_FILE]

HUNG_FILE, when given, is made as the first query starts to hang, so a test
knows that something is stuck on the mount. Runs in the foreground until unmounted. Tests must always make the release
file and unmount (fusermount -u -z) when they end, even when they fail.
"""
import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class DeadMount(Operations):
    def __init__(self, release, hung):
        self.release = release
        self.hung = hung

    def _hang(self, *args, **kwargs):
        if self.hung:
            open(self.hung, "a").close()
        while not os.path.exists(self.release):
            time.sleep(0.1)
        raise FuseOSError(errno.EIO)

    getattr = readdir = statfs = open = access = readlink = _hang


if __name__ == "__main__":
    FUSE(DeadMount(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None), sys.argv[1], foreground=True, nothreads=False, nonempty=True)
