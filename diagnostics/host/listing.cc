#include "host/listing.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <climits>
#include <ctime>

namespace grindle {
namespace {

// The permission triplet of one class, from its read, write and execute bits.
void appendTriplet(std::string& out, mode_t mode, mode_t r, mode_t w, mode_t x) {
  out += (mode & r) ? 'r' : '-';
  out += (mode & w) ? 'w' : '-';
  out += (mode & x) ? 'x' : '-';
}

char typeLetter(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return '-';
    case S_IFDIR: return 'd';
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    default: return '?';
  }
}

// Owner, group and filler take 20 characters when the two names together
// are 7 to 16 long; otherwise one space follows them.
std::size_t nameFiller(std::size_t namesLength) {
  return namesLength >= 7 && namesLength <= 16 ? 18 - namesLength : 1;
}

// Sizes below 100,000,000 stand right-aligned in ten columns; larger ones
// get one space.
std::size_t sizeFiller(long long size) {
  std::size_t digits = 1;
  for (long long rest = size; rest >= 10; rest /= 10) ++digits;
  return digits < 9 ? 10 - digits : 1;
}

}  // namespace

IdNames::IdNames()
    : lookupUser_([](unsigned id, std::string& name) {
        const passwd* pw = getpwuid(id);
        if (!pw || !pw->pw_name) return false;
        name = pw->pw_name;
        return true;
      }),
      lookupGroup_([](unsigned id, std::string& name) {
        const struct group* gr = getgrgid(id);
        if (!gr || !gr->gr_name) return false;
        name = gr->gr_name;
        return true;
      }) {}

const std::string& IdNames::find(std::unordered_map<unsigned, std::string>& cache,
                                 const Lookup& lookup, unsigned id) {
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  std::string name;
  if (!lookup(id, name)) name = std::to_string(id);
  return cache.emplace(id, std::move(name)).first->second;
}

IdNames& idNames() {
  static IdNames names;
  return names;
}

std::string longListPrefix(const struct stat& st, IdNames& names) {
  std::string out;
  out.reserve(64);
  out += typeLetter(st.st_mode);
  appendTriplet(out, st.st_mode, S_IRUSR, S_IWUSR, S_IXUSR);
  appendTriplet(out, st.st_mode, S_IRGRP, S_IWGRP, S_IXGRP);
  appendTriplet(out, st.st_mode, S_IROTH, S_IWOTH, S_IXOTH);
  out += "  ";

  const std::string& owner = names.user(st.st_uid);
  const std::string& group = names.group(st.st_gid);
  out += owner;
  out += ' ';
  out += group;
  out += ' ';
  out.append(nameFiller(owner.size() + group.size()), ' ');

  long long size = st.st_size;
  out.append(sizeFiller(size), ' ');
  out += std::to_string(size);
  out += "  ";

  // The date in UTC, so that a bundle reads the same wherever it is opened.
  std::time_t mtime = st.st_mtim.tv_sec;
  std::tm broken;
  char date[64];
  if (gmtime_r(&mtime, &broken) && std::strftime(date, sizeof date, "%a %b %d %Y", &broken) > 0)
    out += date;
  out += "  ";
  return out;
}

void printLongList(const std::string& file, Report& fp) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    // Nothing is known of the path (a dangling link, an entry gone since the
    // directory was read, a directory on the way that may not be searched):
    // the mode field says so, and no owner, size or date is made up; the
    // caller's name follows the two spaces.
    fp.write("????  ");
    return;
  }
  fp.write(longListPrefix(st, idNames()));
}

void recursivelyListFileNames(const std::string& root, Report& fp) {
  // A directory whose path no system call takes (a chain of directories
  // deeper than the path limit): the branch ends here, and says so.
  if (root.size() >= PATH_MAX) {
    fp.printf(msg::kPathTooLong, root.c_str());
    return;
  }
  fp.write(root);
  fp.write(":\n");
  std::optional<std::vector<DirEntry>> entries = listDirectory(root, Order::ByName);
  if (!entries) return;
  // Entries are examined relative to their directory, so an entry whose
  // own path would pass the limit is still shown.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  // "." and ".." are passed over only when reported as directories: a file
  // system that reports no types shows them like any other entry.
  auto isSubdirectory = [](const DirEntry& e) {
    return e.type == DT_DIR && !isDotOrDotDot(e.name);
  };
  std::string path;
  for (const DirEntry& entry : *entries) {
    if (entry.type == DT_DIR && isDotOrDotDot(entry.name)) continue;
    struct stat st;
    if (dir && fstatat(dir.get(), entry.name.c_str(), &st, 0) == 0) {
      fp.write(longListPrefix(st, idNames()));
    } else {
      path.assign(root).append("/").append(entry.name);
      printLongList(path, fp);
    }
    fp.write(entry.name);
    fp.write("\n");
  }
  dir.reset();  // not held open down the whole depth of the tree
  for (const DirEntry& entry : *entries) {
    if (!isSubdirectory(entry)) continue;
    fp.write("\n");
    recursivelyListFileNames(root + "/" + entry.name, fp);
  }
}

}  // namespace grindle
