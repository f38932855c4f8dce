#include "report/files.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::optional<std::vector<DirEntry>> listDirectory(const std::string& path,
                                                   Order order) {
  Dir dir = openDir(path);
  if (!dir) return std::nullopt;
  std::vector<DirEntry> entries;
  while (const dirent* e = readdir(dir.get()))
    entries.push_back({e->d_name, e->d_type});
  if (order == Order::ByName)
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace grindle
