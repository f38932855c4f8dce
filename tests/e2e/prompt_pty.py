#!/usr/bin/python3
"""Runs the collector with --password-stdin at a pseudo-terminal (its
controlling terminal, standard input and standard error) with standard
output redirected to a file, as an administrator's `Grindleprobe
--password-stdin > out.txt` would; then, once the prompt is shown, either
types a password or ends the run with a signal.

    prompt_pty.py COLLECTOR ACTION RESULTS

ACTION: "type:PASSWORD", "INT" (^C typed at the terminal), "TERM" or "HUP"
(sent to the collector). Into the directory RESULTS: stdout (the redirected
standard output), screen (everything the terminal showed), status ("exit N"
or "signal N") and echo ("on" or "off": the terminal's echo at the end).
"""
import fcntl
import os
import select
import signal
import sys
import termios
import time

collector, action, results = sys.argv[1:4]
master, slave = os.openpty()
out = os.open(os.path.join(results, "stdout"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    os.dup2(slave, 0)
    os.dup2(out, 1)
    os.dup2(slave, 2)
    os.execv(collector, [collector, "--password-stdin"])
os.close(out)

screen = b""
ended = None


def drain(seconds):
    """Reads what the terminal shows for up to `seconds`, or until the
    collector ends and nothing more comes."""
    global screen, ended
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            screen += data
            continue
        if ended is None:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                ended = status
        if ended is not None:
            return


# The prompt first; nothing is typed before it.
deadline = time.monotonic() + 30
while b"daemonAdminPassword: " not in screen and time.monotonic() < deadline and ended is None:
    drain(0.1)

if action.startswith("type:"):
    os.write(master, action[5:].encode() + b"\r")
elif action == "INT":
    os.write(master, b"\x03")
else:
    os.kill(pid, getattr(signal, "SIG" + action))
drain(240)
if ended is None:
    os.kill(pid, signal.SIGKILL)
    ended = os.waitpid(pid, 0)[1]

echo = termios.tcgetattr(slave)[3] & termios.ECHO
with open(os.path.join(results, "screen"), "wb") as f:
    f.write(screen)
with open(os.path.join(results, "status"), "w") as f:
    if os.WIFSIGNALED(ended):
        f.write("signal %d\n" % os.WTERMSIG(ended))
    else:
        f.write("exit %d\n" % os.WEXITSTATUS(ended))
with open(os.path.join(results, "echo"), "w") as f:
    f.write("on\n" if echo else "off\n")
