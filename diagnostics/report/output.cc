#include "report/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include <atomic>
#include <new>

#include "privacy/obfuscate.h"
#include "privacy/secret_fields.h"
#include "privacy/token_journal.h"
#include "privacy/secret.h"
#include "process/channel.h"
#include "report/limits.h"
#include "report/run_record.h"
#include "report/terminal.h"

namespace grindle {
namespace {

bool pwriteAll(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool preadAll(int fd, char* into, std::size_t size, off_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, into, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    into += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

constexpr std::size_t kBlock = 65536;

// Every file of the bundle is root's alone, whatever the umask or the mode
// a file left there had: tar records the mode, and root's `tar zxf`
// restores it.
bool privateMode(int fd, const struct stat& st) {
  return (st.st_mode & 07777) == kMemberMode || fchmod(fd, kMemberMode) == 0;
}

// What a file of the bundle gets of a text arriving in pieces: the password
// masked, then the secrets the host's own text marks as such, then (with
// --obfuscate) the host's names and addresses replaced.
class OutgoingText {
 public:
  explicit OutgoingText(const OutputDir& out, Content content = Content::HostText)
      : mask_(out.maskedEverywhere(), sparedNames()), obfuscated_(out.obfuscator()),
        masked_(out.maskedCounter()), secretFields_(out.secretFieldsCounter()),
        maskFields_(content == Content::HostText) {}
  ~OutgoingText() {
    if (masked_ && mask_.masked()) masked_->fetch_add(mask_.masked());
    if (secretFields_ && fields_.masked()) secretFields_->fetch_add(fields_.masked());
  }
  // The bytes now certain. Valid until the next call.
  std::string_view feed(std::string_view piece) {
    std::string_view masked = mask_.feed(piece);
    return obfuscated_.feed(maskFields_ ? fields_.feed(masked) : masked);
  }
  // What was held back, then the collector's own words, which neither the
  // masks nor the pseudonyms change.
  std::string_view own(std::string_view text) {
    std::string_view held = settle();
    if (held.empty()) return obfuscated_.own(text);
    rest_.assign(obfuscated_.feed(held));
    rest_ += obfuscated_.own(text);
    return rest_;
  }
  // What was held back, at the end of the text (or of its uncapped part).
  std::string_view finish() {
    std::string_view held = settle();
    rest_.assign(obfuscated_.feed(held));
    rest_ += obfuscated_.finish();
    return rest_;
  }

 private:
  // The product's names, spared by the mask wherever they stand (they are
  // public, and the reports cannot be read without them).
  static std::vector<std::string> sparedNames() {
    return {std::begin(layout::kProductNames), std::end(layout::kProductNames)};
  }
  // What the two masks still held back, at the end of a stretch of the
  // host's text.
  std::string_view settle() {
    if (!maskFields_) return mask_.finish();
    settled_.assign(fields_.feed(mask_.finish()));
    settled_ += fields_.finish();
    return settled_;
  }

  SecretMask mask_;
  SecretFieldMask fields_;
  ObfuscatingStream obfuscated_;
  std::atomic<std::uint64_t>* masked_;
  std::atomic<std::uint64_t>* secretFields_;
  bool maskFields_;
  std::string settled_;
  std::string rest_;
};

// Reverses the bytes of [from, to) in place, a block from each end at a time.
bool reverseRange(int fd, off_t from, off_t to, std::vector<char>& a, std::vector<char>& b) {
  while (to - from >= 2) {
    std::size_t chunk = std::min<std::size_t>(kBlock, static_cast<std::size_t>(to - from) / 2);
    if (!preadAll(fd, a.data(), chunk, from) || !preadAll(fd, b.data(), chunk, to - chunk))
      return false;
    std::reverse(a.begin(), a.begin() + chunk);
    std::reverse(b.begin(), b.begin() + chunk);
    if (!pwriteAll(fd, b.data(), chunk, from) || !pwriteAll(fd, a.data(), chunk, to - chunk))
      return false;
    from += chunk;
    to -= chunk;
  }
  return true;
}

// A capped copy into `fd` from `start`: the ring, sized by the cap or by
// /tmp's free space, and the first line it gets when something is left out.
class CappedCopy {
 public:
  CappedCopy(int fd, off_t start, std::uint64_t cap, std::string what, std::uint64_t footprint)
      : budget_(copyBudget(fd, cap, footprint)), tail_(fd, start, budget_), what_(std::move(what)),
        forSpace_(budget_ < cap) {}

  std::uint64_t budget() const { return budget_; }
  // /tmp's room, not the cap, set the budget: what was left out is a cut.
  bool forSpace() const { return forSpace_; }
  bool write(std::string_view data) { return tail_.write(data); }
  void skip(std::uint64_t bytes) { tail_.skip(bytes); }
  std::uint64_t leftOut() const { return tail_.leftOut(); }
  std::uint64_t kept() const { return tail_.kept(); }
  // The offset just past the copy, or -1 on an I/O error.
  off_t finish() {
    return tail_.finish([this](std::uint64_t leftOut, std::uint64_t kept) {
      return cappedLine(what_, leftOut, kept, forSpace_);
    });
  }

 private:
  std::uint64_t budget_;
  TailWriter tail_;
  std::string what_;
  bool forSpace_;
};

// A report file of the bundle: every write checked, a failure noted once,
// and the password masked in whatever is written.
class FileSink : public ReportSink {
 public:
  FileSink(Fd fd, off_t end, std::string path, OutputDir& out, Content content)
      : fd_(std::move(fd)), end_(end), path_(std::move(path)), out_(out),
        text_(out, content) {}
  ~FileSink() override {
    endCapped();
    if (::close(fd_.release()) != 0) fail(errno);
  }

  void write(std::string_view text) override { put(text_.feed(text)); }
  void writeOwn(std::string_view text) override { put(text_.own(text)); }

  void beginCapped(std::uint64_t cap, const std::string& what) override {
    if (cap == 0 || tail_ || failed_) return;
    put(text_.finish());
    tail_.emplace(fd_.get(), end_, cap, out_.shown(what), out_.footprint());
  }

  std::uint64_t endCapped() override {
    put(text_.finish());
    if (!tail_) return 0;
    off_t end = tail_->finish();
    std::uint64_t leftOut = tail_->leftOut();
    if (leftOut > 0 && tail_->forSpace()) out_.noteCutForRoom(path_, leftOut);
    tail_.reset();
    if (end < 0 || ftruncate(fd_.get(), end) != 0) {
      fail(errno);
      return leftOut;
    }
    end_ = end;
    return leftOut;
  }

  void flush() override { put(text_.finish()); }

 private:
  void put(std::string_view text) {
    if (failed_ || text.empty()) return;
    if (tail_) {
      if (!tail_->write(text)) fail(errno);
    } else if (pwriteAll(fd_.get(), text.data(), text.size(), end_)) {
      end_ += static_cast<off_t>(text.size());
    } else {
      fail(errno);
    }
  }

  void fail(int error) {
    if (failed_) return;
    failed_ = true;
    out_.noteIncomplete(path_, error);
  }

  Fd fd_;
  off_t end_;
  std::string path_;
  OutputDir& out_;
  OutgoingText text_;
  bool failed_ = false;
  std::optional<CappedCopy> tail_;
};

}  // namespace

TailWriter::TailWriter(int fd, off_t start, std::uint64_t budget)
    : fd_(fd), start_(start), budget_(budget) {}

bool TailWriter::write(std::string_view data) {
  if (budget_ == 0) {
    skipped_ += data.size();
    return true;
  }
  // Of a piece longer than the ring only its end can be kept.
  if (data.size() > budget_) {
    std::uint64_t drop = data.size() - budget_;
    offered_ += drop;
    data.remove_prefix(drop);
  }
  while (!data.empty()) {
    std::uint64_t at = offered_ % budget_;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), budget_ - at));
    if (!pwriteAll(fd_, data.data(), chunk, start_ + static_cast<off_t>(at))) return false;
    offered_ += chunk;
    data.remove_prefix(chunk);
  }
  return true;
}

