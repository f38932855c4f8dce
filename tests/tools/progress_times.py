#!/usr/bin/python3
"""Runs a command with its standard error on a pseudo-terminal (so the
collector prints its progress lines) and prints the seconds from the
progress line that starts a part of the run to the next line.

    progress_times.py [--whole] PART STDIN_FILE COMMAND...

PART is the text after "Grindleprobe: " of the line that starts the part.
With --whole, the seconds of the whole command follow, after a blank.
"""
import os
import subprocess
import sys
import time

whole = sys.argv[1] == "--whole"
part, stdin_file, command = sys.argv[1 + whole], sys.argv[2 + whole], sys.argv[3 + whole:]
master, slave = os.openpty()
begun = time.monotonic()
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
finished = time.monotonic()
if started is None or ended is None:
    sys.exit("no progress line for " + part)
if whole:
    print("%.4f %.4f" % (ended - started, finished - begun))
else:
    print("%.4f" % (ended - started))
