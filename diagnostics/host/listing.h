// Long listings in the manner of ls -l, written into a report: the front of
// one line for one path, and the listing of a whole tree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>

#include "report/report.h"

namespace grindle {

// Writes the long-listing prefix of `file` (symbolic links followed): mode,
// owner and group, size and modification date (UTC), each followed by its
// padding and ending in two spaces. The caller writes the name and "\n".
void printLongList(const std::string& file, Report& fp);

// Writes the listing of the tree under `root` (a directory path without a
// trailing "/"): the header "root:", one line per entry in byte order of the
// names, then a blank line and the listing of each subdirectory, depth first.
// Only entries the directory reading reports as directories are descended
// into, never symbolic links. An unreadable directory gives its header alone.
void recursivelyListFileNames(const std::string& root, Report& fp);

// User and group names by id, each id looked up once: a listing of a large
// tree owned by a few users asks the user and group databases a few times,
// not twice per file. An id without a name shows as the id in decimal.
class IdNames {
 public:
  using Lookup = std::function<bool(unsigned id, std::string& name)>;

  // The user and group databases (getpwuid, getgrgid).
  IdNames();
  // Other lookups, for tests.
  IdNames(Lookup user, Lookup group) : lookupUser_(std::move(user)), lookupGroup_(std::move(group)) {}

  const std::string& user(uid_t uid) { return find(users_, lookupUser_, uid); }
  const std::string& group(gid_t gid) { return find(groups_, lookupGroup_, gid); }

 private:
  const std::string& find(std::unordered_map<unsigned, std::string>& cache,
                          const Lookup& lookup, unsigned id);

  Lookup lookupUser_, lookupGroup_;
  std::unordered_map<unsigned, std::string> users_, groups_;
};

// The names the collector's listings and searches share for the whole run.
IdNames& idNames();

// The long-listing prefix of a path whose status is known, as
// printLongList writes it (separated out so the fields can be tested on any
// mode, owner and size).
std::string longListPrefix(const struct stat& st, IdNames& names);

}  // namespace grindle