off_t TailWriter::finish(const LineMaker& line) {
  if (skipped_ == 0 && offered_ <= budget_) {
    kept_ = offered_;
    return start_ + static_cast<off_t>(offered_);
  }
  const std::uint64_t total = skipped_ + offered_;
  std::uint64_t held = std::min(offered_, budget_);
  std::vector<char> a(kBlock), b(kBlock);
  // Oldest byte first: rotate the ring left by where the next write would go.
  if (offered_ > budget_) {
    off_t split = start_ + static_cast<off_t>(offered_ % budget_);
    off_t end = start_ + static_cast<off_t>(budget_);
    if (split != start_ && !(reverseRange(fd_, start_, split, a, b) &&
                             reverseRange(fd_, split, end, a, b) &&
                             reverseRange(fd_, start_, end, a, b)))
      return -1;
  }
  // The line goes where the oldest kept bytes were, so drop at least its
  // length from the front, and then up to the next line's start, so the
  // copy begins with a whole line; unless the ring has room for the line
  // besides all it holds (the data of a sparse file, less than its size
  // said): then nothing kept is dropped. The longest the line can be is
  // when everything was left out.
  const std::size_t room = line(total, held).size();
  const bool lineFits = held + room <= budget_;
  std::uint64_t from = lineFits ? 0 : std::min<std::uint64_t>(room, held);
  for (std::uint64_t scanned = from; !lineFits && scanned < held && scanned < from + 4 * kBlock;) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, held - scanned));
    if (!preadAll(fd_, a.data(), chunk, start_ + static_cast<off_t>(scanned))) return -1;
    if (const void* nl = std::memchr(a.data(), '\n', chunk)) {
      from = scanned + (static_cast<const char*>(nl) - a.data()) + 1;
      break;
    }
    scanned += chunk;
  }
  const std::uint64_t kept = held - from;
  leftOut_ = total - kept;
  kept_ = kept;
  const std::string text = line(total - kept, kept);
  // Move the kept bytes behind the line, never onto bytes not yet moved:
  // down from the front, or, when the line is longer than what was
  // dropped, up from the end, before the line is written over their start.
  off_t to = start_ + static_cast<off_t>(text.size());
  const off_t at = start_ + static_cast<off_t>(from);
  if (to <= at) {
    if (!pwriteAll(fd_, text.data(), text.size(), start_)) return -1;
    for (std::uint64_t moved = 0; moved < kept;) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, kept - moved));
      if (!preadAll(fd_, a.data(), chunk, at + static_cast<off_t>(moved)) ||
          !pwriteAll(fd_, a.data(), chunk, to + static_cast<off_t>(moved)))
        return -1;
      moved += chunk;
    }
  } else {
    for (std::uint64_t left = kept; left > 0;) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left));
      left -= chunk;
      if (!preadAll(fd_, a.data(), chunk, at + static_cast<off_t>(left)) ||
          !pwriteAll(fd_, a.data(), chunk, to + static_cast<off_t>(left)))
        return -1;
    }
    if (!pwriteAll(fd_, text.data(), text.size(), start_)) return -1;
  }
  return to + static_cast<off_t>(kept);
}

