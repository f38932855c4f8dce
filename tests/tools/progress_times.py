#!/usr/bin/python3
"""Runs a command with its standard error on a pseudo-terminal (so the
collector prints its progress lines) and prints the seconds from the
progress line that starts a part of the run to the next line.

    progress_times.py PART STDIN_FILE COMMAND...

PART is the text after "Grindleprobe: " of the line that starts the part.
"""
import os
import subprocess
import sys
import time

part, stdin_file, command = sys.argv[1], sys.argv[2], sys.argv[3:]
master, slave = os.openpty()
with open(stdin_file, "rb") as stdin:
    child = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
started = ended = None
pending = b""
while True:
    try:
        data = os.read(master, 4096)
    except OSError:  # the terminal closed with the command's end
        break
    if not data:
        break
    now = time.monotonic()
    pending += data
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        line = line.rstrip(b"\r").decode(errors="replace")
        if started is not None and ended is None:
            ended = now
        if line == "Grindleprobe: " + part:
            started = now
child.wait()
if started is None or ended is None:
    sys.exit("no progress line for " + part)
print("%.4f" % (ended - started))
