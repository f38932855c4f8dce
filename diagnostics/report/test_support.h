// Helpers shared by the unit tests: a scratch directory, fixture files, a
// count of open descriptors for leak checks, and reading a report back.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "report/report.h"

namespace grindle::testing {

// A directory under /tmp, removed with everything in it at the end of scope.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    char tmpl[] = "/tmp/grindle-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScopedTempDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `rel` inside the directory.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void makeDirs(const std::string& path) {
  std::string cmd = "mkdir -p '" + path + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mkdir -p " + path);
}

// Sets a file's modification time (seconds since the epoch, UTC), without
// following a symbolic link.
inline void setMtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A report's text after its timestamp header (the text up to the first
// blank line).
inline std::string bodyOf(const std::string& report) {
  std::size_t at = report.find("\n\n");
  return at == std::string::npos ? report : report.substr(at + 2);
}

// Open descriptors of this process, to prove a routine closes what it opens.
inline int countOpenFds() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// A report that writes into memory; text() gives what was written so far.
class MemoryReport {
 public:
  MemoryReport() : stream_(open_memstream(&buf_, &size_)), report_(Report::borrow(stream_)) {}
  ~MemoryReport() {
    report_.close();
    std::fclose(stream_);
    std::free(buf_);
  }
  MemoryReport(const MemoryReport&) = delete;
  MemoryReport& operator=(const MemoryReport&) = delete;

  Report& report() { return report_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  Report report_;
};

}  // namespace grindle::testing
