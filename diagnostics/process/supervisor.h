// The one object that knows the live children of the run (child.h).
//
// When INT, TERM, HUP or QUIT end the run, and before a crash (SEGV, BUS,
// FPE, ILL, ABRT) does, every live child's group is killed first: no
// control tool with the password in its arguments and no stuck section
// outlives an interrupted run. Inside a SignalHold those signals wait, as
// before, until the hold ends. Only spawn() and Child add and remove
// children.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csignal>

#include "report/limits.h"

namespace grindle {

// The signals that end a run from outside (a ^C, a kill, a closed terminal),
// which the stop-to-start window holds and every child must not inherit
// blocked; and the same as a set.
inline constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
sigset_t interruptSignals();

class Supervisor {
 public:
  // The collector's one supervisor. Its list is read by a signal handler,
  // so it is made before main runs (constant-initialized) and is fixed
  // slots of lock-free atomics: no allocation, no lock.
  static Supervisor& instance();

  // First thing in main. Standard descriptors 0-2 that are closed are
  // opened on /dev/null, so no file of the run can take their place (a
  // bundle written through "standard output"); SIGPIPE is ignored, so a
  // reader that went away is an error on one write, never the end of the
  // run; so is SIGXFSZ, so a file-size limit makes a failed write, never a
  // death; SIGCHLD is set to its default, since a launcher that ignores it
  // makes every child's exit status vanish.
  void prepareProcess();

  // Ends every live child's group before INT, TERM, HUP or QUIT take their
  // usual effect, and before a crash does. An interrupt that was ignored
  // when the run started (a job started with nohup, or in the background)
  // stays ignored.
  void forwardSignals();

  // Descriptors of the driver that no child may keep open (the guardian's
  // pipe, the run lock): closed in every child that spawn() makes.
  void closeInChildren(int fd);
  // Before such a descriptor is closed: its number may then be reused.
  void stopClosingInChildren(int fd);

  // A file of the run's own that an interrupt or a crash must not leave
  // behind (the half-written bundle): removed before the run ends by the
  // signal. The text must outlive the registration; nullptr for none.
  // Children forget it.
  void removeOnInterrupt(const char* path) { removeOnInterrupt_.store(path); }

  constexpr Supervisor() = default;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

 private:
  friend class Child;
  friend class Spawner;

  // A child was started, or has been reaped or let go.
  void adopt(pid_t pid);
  void release(pid_t pid);
  // In a child just forked: the parent's children are not its to end, and
  // the driver's private descriptors not its to hold. Async-signal-safe.
  void startOverInChild();
  // Kills every live child's group. Async-signal-safe.
  void endAll();

  // The handler of forwardSignals().
  static void endChildrenThenDie(int sig);

  static constexpr int kPrivateFds = 4;
  // One beyond the slots is still bounded and reaped, and still dies with
  // the collector; only an interrupt would not reach it.
  std::atomic<pid_t> children_[limits::kChildSlots] = {};
  std::atomic<int> privateFds_[kPrivateFds] = {-1, -1, -1, -1};
  std::atomic<const char*> removeOnInterrupt_ = nullptr;

  static_assert(std::atomic<pid_t>::is_always_lock_free);
  static_assert(std::atomic<const char*>::is_always_lock_free);
};

}  // namespace grindle
