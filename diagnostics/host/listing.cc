#include "host/listing.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "report/terminal.h"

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
    case S_IFLNK: return 'l';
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
  // A name from the user and group databases goes into report lines too.
  return cache.emplace(id, lineSafe(name)).first->second;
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

namespace {

// The name an entry of the folder `dirFd` is listed under: escaped, and for
// a link its target as well ("name -> target"), as ls -l shows it.
std::string listedName(int dirFd, const std::string& name, const struct stat* st) {
  std::string shown = lineSafe(name);
  if (st && S_ISLNK(st->st_mode)) {
    // On the heap: the listing recurses as deep as the path limit, and a
    // buffer this size in each level's frame would exhaust the stack.
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlinkat(dirFd, name.c_str(), target.data(), target.size());
    if (n >= 0) shown += " -> " + lineSafe(std::string_view(target.data(), static_cast<std::size_t>(n)));
  }
  return shown;
}

// The listing of the folder held open as `dir`, shown as `shown`, and then
// of each of its subfolders that judgeFolder lets in. Returns `dir`, still
// open. Only the folder being listed is held: while a subfolder's tree is
// listed its parent is let go and then opened again from the subfolder
// (".."), and only if it is still the same folder, so a tree as deep as
// the path limit takes a few descriptors, not one per level.
Fd listTree(Fd dir, const std::string& shown, Report& fp) {
  // A directory whose path no system call takes (a chain of directories
  // deeper than the path limit): the branch ends here, and says so.
  if (shown.size() >= PATH_MAX) {
    fp.printf(msg::kPathTooLong, lineSafe(shown).c_str());
    return dir;
  }
  fp.write(lineSafe(shown));
  fp.write(":\n");
  struct stat dirStatus;
  std::optional<std::vector<DirEntry>> entries = listHeldDirectory(dir.get(), Order::ByName);
  if (!entries || fstat(dir.get(), &dirStatus) != 0) return dir;

  // "." and ".." are passed over only when reported as directories: a file
  // system that reports no types shows them like any other entry. Each
  // entry is shown as it is, a link as a link: its own metadata, and its
  // target after its name.
  auto isSubdirectory = [](const DirEntry& e) {
    return e.type == DT_DIR && !isDotOrDotDot(e.name);
  };
  for (const DirEntry& entry : *entries) {
    if (entry.type == DT_DIR && isDotOrDotDot(entry.name)) continue;
    struct stat st;
    const bool known = fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Nothing is known of an entry gone since the folder was read: the
    // mode field says so, and no owner, size or date is made up.
    fp.write(known ? longListPrefix(st, idNames()) : "????  ");
    fp.write(listedName(dir.get(), entry.name, known ? &st : nullptr));
    fp.write("\n");
  }
  for (const DirEntry& entry : *entries) {
    if (!isSubdirectory(entry)) continue;
    fp.write("\n");
    const std::string path = shown + "/" + entry.name;
    // Opened where the listing found it, never through a link put in its
    // place since, and entered only when judgeFolder lets it in.
    Fd sub(::openat(dir.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    FolderVerdict verdict = FolderVerdict::Usable;
    if (!sub) {
      if ((errno == ELOOP || errno == ENOTDIR) &&
          fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        verdict = S_ISLNK(st.st_mode) ? FolderVerdict::Link : FolderVerdict::NotFolder;
    } else if (fstat(sub.get(), &st) == 0) {
      verdict = judgeFolder(st, dirStatus, FolderUse::Read);
    }
    if (sub && verdict == FolderVerdict::Usable) {
      dir.reset();
      Fd back = listTree(std::move(sub), path, fp);
      if (!back) return Fd();  // said where it happened
      struct stat again;
      dir.reset(::openat(back.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir || fstat(dir.get(), &again) != 0 || again.st_dev != dirStatus.st_dev ||
          again.st_ino != dirStatus.st_ino) {
        // Moved away while its subfolder was listed: the rest of it is
        // not looked for elsewhere.
        fp.printf(msg::kFolderRefused, lineSafe(shown).c_str(), "was moved while it was listed: not listed further");
        return Fd();
      }
      continue;
    }
    if (path.size() >= PATH_MAX) {
      fp.printf(msg::kPathTooLong, lineSafe(path).c_str());
      continue;
    }
    // The header alone, as for a folder that cannot be read, and why.
    fp.write(lineSafe(path));
    fp.write(":\n");
    if (verdict != FolderVerdict::Usable)
      fp.printf(msg::kFolderRefused, lineSafe(path).c_str(), refusalWords(verdict));
  }
  return dir;
}

}  // namespace

void recursivelyListFileNames(const std::string& root, Report& fp) {
  WalkedFolder walked = walkToFolder(root);
  if (!walked) {
    if (root.size() >= PATH_MAX) {
      fp.printf(msg::kPathTooLong, lineSafe(root).c_str());
      return;
    }
    fp.write(lineSafe(root));
    fp.write(":\n");
    if (walked.refused())
      fp.printf(msg::kFolderRefused, lineSafe(walked.stoppedAt).c_str(), refusalWords(walked.verdict));
    return;
  }
  listTree(std::move(walked.fd), root, fp);
}

}  // namespace grindle
