#include "Grindleprobe/run_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "process/supervisor.h"
#include "report/files.h"

namespace grindle {
namespace {

// Opens a lock file without following a link planted there, and only one
// that is ours: anyone may write in /tmp.
Fd openLockFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return Fd();
  return fd;
}

}  // namespace

std::optional<RunLock> RunLock::take(const std::string& path, long& holder) {
  holder = 0;
  std::string where = path;
  Fd fd = openLockFile(where);
  if (!fd) {
    where = "/tmp/Grindleprobe-" + std::to_string(geteuid()) + ".lock";
    fd = openLockFile(where);
  }
  // No lock to be had at all (no /run, a planted file): the run goes on
  // unguarded rather than not at all.
  if (!fd) return RunLock(Fd(), "");
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // The holder writes its pid just after it took the lock: a run started
    // at the same moment may look before that, so it looks a few times.
    for (int tries = 0; tries < 50 && holder == 0; ++tries) {
      char text[32] = {};
      if (pread(fd.get(), text, sizeof text - 1, 0) > 0) holder = std::strtol(text, nullptr, 10);
      if (holder == 0) usleep(2000);
    }
    return std::nullopt;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd.get(), 0) == 0) pwrite(fd.get(), pid.data(), pid.size(), 0);
  // A section left behind on a dead mount must not hold the lock after the
  // run has ended.
  supervisor::closeInChildren(fd.get());
  return RunLock(std::move(fd), where);
}

std::optional<std::string> moveAsideLeftovers(const std::string& dir, bool& failed) {
  failed = false;
  std::string bare = dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st;
  if (lstat(bare.c_str(), &st) != 0) return std::nullopt;
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, ".%Y%m%d-%H%M%S", std::localtime(&now));
  std::string aside = bare + stamp;
  for (int n = 2; lstat(aside.c_str(), &st) == 0 && n < 100; ++n)
    aside = bare + stamp + "-" + std::to_string(n);
  if (rename(bare.c_str(), aside.c_str()) != 0) {
    failed = true;
    return std::nullopt;
  }
  return aside + "/";
}

int removeHalfPackedBundles(const std::string& bundle) {
  const std::size_t slash = bundle.rfind('/');
  const std::string dir = bundle.substr(0, slash);
  const std::string prefix = bundle.substr(slash + 1) + ".";
  std::optional<std::vector<DirEntry>> entries = listDirectory(dir, Order::AsRead);
  if (!entries) return 0;
  int removed = 0;
  for (const DirEntry& entry : *entries) {
    // mkstemp's six characters after the bundle's name and a dot.
    if (entry.name.size() != prefix.size() + 6 || entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string path = dir + "/" + entry.name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace grindle
