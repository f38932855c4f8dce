#include "Grindleprobe/run_guard.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "process/supervisor.h"
#include "report/files.h"
#include "report/limits.h"

namespace grindle {
namespace {

// Opens a lock file without following a link planted there, and only one
// that is ours. `why` says what was wrong otherwise.
Fd openLockFile(const std::string& path, std::string& why) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) {
    why = path + ": " + std::strerror(errno);
    return Fd();
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    why = path + ": not a file of this user";
    return Fd();
  }
  return fd;
}

// The folder of a lock file, made 0700 when missing; usable only when it
// is root's alone (privateFolder).
bool ownFolder(const std::string& lockPath, std::string& why) {
  return privateFolder(lockPath.substr(0, lockPath.rfind('/')), true, why);
}

// The pid the holder wrote just after it took the lock: a run started at
// the same moment may look before that, so it looks a few times.
long holderOf(int fd) {
  long holder = 0;
  constexpr long kTries = limits::kLockHolderWait / limits::kLockHolderPause;
  for (long tries = 0; tries < kTries && holder == 0; ++tries) {
    char text[32] = {};
    if (pread(fd, text, sizeof text - 1, 0) > 0) holder = std::strtol(text, nullptr, 10);
    if (holder == 0) usleep(static_cast<useconds_t>(limits::kLockHolderPause.count()));
  }
  return holder;
}

}  // namespace

std::vector<std::string> RunLock::placesForThisUser() {
  if (geteuid() == 0) return {kLockPath, std::string(kRootLockFolder) + "/run.lock"};
  return {"/tmp/Grindleprobe-" + std::to_string(geteuid()) + "/run.lock"};
}

RunLock RunLock::take(const std::vector<std::string>& places, long& holder) {
  holder = 0;
  RunLock lock;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string& place = places[i];
    std::string why;
    // /run is root's own; every other place lies in a folder of our own.
    const bool sharedFolder = place == kLockPath;
    Fd fd;
    if (sharedFolder || ownFolder(place, why)) fd = openLockFile(place, why);
    if (!fd) {
      if (!lock.why_.empty()) lock.why_ += "; ";
      lock.why_ += why;
      continue;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      holder = holderOf(fd.get());
      lock.outcome_ = Outcome::HeldByAnother;
      for (const Fd& taken : lock.fds_) Supervisor::instance().stopClosingInChildren(taken.get());
      lock.fds_.clear();
      return lock;
    }
    // The pid for a refused run to name (a full /run may not take it: the
    // refusal then says the pid is unknown).
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd.get(), 0) == 0) (void)!pwrite(fd.get(), pid.data(), pid.size(), 0);
    // A section left behind on a dead mount must not hold the lock after
    // the run has ended.
    Supervisor::instance().closeInChildren(fd.get());
    lock.fds_.push_back(std::move(fd));
    lock.paths_.push_back(place);
  }
  if (!lock.fds_.empty()) lock.outcome_ = Outcome::Held;
  return lock;
}

std::string RunLock::path() const {
  std::string joined;
  for (const std::string& path : paths_) joined += (joined.empty() ? "" : " ") + path;
  return joined;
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

namespace {

// The bytes a tree takes on its file system (its blocks), links not followed.
std::uint64_t bytesHeld = 0;
int addHeld(const char*, const struct stat* st, int, struct FTW*) {
  bytesHeld += static_cast<std::uint64_t>(st->st_blocks) * 512;
  return 0;
}

}  // namespace

std::vector<std::string> earlierLeftovers(const std::string& dir) {
  std::string bare = dir;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  const std::size_t slash = bare.rfind('/');
  const std::string parent = bare.substr(0, slash);
  const std::string prefix = bare.substr(slash + 1) + ".";
  std::vector<std::string> found;
  std::optional<std::vector<DirEntry>> entries = listDirectory(parent, Order::ByName);
  if (!entries) return found;
  for (const DirEntry& entry : *entries) {
    if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = parent + "/" + entry.name;
    struct stat st;
    // Only this user's own directories: never what another user named so.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      found.push_back(path);
  }
  // By time: the date-time stamp (".YYYYmmdd-HHMMSS"), then the number a
  // second one of the same second got ("-2", "-3"; none for the first).
  const std::size_t stampEnd = bare.size() + 16;
  auto key = [stampEnd](const std::string& path) {
    const std::string stamp = path.substr(0, stampEnd);
    const long number = path.size() > stampEnd + 1 ? std::strtol(path.c_str() + stampEnd + 1, nullptr, 10) : 1;
    return std::make_pair(stamp, number);
  };
  std::sort(found.begin(), found.end(),
            [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
  return found;
}

std::uint64_t spaceHeld(const std::string& tree) {
  bytesHeld = 0;
  nftw(tree.c_str(), addHeld, 16, FTW_PHYS);
  return bytesHeld;
}

}  // namespace grindle
