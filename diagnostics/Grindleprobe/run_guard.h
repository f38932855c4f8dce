// What keeps one run from meeting another: a lock held for the whole run,
// and an output directory that holds only this run's files.
#pragma once

#include <optional>
#include <string>

#include "report/files.h"

namespace grindle {

// Where the run's lock lives: /run for root; an unprivileged run (which
// cannot write there) uses a file of its own under /tmp.
inline constexpr const char* kLockPath = "/run/Grindleprobe.lock";

// The lock of one run: taken before anything is stopped or written, held
// until the process ends (the kernel lets go of it however the run ends,
// kill -9 included), never inherited by the run's children.
class RunLock {
 public:
  // Takes the lock at `path`, or at the unprivileged fallback when `path`
  // cannot be opened. On refusal, the pid of the run that holds it (0 if
  // unknown) is in `holder`.
  static std::optional<RunLock> take(const std::string& path, long& holder);

  RunLock(RunLock&&) = default;

  // Where the lock is held ("" when none could be had).
  const std::string& path() const { return path_; }

 private:
  RunLock(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

// Moves a directory left by an earlier run (an interrupted one) aside, to
// `dir` followed by ".<date-time>", so this run's bundle holds only this
// run's files. The new name, or nothing when there was nothing to move or
// it could not be moved (then the run must not use the directory).
// Sets `failed` when something was there but could not be moved.
std::optional<std::string> moveAsideLeftovers(const std::string& dir, bool& failed);

// Removes what an earlier run killed while packing left: the half-written
// bundles `bundle` + ".XXXXXX" (regular files of this user only; with the
// run lock held, none can be another run's). How many were removed.
int removeHalfPackedBundles(const std::string& bundle);

}  // namespace grindle
