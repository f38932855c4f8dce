#include "host/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "host/listing.h"
#include "report/files.h"
#include "report/find_text.h"
#include "report/terminal.h"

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
    fp.printf(layout::kProcUid, idNames().user(uid).c_str());
  }
}

// Reads exactly `size` bytes at `at`; false on an error or a file that
// ended early (truncated while it was searched).
bool readFullyAt(int fd, char* into, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, into, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The search of one log from its end backwards, a block at a time.
//
// After each block, every line that starts at or after `settled_` has been
// looked at; the bytes from the block's start up to `settled_` (the end of a
// line that began in an older block) are carried into the next step, and the
// older block is read together with them, so the lines there are searched
// as one. Only the places where the text occurs are looked at closely, so
// the lines without it cost one pass of findText. The log is read, not
// mapped: a mapped block costs a fault for every few pages and a TLB flush
// when it is let go, three times what reading it does on a virtual machine,
// and a log truncated under the search is then a short read rather than a
// SIGBUS.
//
// A carried line that grows past a block is not held: only its first
// bytes (enough to find the text across the block boundary) and whether the
// text was seen in it are kept, and when it turns out to match it is read
// again from its start.
class BackwardSearch {
 public:
  BackwardSearch(int fd, std::string_view pattern, std::uint64_t keep, std::size_t blockSize)
      : fd_(fd),
        pattern_(pattern),
        overlap_(pattern.empty() ? 0 : pattern.size() - 1),
        block_(std::max(blockSize, 2 * pattern.size() + 16)),
        keep_(keep) {}

  NewestMatches run(const std::function<bool()>& inTime) {
    struct stat st;
    // Not a regular file (a FIFO, a device): nothing to search backwards.
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) result_.size = static_cast<std::uint64_t>(st.st_size);
    settled_ = next_ = result_.size;
    while (next_ > 0) {
      if (!inTime()) break;
      if (!step()) {
        result_.readError = true;
        break;
      }
    }
    // A carried line is searched only once its start is known.
    result_.searchedFrom = settled_;
    return std::move(result_);
  }

 private:
  // Searches the block that ends at next_. False on a read error (what the
  // search holds is then as it was before the step).
  bool step() {
    const std::uint64_t from = next_ > block_ ? next_ - block_ : 0;
    // Behind the block: the carried bytes (all of them, or a long line's first).
    const std::uint64_t carried =
        longLine_ ? std::min<std::uint64_t>(overlap_, longEnd_ - next_) : settled_ - next_;
    const std::uint64_t blockEnd = next_;
    const std::size_t length = static_cast<std::size_t>(blockEnd - from);
    const std::size_t filled = static_cast<std::size_t>(blockEnd + carried - from);
    if (windowSize_ < filled) {
      window_.reset(new char[filled]);
      windowSize_ = filled;
      prefaultForWriting(window_.get(), filled);
    }
    if (!readFullyAt(fd_, window_.get(), filled, from)) return false;
    data_ = window_.get();
    const Saved before = save();
    if (search(from, length, filled)) return true;
    restore(before);
    next_ = blockEnd;
    return false;
  }

  // The step on the block of `length` bytes at `from` (offset 0 of data_),
  // with the carried bytes behind it up to `filled`.
  bool search(std::uint64_t from, std::size_t length, std::size_t filled) {
    const char* buf = data_;
    next_ = from;
    const char* first = static_cast<const char*>(std::memchr(buf, '\n', length));
    if (!first && from > 0) {
      carryOn(filled);  // the whole block is inside one line
      return true;
    }
    // The lines from regionStart on are complete: their starts are known.
    const std::size_t regionStart = from == 0 ? 0 : first - buf + 1;
    if (!longLine_) {
      addPiece(searchLines(regionStart, filled));
    } else {
      const char* last = static_cast<const char*>(memrchr(buf, '\n', length));
      const std::size_t lineStart = last ? last - buf + 1 : 0;
      const bool matched = longMatched_ || find(buf + lineStart, filled - lineStart);
      if (matched && !readLongLine(from + lineStart)) return false;
      addPiece(searchLines(regionStart, lineStart));
    }
    settled_ = from + regionStart;
    longLine_ = longMatched_ = false;
    return true;
  }

  // What a step changes, to undo a step whose long line could not be read.
  struct Saved {
    std::size_t pieces;
    std::uint64_t kept, leftOut, settled, longEnd;
    bool full, longLine, longMatched;
  };
  Saved save() const {
    return {result_.pieces.size(), result_.kept, result_.leftOut, settled_, longEnd_,
            full_, longLine_, longMatched_};
  }
  void restore(const Saved& s) {
    result_.pieces.resize(s.pieces);
    result_.kept = s.kept;
    result_.leftOut = s.leftOut;
    settled_ = s.settled;
    longEnd_ = s.longEnd;
    full_ = s.full;
    longLine_ = s.longLine;
    longMatched_ = s.longMatched;
  }

  // The block holds no line start: the carried line grows by it.
  void carryOn(std::size_t filled) {
    if (!longLine_ && filled <= block_) return;  // carried whole to the next step
    // Carried whole until now, or only its first bytes: either way a search
    // of the window sees every place the text could start in the new bytes.
    longMatched_ = longMatched_ || find(data_, filled);
    if (!longLine_) longEnd_ = settled_;
    longLine_ = true;
  }

  const char* find(const char* in, std::size_t size) const {
    return findText(in, size, pattern_);
  }

  // The matching lines among the whole lines in buffer offsets [begin, end),
  // in order. Matching lines that follow one another are one span; the
  // spans are copied once their length is known, into a piece of just that
  // size. Once nothing more can be kept, only their length counts.
  std::string searchLines(std::size_t begin, std::size_t end) {
    const char* buf = data_;
    spans_.clear();
    std::size_t spanStart = 0, spanEnd = 0, matched = 0;
    auto closeSpan = [&] {
      matched += spanEnd - spanStart;
      if (spanEnd > spanStart) spans_.emplace_back(spanStart, spanEnd);
    };
    for (std::size_t pos = begin; pos < end;) {
      const char* hit = find(buf + pos, end - pos);
      if (!hit) break;
      const std::size_t at = hit - buf;
      const char* before = static_cast<const char*>(memrchr(buf + pos, '\n', at - pos));
      const std::size_t lineStart = before ? before - buf + 1 : pos;
      const char* newline = static_cast<const char*>(std::memchr(hit, '\n', end - at));
      const std::size_t lineEnd = newline ? newline - buf + 1 : end;
      if (lineStart != spanEnd) {
        closeSpan();
        spanStart = lineStart;
      }
      spanEnd = pos = lineEnd;
    }
    closeSpan();
    std::string piece;
    if (full_) {
      result_.leftOut += matched;
      return piece;
    }
    piece.reserve(matched);
    prefaultForWriting(piece.data(), matched);
    for (const auto& [from, to] : spans_) piece.append(buf + from, to - from);
    return piece;
  }

  // Takes a piece of matching lines older than all kept so far: whole, or
  // its newest whole lines that still fit (or, when it is one line longer
  // than everything that may be kept, that line's end).
  void addPiece(std::string piece) {
    if (piece.empty() || full_) return;
    const std::uint64_t room = keep_ - result_.kept;
    if (piece.size() > room) {
      const std::size_t cut = piece.size() - static_cast<std::size_t>(room);  // > 0
      std::size_t lineStart = cut;
      if (piece[cut - 1] != '\n') {
        std::size_t newline = piece.find('\n', cut);
        lineStart = newline == std::string::npos ? piece.size() : newline + 1;
      }
      if (lineStart == piece.size() && result_.kept == 0) lineStart = cut;
      result_.leftOut += lineStart;
      piece.erase(0, lineStart);
      full_ = true;
    }
    result_.kept += piece.size();
    if (!piece.empty()) result_.pieces.push_back(std::move(piece));
  }

  // The carried long line matched: reads it again from `start` to its end
  // and takes it (or the part of its end that fits) as the newest piece.
  bool readLongLine(std::uint64_t start) {
    const std::uint64_t length = longEnd_ - start;
    if (full_) {
      result_.leftOut += length;
      return true;
    }
    const std::uint64_t room = keep_ - result_.kept;
    std::uint64_t skip = 0;
    if (length > room) {
      skip = result_.kept == 0 ? length - room : length;
      result_.leftOut += skip;
      full_ = true;
    }
    std::string line(static_cast<std::size_t>(length - skip), '\0');
    if (!readFullyAt(fd_, line.data(), line.size(), start + skip)) return false;
    result_.kept += line.size();
    if (!line.empty()) result_.pieces.push_back(std::move(line));
    return true;
  }

  int fd_;
  std::string_view pattern_;
  std::size_t overlap_;  // bytes of a carried long line kept to find a text across reads
  std::size_t block_;
  std::uint64_t keep_;
  const char* data_ = nullptr;  // the block read, with the carried bytes behind it
  std::unique_ptr<char[]> window_;  // ... which it is read into
  std::size_t windowSize_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // of one step's matching lines
  std::uint64_t next_ = 0;     // the end of the next block to read
  std::uint64_t settled_ = 0;  // every line starting here or later has been searched
  bool longLine_ = false;      // the carry is the first bytes of a line longer than a block
  bool longMatched_ = false;   // ... and the text was seen in the rest of it
  std::uint64_t longEnd_ = 0;  // ... which ends here
  bool full_ = false;          // nothing more can be kept
  NewestMatches result_;
};

}  // namespace

