#include "process/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "report/limits.h"

namespace grindle::supervisor {
namespace {

// The children alive now, by pid (each leads its own group). Read by the
// signal handler, so fixed slots of lock-free atomics: no allocation, no
// lock.
constexpr int kSlots = limits::kChildSlots;
std::atomic<pid_t> children[kSlots];

// Descriptors no child may keep.
constexpr int kPrivateFds = 4;
std::atomic<int> privateFds[kPrivateFds] = {-1, -1, -1, -1};

static_assert(std::atomic<pid_t>::is_always_lock_free);

void remember(pid_t pid) {
  for (auto& slot : children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
  // More children than slots: this one is still reaped and bounded, only an
  // interrupt would not reach it (its parent-death signal still does).
}

void forget(pid_t pid) {
  for (auto& slot : children) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it had not made its own group yet
}

extern "C" void endChildrenThenDie(int sig) {
  for (auto& slot : children)
    if (pid_t pid = slot.load(); pid > 0) killGroup(pid);
  // The handler was installed with SA_RESETHAND: raised again, the signal
  // takes its usual effect as soon as this handler returns.
  raise(sig);
}

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Every open descriptor from 3 up gets the close-on-exec flag. One system
// call on Linux 5.11 and later; before, each descriptor /proc lists (read
// with raw system calls, which are async-signal-safe), or without /proc
// each number up to the descriptor limit.
void closeOnExecFrom3() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char block[4096];
    for (;;) {
      long n = syscall(SYS_getdents64, dir, block, sizeof block);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(block + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* digit = entry->d_name;
        if (*digit < '0' || *digit > '9') continue;
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (fd > 2 && fd != dir) setCloseOnExec(fd);
      }
    }
    ::close(dir);
    return;
  }
  rlimit open{};
  rlim_t last = getrlimit(RLIMIT_NOFILE, &open) == 0 ? open.rlim_cur : limits::kDescriptorsWalkedUnknown;
  if (last > limits::kDescriptorsWalkedAtMost) last = limits::kDescriptorsWalkedAtMost;
  for (int fd = 3; fd < static_cast<int>(last); ++fd) setCloseOnExec(fd);
}

}  // namespace

void prepareExec() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  // Handlers are reset by the exec itself; what the collector ignores is not.
  for (int sig : kInterrupts) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  closeOnExecFrom3();
  if (chdir("/") != 0) {
    // Nothing to be done: the program runs where it was started.
  }
}

void placeAt(int fd, int target) {
  if (fd < 0) return;
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open() takes the lowest free descriptor, which is this one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
}

void forwardSignals() {
  struct sigaction action {};
  action.sa_handler = endChildrenThenDie;
  action.sa_flags = SA_RESETHAND;
  // While it runs the interrupts wait: one handler ends the children.
  action.sa_mask = interrupts();
  for (int sig : kInterrupts) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  // A crash of the collector ends its children too.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) sigaddset(&set, sig);
  return set;
}

void closeInChildren(int fd) {
  for (auto& slot : privateFds) {
    int empty = -1;
    if (slot.compare_exchange_strong(empty, fd)) return;
  }
}

void stopClosingInChildren(int fd) {
  for (auto& slot : privateFds) {
    int expected = fd;
    if (slot.compare_exchange_strong(expected, -1)) return;
  }
}

pid_t forkChild() {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid > 0) {
    setpgid(pid, pid);  // also here, so a kill right after the fork reaches the group
    remember(pid);
    return pid;
  }
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent died before the line above
  for (auto& slot : children) slot.store(0);
  for (auto& slot : privateFds)
    if (int fd = slot.exchange(-1); fd >= 0) ::close(fd);
  return 0;
}

std::optional<int> waitUntil(pid_t pid, Clock::time_point deadline) {
  // Short sleeps growing to 50 ms: quick for the many commands that end at
  // once, cheap for the few that take seconds.
  long sleepNs = std::chrono::nanoseconds(limits::kReapPauseFirst).count();
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      forget(pid);
      return status;
    }
    if (r < 0 && errno != EINTR) {
      forget(pid);
      return kStatusLost;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    timespec nap{0, sleepNs};
    nanosleep(&nap, nullptr);
    if (sleepNs < std::chrono::nanoseconds(limits::kReapPauseLongest).count()) sleepNs *= 2;
  }
}

bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

std::optional<int> killAndReap(pid_t pid) {
  killGroup(pid);
  return waitUntil(pid, Clock::now() + limits::kReapWait);
}

std::optional<int> runBounded(std::chrono::milliseconds limit, const std::function<int()>& probe) {
  const Clock::time_point deadline = Clock::now() + limit;
  pid_t pid = forkChild();
  if (pid < 0) return probe();  // no child to be had: ask unguarded
  if (pid == 0) _exit(probe() & 0xff);
  std::optional<int> status = waitUntil(pid, deadline);
  if (!status) {
    killAndReap(pid);
    return std::nullopt;
  }
  if (*status == kStatusLost || !WIFEXITED(*status)) return std::nullopt;
  return WEXITSTATUS(*status);
}

}  // namespace grindle::supervisor
