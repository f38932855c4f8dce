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

std::optional<HeldListing> listAndHoldDirectory(const std::string& path, Order order) {
  HeldListing held;
  held.dir.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!held.dir) return std::nullopt;
  // The reading gets a descriptor of its own (closedir closes it); both
  // name the same open folder.
  Fd forReading(fcntl(held.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!forReading) return std::nullopt;
  Dir dir(fdopendir(forReading.get()));
  if (!dir) return std::nullopt;
  forReading.release();
  held.entries = readEntries(dir.get(), order);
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

namespace {

// Whether whoever could have given `file` its name in its folder might not
// be able to read it: it has other names, and its folder is written by
// others besides its owner, or by an owner other than root and the file's.
// A folder that cannot be looked at counts as one.
bool namedByAnother(int dirFd, const std::string& name, const struct stat& file) {
  if (file.st_nlink <= 1) return false;
  struct stat folder;
  int looked;
  if (dirFd == AT_FDCWD) {
    const std::size_t slash = name.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    looked = stat(parent.c_str(), &folder);
  } else {
    looked = fstat(dirFd, &folder);
  }
  if (looked != 0) return true;
  if (folder.st_mode & (S_IWGRP | S_IWOTH)) return true;
  return folder.st_uid != 0 && folder.st_uid != file.st_uid;
}

}  // namespace

OpenedSource openRegularFile(int dirFd, const std::string& name) {
  OpenedSource source;
  source.fd.reset(::openat(dirFd, name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!source.fd) {
    source.error = errno;
    // O_NOFOLLOW met a link (ELOOP); so did the open of a socket (ENXIO).
    struct stat st;
    if ((errno == ELOOP || errno == ENXIO) && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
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
  } else if (namedByAnother(dirFd, name, st)) {
    source.hardLinks = static_cast<unsigned long>(st.st_nlink);
    source.fd.reset();
  } else {
    // Reads block as usual from here on (O_NONBLOCK was for a FIFO only).
    fcntl(source.fd.get(), F_SETFL, fcntl(source.fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  return source;
}

}  // namespace grindle
