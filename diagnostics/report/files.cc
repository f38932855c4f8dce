#include "report/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report/messages.h"
#include "report/report.h"
#include "report/terminal.h"

namespace grindle {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

File openRead(const std::string& path) {
  return File(std::fopen(path.c_str(), "re"));
}

Dir openDir(const std::string& path) { return Dir(opendir(path.c_str())); }

Fd openForWriting(const std::string& path, bool append) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= append ? O_APPEND : O_TRUNC;
  return Fd(::open(path.c_str(), flags, 0666));
}

ssize_t readSome(int fd, void* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void prefaultForWriting(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

bool exists(const std::string& path) {
  struct statfs sfs;
  return statfs(path.c_str(), &sfs) == 0;
}

bool endsWith(std::string_view name, std::string_view pattern) {
  std::size_t at = name.find(pattern);
  return at != std::string_view::npos && at + pattern.size() == name.size();
}

LineReader::~LineReader() { std::free(buf_); }

std::optional<std::string_view> LineReader::next() {
  ssize_t n = getline(&buf_, &cap_, in_);
  if (n <= 0) return std::nullopt;
  return std::string_view(buf_, static_cast<std::size_t>(n));
}

std::vector<std::string_view> splitFields(std::string_view line) {
  static constexpr const char* kSeparators = " \t\n";
  std::vector<std::string_view> fields;
  std::size_t pos = line.find_first_not_of(kSeparators);
  while (pos != std::string_view::npos) {
    std::size_t end = line.find_first_of(kSeparators, pos);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(pos, end - pos));
    pos = line.find_first_not_of(kSeparators, end);
  }
  return fields;
}

namespace {

std::vector<DirEntry> readEntries(DIR* dir, Order order) {
  std::vector<DirEntry> entries;
  while (const dirent* e = readdir(dir)) entries.push_back({e->d_name, e->d_type});
  if (order == Order::ByName)
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path,
                                                   Order order) {
  Dir dir = openDir(path);
  if (!dir) return std::nullopt;
  return readEntries(dir.get(), order);
}

std::optional<std::vector<DirEntry>> listHeldDirectory(int dirFd, Order order) {
  // The reading gets a descriptor of its own (closedir closes it), opened
  // anew rather than duplicated, so that the reading starts at the
  // folder's first entry and leaves `dirFd`'s position alone.
  Fd forReading(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!forReading) return std::nullopt;
  Dir dir(fdopendir(forReading.get()));
  if (!dir) return std::nullopt;
  forReading.release();
  return readEntries(dir.get(), order);
}

std::optional<HeldListing> listAndHoldDirectory(const std::string& path, Order order,
                                                std::string* refused) {
  WalkedFolder walked = walkToFolder(path);
  if (!walked) {
    if (refused) *refused = walked.refusalLine();
    return std::nullopt;
  }
  HeldListing held;
  held.dir = std::move(walked.fd);
  std::optional<std::vector<DirEntry>> entries = listHeldDirectory(held.dir.get(), order);
  if (!entries) return std::nullopt;
  held.entries = std::move(*entries);
  return held;
}

const char* fileKind(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    default: return "not a file";
  }
}

bool othersMayPlace(const struct stat& folder, uid_t owner, bool entryIsFolder) {
  if (folder.st_mode & (S_IWGRP | S_IWOTH)) {
    // In a sticky folder only an entry's owner, the folder's and root may
    // move or remove it; a folder has no second names to be given.
    if (!(entryIsFolder && (folder.st_mode & S_ISVTX))) return true;
  }
  return folder.st_uid != 0 && folder.st_uid != owner;
}

FolderVerdict judgeFolder(const struct stat& st, const struct stat& parent, FolderUse use) {
  if (S_ISLNK(st.st_mode)) return FolderVerdict::Link;
  if (!S_ISDIR(st.st_mode)) return FolderVerdict::NotFolder;
  if (use == FolderUse::Write) {
    if (st.st_uid != geteuid()) return FolderVerdict::OwnedByAnother;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return FolderVerdict::OpenToOthers;
  }
  if (othersMayPlace(parent, st.st_uid, true)) return FolderVerdict::PlacedByAnother;
  return FolderVerdict::Usable;
}

const char* refusalWords(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::Usable: return "is usable";
    case FolderVerdict::Link: return "is a link: not followed";
    case FolderVerdict::NotFolder: return "is not a folder: not entered";
    case FolderVerdict::PlacedByAnother:
      return "may have been put there by another user (its folder is theirs to write): not entered";
    case FolderVerdict::OwnedByAnother: return "is owned by another user: not written into";
    case FolderVerdict::OpenToOthers: return "is writable by group or others: not written into";
  }
  return "is refused";
}

std::string WalkedFolder::refusalLine() const {
  if (!refused()) return {};
  return formatText(msg::kFolderRefused, lineSafe(stoppedAt).c_str(), refusalWords(verdict));
}

std::string WalkedFolder::reason() const {
  if (refused()) return stoppedAt + " " + refusalWords(verdict);
  return stoppedAt + ": " + std::strerror(error);
}

bool privateFolder(const std::string& dir, bool create, std::string& why) {
  if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  WalkedFolder walked = walkToFolder(dir, FolderUse::Write, false);
  if (walked) return true;
  if (!create && !walked.refused() && walked.error == ENOENT) return true;
  why = walked.reason();
  return false;
}

