// The one owner of every child process of a run: commands, sections,
// resolver children and bounded probes are all started and ended here.
//
// Each child runs in a process group of its own, so a ^C typed at the
// terminal reaches only the collector, and a child is ended together with
// whatever it started. Each child dies with the collector, even when the
// collector itself is killed with SIGKILL (the kernel's parent-death
// signal). When INT, TERM, HUP or QUIT end the run, every current child's
// group is killed first: no control tool with the password in its arguments
// and no stuck section outlives an interrupted run. Inside a SignalHold
// those signals wait, as before, until the hold ends.
//
// Every wait here has a bound: a child stuck in an uninterruptible wait (a
// dead network mount) is killed and, if it cannot be reaped within a
// moment, left behind; the run goes on.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <functional>
#include <optional>

namespace grindle {

using Clock = std::chrono::steady_clock;

namespace supervisor {

// First thing in main. Standard descriptors 0-2 that are closed are opened
// on /dev/null, so no file of the run can take their place (a bundle written
// through "standard output"); SIGPIPE is ignored, so a reader that went away
// is an error on one write, never the end of the run; SIGCHLD is set to its
// default, since a launcher that ignores it makes every child's exit status
// vanish.
void prepareProcess();

// The signals that end a run from outside (a ^C, a kill, a closed terminal),
// which the stop-to-start window holds and every child must not inherit
// blocked; and the same as a set.
inline constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
sigset_t interrupts();

// Ends every current child's group before INT, TERM, HUP or QUIT take their
// usual effect, and before a crash (SEGV, BUS, FPE, ILL, ABRT) does. An
// interrupt that was ignored when the run started (a job started with
// nohup, or in the background) stays ignored.
void forwardSignals();

// Forks a child of the run, as fork() does: 0 in the child, the child's pid
// in the parent, -1 on failure. The child leads a new process group, dies
// with its parent, and has the parent's children forgotten (they are not
// its to end) and the descriptors named by closeInChildren closed.
pid_t forkChild();

// In a child about to execute a program, once its standard descriptors are
// in place: signals back to their defaults and unblocked, every descriptor
// but 0-2 close-on-exec (also those the launcher left open without the
// flag: a program that outlives the run, the guardian above all, must not
// hold a launcher's pipe open), and "/" as the working directory (the
// caller's may be deleted, or on a file system that stops answering). Only
// async-signal-safe calls: it runs between fork and exec.
void prepareExec();

// Between fork and exec: puts `fd` at the standard descriptor `target` for
// the program to inherit, whether or not it is already there (a descriptor
// opened close-on-exec that landed on `target` itself loses the flag).
void placeAt(int fd, int target);

// Descriptors of the driver that no child may keep open (the guardian's
// pipe): closed in every child that forkChild makes.
void closeInChildren(int fd);
// Before such a descriptor is closed: its number may then be reused.
void stopClosingInChildren(int fd);

// The wait status of a child whose status could not be had (it was reaped
// by someone else): never taken for success.
inline constexpr int kStatusLost = -1;

// Waits for `pid` until `deadline`, in short sleeps. Its wait status (or
// kStatusLost), or nothing when the deadline passed first.
std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline);

// Whether `pid` has ended, without reaping it: while it is a zombie its
// process group id cannot be given to another process, so its group can
// still be killed safely.
bool hasEnded(pid_t pid);

// Kills the group that `pid` leads and reaps `pid` within the reap wait.
// The wait status, or nothing when it could not be reaped in time (it is
// then left behind, and killed again should the run be interrupted).
std::optional<int> killAndReap(pid_t pid);

// Runs `probe` in a child within `limit`: a file-system question the driver
// must ask (does the control tool exist, remove a PID file) but that could
// block for good on a dead mount. Its result (0-255), or nothing when the
// limit passed (the child is left behind) or the child crashed.
std::optional<int> runBounded(std::chrono::milliseconds limit, const std::function<int()>& probe);

}  // namespace supervisor
}  // namespace grindle