NewestMatches findNewestMatches(int fd, std::string_view pattern, std::uint64_t keep,
                                const std::function<bool()>& inTime, std::size_t blockSize) {
  return BackwardSearch(fd, pattern, keep, blockSize).run(inTime);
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
    fp.printf(layout::kProcPid, pid.c_str());
    // A program may name itself anything: a newline or an escape in its
    // name stays on its line, escaped.
    fp.printf(layout::kProcCmd, lineSafe(command).c_str());
  }
}

void syslogGrep(OutputDir& out, const std::string& grep, const std::string& logPath,
                limits::Seconds timeLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  // Non-blocking: a FIFO in the log's place must not hang the run.
  Fd log(::open(logPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (log && (fstat(log.get(), &st) != 0 || S_ISDIR(st.st_mode))) log.reset();
  if (!log) {
    std::printf(msg::kReportOpenError, logPath.c_str());
    return;
  }
  Report fp = out.open("syslog.txt");
  if (!fp) return;
  fp.timestampHeader();
  // A FIFO, a device (a link to /dev/zero) or a socket in the log's place
  // is named as such: a report with no matches would say the log has none.
  if (!S_ISREG(st.st_mode)) {
    fp.printf(msg::kNotRegularFile, logPath.c_str(), fileKind(st.st_mode));
    return;
  }
  const std::string what = "the lines of " + logPath + " that hold " + grep;
  // What is kept and the capped line together fit the cap, so the report's
  // own cap leaves both alone (it still applies when /tmp is nearly full).
  const std::uint64_t lineRoom =
      cappedLine(what, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)), kSyslogCap, false)
          .size();
  NewestMatches found = findNewestMatches(log.get(), grep, kSyslogCap - lineRoom, [&] {
    return std::chrono::steady_clock::now() < deadline;
  });
  if (!found.whole())
    fp.printf(msg::kSearchedOnlyPart, found.readError ? "read error" : "time limit",
              static_cast<unsigned long long>(found.searchedFrom),
              static_cast<unsigned long long>(found.size), logPath.c_str(),
              static_cast<unsigned long long>(found.searchedFrom));
  fp.beginCapped(kSyslogCap, what);
  if (found.leftOut > 0) fp.write(cappedLine(what, found.leftOut, found.kept, false));
  for (auto piece = found.pieces.rbegin(); piece != found.pieces.rend(); ++piece) {
    fp.write(*piece);
    std::string().swap(*piece);  // hand the memory back as it is written
  }
  fp.endCapped();
}

}  // namespace grindle
