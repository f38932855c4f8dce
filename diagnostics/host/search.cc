#include "host/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/listing.h"

namespace grindle {
namespace {

// The program of a process: the first argument of its command line, cut at
// 179 characters and after a newline, as the report has always shown it.
// Empty for kernel threads and processes that have ended.
std::string commandText(std::FILE* cmdline) {
  char text[180] = {};
  if (!std::fgets(text, sizeof text, cmdline)) return {};
  return text;  // the arguments are separated by NULs: this is the first
}

// "UID: name\t" for each line of the status file that holds "Uid": the name
// of the real user id, its second field. A line without a second field has
// no id to show and is passed over.
void writeUids(const std::string& statusPath, Report& fp) {
  File status = openRead(statusPath);
  if (!status) return;
  LineReader lines(status.get());
  while (std::optional<std::string_view> line = lines.next()) {
    if (line->find("Uid") == std::string_view::npos) continue;
    std::vector<std::string_view> fields = splitFields(*line);
    if (fields.size() < 2) continue;
    uid_t uid = static_cast<uid_t>(std::atoi(std::string(fields[1]).c_str()));
    fp.printf("UID: %s\t", idNames().user(uid).c_str());
  }
}

ssize_t readSomeAt(int fd, char* into, std::size_t size, off_t at) {
  for (;;) {
    ssize_t n = ::pread(fd, into, size, at);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The search through one log. The buffer always begins at the start of a
// line; only the places where the text occurs are looked at closely, so that
// the lines without it cost one pass of memmem and nothing more. Matching
// lines that follow one another in the buffer are written as one span, so a
// dense log costs one write per run of matches rather than one per line.
class LineSearch {
 public:
  LineSearch(int fd, std::string_view pattern, Report& out, std::size_t bufferSize)
      : fd_(fd),
        pattern_(pattern),
        keep_(pattern.empty() ? 0 : pattern.size() - 1),
        buf_(std::max(bufferSize, 2 * pattern.size() + 16)),
        out_(out) {}

  bool run() {
    char* buf = buf_.data();
    const std::size_t cap = buf_.size();
    off_t here = lseek(fd_, 0, SEEK_CUR);
    offset_ = here < 0 ? 0 : here;
    std::size_t resume = 0;  // where the next search starts (within a partial first line)
    bool eof = false;
    for (;;) {
      ssize_t n = readSome(fd_, buf + have_, cap - have_);
      if (n < 0) return false;
      if (n == 0) eof = true;
      have_ += static_cast<std::size_t>(n);

      std::size_t pos = 0;     // the first byte whose line is not settled yet
      bool pending = false;    // the line at pos holds the text, its end is still to come
      std::size_t from = resume;
      while (from < have_) {
        const char* hit = find(buf + from, have_ - from);
        if (!hit) break;
        std::size_t at = hit - buf;
        const char* before = static_cast<const char*>(memrchr(buf + pos, '\n', at - pos));
        std::size_t lineStart = before ? before - buf + 1 : pos;
        const char* newline = static_cast<const char*>(std::memchr(hit, '\n', have_ - at));
        if (!newline && !eof) {
          pos = lineStart;
          resume = at - lineStart;
          pending = true;
          break;
        }
        std::size_t lineEnd = newline ? newline - buf + 1 : have_;
        if (lineStart != spanEnd_) {
          writeSpan();
          spanStart_ = lineStart;
        }
        spanEnd_ = lineEnd;
        pos = from = lineEnd;
      }
      writeSpan();  // the buffer's contents move or end below
      if (eof) return true;  // a last line without a newline was searched whole
      if (!pending) {
        // Every complete line is settled; what follows the last newline
        // starts a line, searched up to its end so far.
        if (const void* last = memrchr(buf + pos, '\n', have_ - pos))
          pos = static_cast<const char*>(last) - buf + 1;
        std::size_t partial = have_ - pos;
        resume = partial > keep_ ? partial - keep_ : 0;
      }
      std::memmove(buf, buf + pos, have_ - pos);
      have_ -= pos;
      offset_ += static_cast<off_t>(pos);
      if (have_ > cap / 2) {
        if (!longLine(pending, eof)) return false;
        if (eof) return true;
        resume = 0;
      }
    }
  }

 private:
  // Writes the matching lines gathered since the last write and starts an
  // empty span.
  void writeSpan() {
    if (spanEnd_ > spanStart_) out_.write({buf_.data() + spanStart_, spanEnd_ - spanStart_});
    spanStart_ = spanEnd_ = 0;
  }

  const char* find(const char* in, std::size_t size) const {
    return static_cast<const char*>(memmem(in, size, pattern_.data(), pattern_.size()));
  }

  // The buffer holds the beginning of a line too long to keep whole. Scans on
  // through the line keeping only enough to find a text across two reads;
  // when the line holds the text, copies it whole by reading it again from
  // its start. Leaves the buffer at the start of the next line.
  bool longLine(bool matched, bool& eof) {
    char* buf = buf_.data();
    const std::size_t cap = buf_.size();
    const off_t lineStart = offset_;
    while (!matched) {
      std::size_t kept = std::min(keep_, have_);
      std::memmove(buf, buf + have_ - kept, kept);
      offset_ += static_cast<off_t>(have_ - kept);
      have_ = kept;
      ssize_t n = readSome(fd_, buf + have_, cap - have_);
      if (n < 0) return false;
      if (n == 0) {  // the file ends in this line, and the line lacks the text
        eof = true;
        have_ = 0;
        return true;
      }
      const char* newline = static_cast<const char*>(std::memchr(buf + have_, '\n', n));
      std::size_t lineEnd = newline ? newline - buf + 1 : have_ + n;
      have_ += static_cast<std::size_t>(n);
      if (find(buf, lineEnd)) {
        matched = true;
      } else if (newline) {
        std::memmove(buf, buf + lineEnd, have_ - lineEnd);
        offset_ += static_cast<off_t>(lineEnd);
        have_ -= lineEnd;
        return true;
      }
    }
    off_t at = lineStart;
    for (;;) {
      ssize_t n = readSomeAt(fd_, buf, cap, at);
      if (n < 0) return false;
      if (n == 0) {
        eof = true;
        break;
      }
      const char* newline = static_cast<const char*>(std::memchr(buf, '\n', n));
      std::size_t length = newline ? newline - buf + 1 : static_cast<std::size_t>(n);
      out_.write({buf, length});
      at += static_cast<off_t>(length);
      if (newline) break;
    }
    if (lseek(fd_, at, SEEK_SET) < 0) return false;
    offset_ = at;
    have_ = 0;
    return true;
  }

  int fd_;
  std::string_view pattern_;
  std::size_t keep_;  // bytes to keep so a text split over two reads is found
  std::vector<char> buf_;
  Report& out_;
  std::size_t have_ = 0;  // bytes in the buffer
  off_t offset_ = 0;      // file offset of the buffer's first byte
  // Matching lines not written yet: buffer offsets [spanStart_, spanEnd_).
  std::size_t spanStart_ = 0;
  std::size_t spanEnd_ = 0;
};

}  // namespace

bool copyMatchingLines(int fd, std::string_view pattern, Report& out, std::size_t bufferSize) {
  return LineSearch(fd, pattern, out, bufferSize).run();
}

void procGrep(Report& fp, const std::string& grep, const std::string& procRoot) {
  fp.timestampHeader();

  Dir proc = openDir(procRoot);
  if (!proc) return;
  while (const dirent* entry = readdir(proc.get())) {
    if (std::atoi(entry->d_name) == 0) continue;
    const std::string pid = entry->d_name;
    const std::string cmdlinePath = procRoot + pid + "/cmdline";
    File cmdline = openRead(cmdlinePath);
    if (!cmdline) {
      fp.printf(msg::kCantOpenFile, cmdlinePath.c_str());
      continue;
    }
    std::string command = commandText(cmdline.get());
    if (command.empty() || command.find(grep) == std::string::npos) continue;
    writeUids(procRoot + pid + "/status", fp);
    fp.printf("PID: %s\t", pid.c_str());
    fp.printf("CMD: %s\n", command.c_str());
  }
}

void syslogGrep(OutputDir& out, const std::string& grep, const std::string& logPath) {
  // Non-blocking: a FIFO in the log's place must not hang the run.
  Fd log(::open(logPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (log && fstat(log.get(), &st) == 0 && S_ISDIR(st.st_mode)) log.reset();
  if (!log) {
    std::printf(msg::kReportOpenError, logPath.c_str());
    return;
  }
  Report fp = out.open("syslog.txt");
  if (!fp) return;
  fp.timestampHeader();
  fp.beginCapped(kSyslogCap, "the lines of " + logPath + " that hold " + grep);
  copyMatchingLines(log.get(), grep, fp);
  fp.endCapped();
}

}  // namespace grindle