namespace {

// The most links one walk follows (root's own, as /var/run -> /run): a
// loop of them ends the walk as ELOOP.
constexpr int kLinksFollowedAtMost = 16;

// The components of `path`, in order; "" and "." are left out.
void pushComponents(std::vector<std::string>& pending, const std::string& path) {
  // `pending` is used from its back: the first component goes last.
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    from = slash + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// One folder of the walk: its descriptor, status and path as shown.
struct Step {
  Fd fd;
  struct stat st;
  std::string shown;
};

bool openStep(Step& step, int at, const char* name, int extra) {
  step.fd.reset(::openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | extra));
  return step.fd && fstat(step.fd.get(), &step.st) == 0;
}

}  // namespace

WalkedFolder walkToFolder(const std::string& path, FolderUse use, bool listable) {
  WalkedFolder walked;
  const bool absolute = !path.empty() && path[0] == '/';
  // Every folder on the way is held, so ".." (in a link's target) goes
  // back to the very folder the walk came through.
  std::vector<Step> held(1);
  held[0].shown = absolute ? "" : ".";
  if (!openStep(held[0], AT_FDCWD, absolute ? "/" : ".", O_PATH)) {
    walked.error = errno;
    walked.stoppedAt = absolute ? "/" : ".";
    return walked;
  }
  std::vector<std::string> pending;
  pushComponents(pending, path);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      if (held.size() > 1) held.pop_back();
      continue;
    }
    const bool last = pending.empty();  // unless it is a link, whose target comes next
    Step next;
    next.shown = (held.back().shown == "/" ? "" : held.back().shown) + "/" + name;
    const int flags = last && listable ? O_RDONLY : O_PATH;
    if (!openStep(next, held.back().fd.get(), name.c_str(), flags)) {
      const int error = errno;
      struct stat st;
      if ((error == ENOTDIR || error == ELOOP) &&
          fstatat(held.back().fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Root's link where only root may have made it is root's own
        // choice of path; any other is not followed.
        if (S_ISLNK(st.st_mode) && st.st_uid == 0 && !othersMayPlace(held.back().st, 0, false)) {
          if (++links > kLinksFollowedAtMost) {
            walked.error = ELOOP;
            walked.stoppedAt = next.shown;
            return walked;
          }
          char target[4096];
          ssize_t n = readlinkat(held.back().fd.get(), name.c_str(), target, sizeof target - 1);
          if (n > 0) {
            const std::string to(target, static_cast<std::size_t>(n));
            if (to[0] == '/') held.resize(1);
            pushComponents(pending, to);
            continue;
          }
        }
        walked.verdict = S_ISLNK(st.st_mode) ? FolderVerdict::Link : FolderVerdict::NotFolder;
      } else {
        walked.error = error ? error : EIO;
      }
      walked.stoppedAt = next.shown;
      return walked;
    }
    const FolderVerdict verdict = judgeFolder(next.st, held.back().st, last ? use : FolderUse::Read);
    if (verdict != FolderVerdict::Usable) {
      walked.verdict = verdict;
      walked.stoppedAt = next.shown;
      return walked;
    }
    held.push_back(std::move(next));
  }
  // The path named the anchor itself ("/", "."): opened as the last folder.
  if (held.size() == 1 && listable) {
    Step anchor;
    if (!openStep(anchor, held[0].fd.get(), ".", O_RDONLY)) {
      walked.error = errno;
      walked.stoppedAt = held[0].shown.empty() ? "/" : held[0].shown;
      return walked;
    }
    held[0] = std::move(anchor);
  }
  walked.fd = std::move(held.back().fd);
  return walked;
}

namespace {

// Whether whoever could have given `file` its name in its folder might not
// be able to read it: it has other names, and another user may place
// entries in its folder (othersMayPlace). A folder that cannot be looked
// at counts as one.
bool namedByAnother(int dirFd, const struct stat& file) {
  if (file.st_nlink <= 1) return false;
  struct stat folder;
  if (fstat(dirFd, &folder) != 0) return true;
  return othersMayPlace(folder, file.st_uid, false);
}

}  // namespace

OpenedSource openRegularFile(int dirFd, const std::string& name) {
  OpenedSource source;
  // A path: its folders are walked and judged, and the file is opened in
  // the folder the walk holds.
  Fd walkedFolder;
  std::string leaf = name;
  if (dirFd == AT_FDCWD) {
    const std::size_t slash = name.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (slash != std::string::npos) leaf = name.substr(slash + 1);
    WalkedFolder walked = walkToFolder(parent, FolderUse::Read, false);
    if (!walked) {
      source.error = walked.error ? walked.error : EACCES;
      source.refused = walked.refusalLine();
      return source;
    }
    walkedFolder = std::move(walked.fd);
    dirFd = walkedFolder.get();
  }
  source.fd.reset(::openat(dirFd, leaf.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.fd) {
    source.error = errno;
    // O_NOFOLLOW met a link (ELOOP); so did the open of a socket (ENXIO).
    struct stat st;
    if ((errno == ELOOP || errno == ENXIO) && fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      source.notRegular = fileKind(st.st_mode);
    return source;
  }
  struct stat st;
  if (fstat(source.fd.get(), &st) != 0) {
    source.error = errno;
    source.fd.reset();
  } else if (!S_ISREG(st.st_mode)) {
    source.notRegular = fileKind(st.st_mode);
    source.fd.reset();
  } else if (namedByAnother(dirFd, st)) {
    source.hardLinks = static_cast<unsigned long>(st.st_nlink);
    source.fd.reset();
  } else {
    // Reads block as usual from here on (O_NONBLOCK was for a FIFO only).
    fcntl(source.fd.get(), F_SETFL, fcntl(source.fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  return source;
}

}  // namespace grindle
