// What keeps one run from meeting another: a lock held for the whole run,
// and an output directory that holds only this run's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/files.h"

namespace grindle {

// Where the run's lock lives: /run for root, and a folder of the collector's
// own that only its user can write (made 0700 and checked), for when /run
// cannot hold it (full, read-only). Never a fixed name in a folder anyone
// may write: a link or file planted there would leave the run unguarded.
inline constexpr const char* kLockPath = "/run/Grindleprobe.lock";
inline constexpr const char* kRootLockFolder = "/var/lib/grindleprobe";

// The lock of one run: taken before anything is stopped or written, held
// until the process ends (the kernel lets go of it however the run ends,
// kill -9 included), never inherited by the run's children.
//
// A run takes it in every place it can open, in a fixed order, and is
// refused when another run holds any of them: a run that found /run full
// and locked only its own folder still stops a later run that finds /run
// free again.
class RunLock {
 public:
  enum class Outcome { Held, HeldByAnother, Unavailable };

  // Takes the lock in `places` (each a lock file's path; a missing folder
  // of the last one is made 0700). Outcome::HeldByAnother gives the other
  // run's pid in `holder` (0 when it cannot be read); Unavailable means no
  // place could be opened at all.
  static RunLock take(const std::vector<std::string>& places, long& holder);
  // The places for this user: /run and the collector's own folder for root,
  // a 0700 folder of its own under /tmp for anyone else.
  static std::vector<std::string> placesForThisUser();

  RunLock(RunLock&&) = default;

  Outcome outcome() const { return outcome_; }
  // Where the lock is held ("" when nowhere).
  std::string path() const;
  // Why no place could be had, for the line that says so.
  const std::string& why() const { return why_; }

 private:
  RunLock() = default;
  Outcome outcome_ = Outcome::Unavailable;
  std::vector<Fd> fds_;
  std::vector<std::string> paths_;
  std::string why_;
};

// Moves a directory left by an earlier run (an interrupted one) aside, to
// `dir` followed by ".<date-time>", so this run's bundle holds only this
// run's files. The new name, or nothing when there was nothing to move or
// it could not be moved (then the run must not use the directory).
// Sets `failed` when something was there but could not be moved.
std::optional<std::string> moveAsideLeftovers(const std::string& dir, bool& failed);

// The directories earlier runs' leftovers were moved aside to (this
// user's own directories named `dir` + ".<date-time>"), oldest first.
std::vector<std::string> earlierLeftovers(const std::string& dir);

// The bytes the tree at `path` takes on its file system.
std::uint64_t spaceHeld(const std::string& path);

// Removes what an earlier run killed while packing left: the half-written
// bundles `bundle` + ".XXXXXX" (regular files of this user only; with the
// run lock held, none can be another run's). How many were removed.
int removeHalfPackedBundles(const std::string& bundle);

}  // namespace grindle