std::uint64_t copyBudget(int fd, std::uint64_t cap, std::uint64_t footprint) {
  struct statvfs fs;
  if (fstatvfs(fd, &fs) != 0) return cap;
  const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t size = static_cast<std::uint64_t>(fs.f_blocks) * unit;
  const std::uint64_t avail = static_cast<std::uint64_t>(fs.f_bavail) * unit;
  std::uint64_t reserve = size / limits::kTmpReserveShare;
  if (size > limits::kTmpReserveFloorAbove) reserve = std::max(reserve, limits::kTmpReserveFloor);
  // The bundle needs room too: as much as everything written, at worst (tar
  // adds its headers, gzip may gain nothing). So a copy may take half of
  // what is left once that and the reserve are set aside; its own bytes
  // then have their room in the bundle as well.
  const std::uint64_t committed = reserve + footprint + limits::kBundleOverhead;
  return avail > committed ? std::min(cap, (avail - committed) / 2) : 0;
}

std::uint64_t OutputDir::footprint() const {
  std::uint64_t total = 0;
  for (const std::string& dir : {path_, path_ + "license/"}) {
    std::optional<std::vector<DirEntry>> entries = listDirectory(dir, Order::AsRead);
    if (!entries) continue;
    for (const DirEntry& entry : *entries) {
      struct stat st;
      if (!isDotOrDotDot(entry.name) && lstat((dir + entry.name).c_str(), &st) == 0 &&
          S_ISREG(st.st_mode))
        total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  return total;
}

std::string cappedLine(const std::string& what, std::uint64_t leftOut, std::uint64_t kept,
                       bool forSpace) {
  return formatText(forSpace ? msg::kCappedForSpace : msg::kCapped,
                    static_cast<unsigned long long>(leftOut), what.c_str(),
                    static_cast<unsigned long long>(kept));
}

namespace {

// A counter the sections' child processes share with the driver (a page
// mapped shared before they are forked).
std::shared_ptr<std::atomic<std::uint64_t>> sharedCounter() {
  void* page = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return std::make_shared<std::atomic<std::uint64_t>>(0);
  auto* counter = new (page) std::atomic<std::uint64_t>(0);
  return std::shared_ptr<std::atomic<std::uint64_t>>(counter, [](std::atomic<std::uint64_t>* c) {
    munmap(c, sizeof *c);
  });
}

}  // namespace

OutputDir::OutputDir(std::string path)
    : path_(std::move(path)),
      incomplete_(std::make_shared<std::vector<std::string>>()),
      secret_(std::make_shared<std::string>()),
      obfuscator_(std::make_shared<std::shared_ptr<Obfuscator>>()),
      masked_(sharedCounter()),
      secretFields_(sharedCounter()) {}

OutputDir::~OutputDir() {
  if (secret_.use_count() == 1) wipe(*secret_);
}

void OutputDir::maskEverywhere(const std::string& secret) {
  if (secret.size() >= limits::kShortestMaskedEverywhere) *secret_ = secret;
}

void OutputDir::obfuscateWith(std::shared_ptr<Obfuscator> obfuscator) {
  *obfuscator_ = std::move(obfuscator);
}

std::string OutputDir::shown(const std::string& text) const {
  Obfuscator* obfuscator = this->obfuscator();
  return obfuscator ? obfuscator->apply(text) : text;
}

OutputDir OutputDir::throughChannel(SectionChannel& channel) const {
  OutputDir child(*this);
  child.channel_ = &channel;
  // The child's copies make tokens the driver must keep for the way back.
  if (Obfuscator* obfuscator = this->obfuscator())
    obfuscator->onNewToken(
        [&channel, obfuscator](std::string_view token, std::string_view original) {
          // The pair is in the host's map already (the child appends it);
          // the frame's id tells the driver when that failed.
          const TokenJournal* journal = obfuscator->journal();
          const int lost = journal && journal->failed() ? journal->error() : 0;
          std::string pair;
          pair.reserve(token.size() + 1 + original.size());
          pair.append(token) += '\0';
          pair.append(original);
          channel.send(Frame::kToken, static_cast<std::uint32_t>(lost), pair);
        });
  return child;
}

Report openReportFile(const std::string& path, Report::Mode mode, OutputDir& out,
                      Content content) {
  // Read as well as write: a capped copy reorders what it kept in place.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (mode == Report::Mode::Truncate) flags |= O_TRUNC;
  Fd fd(::open(path.c_str(), flags, kMemberMode));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !privateMode(fd.get(), st)) {
    std::printf(msg::kReportOpenError, terminalSafe(path).c_str());
    std::fflush(stdout);
    return Report();
  }
  off_t end = mode == Report::Mode::Append ? st.st_size : 0;
  return Report(std::make_unique<FileSink>(std::move(fd), end, path, out, content));
}

Report OutputDir::open(const std::string& name, Report::Mode mode) {
  if (channel_) return channel_->open(name, mode);
  // The reports' names are the collector's own: never obfuscated.
  return openReportFile(path_ + name, mode, *this);
}

Report OutputDir::openDocument(const std::string& name) {
  if (channel_) return channel_->open(name, Report::Mode::Truncate);
  return openReportFile(path_ + name, Report::Mode::Truncate, *this, Content::OwnDocument);
}

std::string OutputDir::memberName(const std::string& dest) const {
  if (dest.compare(0, path_.size(), path_) != 0) return dest;
  // The folders are the collector's (license/), the file's name the host's.
  const std::size_t slash = dest.rfind('/');
  return dest.substr(0, slash + 1) + shown(dest.substr(slash + 1));
}

void OutputDir::noteIncomplete(const std::string& path, int error) {
  if (channel_) {
    channel_->noteIncomplete(path, error);
    return;
  }
  if (std::find(incomplete_->begin(), incomplete_->end(), path) != incomplete_->end()) return;
  incomplete_->push_back(path);
  // Error 0: the file was named already, where it was cut (noteCutForRoom).
  if (error == 0) return;
  std::printf(msg::kIncomplete, terminalSafe(path).c_str(), std::strerror(error));
  std::fflush(stdout);
}

void OutputDir::noteCutForRoom(const std::string& path, std::uint64_t leftOut) {
  std::printf(msg::kCutForRoom, terminalSafe(path).c_str(),
              static_cast<unsigned long long>(leftOut));
  std::fflush(stdout);
  noteIncomplete(path, 0);
}

bool OutputDir::copyFile(const std::string& src, const std::string& dest, Report& report,
                         std::uint64_t cap, const SourceReader& read) {
  return copyFileAt(AT_FDCWD, src, src, dest, report, cap, read);
}

void OutputDir::noteCutCopy(const std::string& src, const std::string& member, std::uint64_t size,
                            std::uint64_t kept) {
  const std::string copy = member.compare(0, path_.size(), path_) == 0 ? member.substr(path_.size()) : member;
  if (channel_) {
    channel_->noteCutCopy(src, copy, size, kept);
    return;
  }
  RunRecord::current().noteCutCopy(src, copy, size, kept);
}

namespace {

// The parts of a file (status `st`) a copy that keeps its newest `budget`
// bytes reads, in order: the newest `budget` bytes of its data. The data is
// what the file system holds (SEEK_DATA, SEEK_HOLE); a sparse file's holes
// are not read as the zeros they stand for, so a sparse file of gigabytes
// costs what its data does. Where the file system cannot say, or the file
// is in more pieces than are looked at, the rest counts as data.
struct ReadRange {
  off_t from;
  off_t to;
};
std::vector<ReadRange> newestData(int fd, const struct stat& st, std::uint64_t budget) {
  constexpr std::size_t kPiecesLookedAt = 4096;
  std::vector<ReadRange> data;
  const off_t size = st.st_size;
  const bool maybeSparse = static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(size);
  off_t at = 0;
  while (maybeSparse && at < size && data.size() < kPiecesLookedAt) {
    const off_t start = lseek(fd, at, SEEK_DATA);
    if (start < 0) {
      if (errno == ENXIO) at = size;  // only a hole from here to the end
      break;
    }
    off_t end = lseek(fd, start, SEEK_HOLE);
    if (end < 0 || end > size) end = size;
    if (end > start) data.push_back({start, end});
    at = end;
  }
  if (at < size) data.push_back({at, size});
  // From the newest back, as many bytes as the budget holds.
  std::uint64_t room = budget;
  std::size_t first = data.size();
  while (first > 0 && room > 0) {
    ReadRange& range = data[first - 1];
    const std::uint64_t length = static_cast<std::uint64_t>(range.to - range.from);
    if (length > room) range.from = range.to - static_cast<off_t>(room);
    room -= std::min(length, room);
    --first;
  }
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(first));
  return data;
}

}  // namespace

