#include "process/supervisor.h"

#include <fcntl.h>
#include <sys/prctl.h>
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
// lock. A run has a handful of children at a time (four resolver children
// at most, besides one section or command).
constexpr int kSlots = 64;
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

}  // namespace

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
  long sleepNs = 1000000;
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
    if (sleepNs < 50000000) sleepNs *= 2;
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