bool OutputDir::copyFileAt(int dirFd, const std::string& name, const std::string& src,
                           const std::string& dest, Report& report, std::uint64_t cap,
                           const SourceReader& read, bool* cutCopy) {
  OpenedSource source = openRegularFile(dirFd, name);
  // The source's path is the host's: a newline in a file name must not
  // start a line of the report.
  const std::string srcShown = lineSafe(src);
  if (!source.refused.empty()) {
    report.write(source.refused);
    return false;
  }
  if (source.hardLinks) {
    report.printf(msg::kHardLinked, srcShown.c_str(), source.hardLinks);
    return false;
  }
  if (source.notRegular) {
    report.printf(msg::kNotRegularFile, srcShown.c_str(), source.notRegular);
    return false;
  }
  if (!source.fd) {
    report.printf(msg::kFailureToOpen, srcShown.c_str());
    return false;
  }
  Fd in = std::move(source.fd);
  // Read as well as write: a capped copy reorders what it kept in place.
  // The member's name as the bundle shows it; the reports name it as the
  // collector does, and their own obfuscation replaces it there.
  const std::string member = memberName(dest);
  Fd out(::open(member.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kMemberMode));
  struct stat outStat;
  if (!out || fstat(out.get(), &outStat) != 0 || !privateMode(out.get(), outStat)) {
    report.printf(msg::kFailureToOpen, lineSafe(dest).c_str());
    return false;
  }
  std::optional<CappedCopy> tail;
  // Of a large regular file only the part that will be kept is read: its
  // newest data, whatever its size says (newestData). The last part is
  // read to the file's end, so what a log gains meanwhile is kept too.
  std::vector<ReadRange> ranges;
  if (cap) {
    tail.emplace(out.get(), 0, cap, lineSafe(shown(src)), footprint());
    struct stat st;
    if (fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > tail->budget()) {
      ranges = newestData(in.get(), st, tail->budget());
      std::uint64_t kept = 0;
      for (const ReadRange& range : ranges) kept += static_cast<std::uint64_t>(range.to - range.from);
      tail->skip(static_cast<std::uint64_t>(st.st_size) - kept);
      if (ranges.empty() || lseek(in.get(), ranges.front().from, SEEK_SET) != ranges.front().from)
        ranges.clear(), lseek(in.get(), st.st_size, SEEK_SET);
    }
  }
  std::size_t range = 0;  // the part of `ranges` being read, and where
  off_t at = ranges.empty() ? 0 : ranges.front().from;
  // The last part is read on to the file's end when it is the file's end
  // (a log may grow meanwhile), not when a hole ends the file.
  struct stat now;
  const bool openEnded = !ranges.empty() && fstat(in.get(), &now) == 0 && ranges.back().to >= now.st_size;
  auto bounded = [&] { return range + 1 < ranges.size() || !openEnded; };
  OutgoingText text(*this);
  auto put = [&](std::string_view text) {
    return tail ? tail->write(text) : writeAll(out.get(), text.data(), text.size());
  };
  std::vector<char> block(kBlock);
  bool readOk = true;
  int writeError = 0;
  for (;;) {
    std::size_t want = block.size();
    if (!ranges.empty() && bounded()) {
      if (at >= ranges[range].to) {
        if (range + 1 == ranges.size()) break;  // the last part is read
        at = ranges[++range].from;
        if (lseek(in.get(), at, SEEK_SET) != at) {
          readOk = false;
          break;
        }
      }
      if (bounded())
        want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(want), ranges[range].to - at));
    }
    ssize_t n = readSome(in.get(), block.data(), want);
    if (n < 0) readOk = false;
    if (n <= 0) break;
    at += n;
    const std::string_view piece(block.data(), static_cast<std::size_t>(n));
    if (read) read(piece);
    if (!put(text.feed(piece))) {
      writeError = errno;
      break;
    }
  }
  if (!writeError && !put(text.finish())) writeError = errno;
  bool cut = false;
  if (tail && !writeError) {
    off_t end = tail->finish();
    if (end < 0 || ftruncate(out.get(), end) != 0) {
      writeError = errno ? errno : EIO;
    } else if (tail->leftOut() > 0) {
      // Named in its report and in the manifest, with the original's size.
      cut = true;
      const std::uint64_t size = tail->leftOut() + tail->kept();
      report.printf(msg::kCopyCut, srcShown.c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(tail->kept()));
      noteCutCopy(shown(src), member, size, tail->kept());
      if (tail->forSpace()) noteCutForRoom(member, tail->leftOut());
    }
  }
  // A full disk can surface only when the data reaches it on close.
  if (::close(out.release()) != 0 && !writeError) writeError = errno;
  if (!readOk || writeError) report.printf(msg::kFailureToCopy, srcShown.c_str());
  if (writeError) noteIncomplete(member, writeError);
  if (cutCopy) *cutCopy = cut;
  return readOk && !writeError;
}

}  // namespace grindle
