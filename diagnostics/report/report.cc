#include "report/report.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

namespace grindle {

Report Report::open(const std::string& path, Mode mode) {
  Fd fd = openForWriting(path, mode == Mode::Append);
  std::FILE* stream = fd ? fdopen(fd.get(), mode == Mode::Append ? "a" : "w") : nullptr;
  if (!stream) {
    std::printf(msg::kReportOpenError, path.c_str());
    return Report();
  }
  fd.release();
  return Report(stream, File(stream));
}

Report Report::borrow(std::FILE* stream) { return Report(stream, File()); }

void Report::write(std::string_view text) {
  if (stream_) std::fwrite(text.data(), 1, text.size(), stream_);
}

void Report::printf(const char* format, ...) {
  if (!stream_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream_, format, args);
  va_end(args);
}

void Report::timestampHeader() {
  std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  printf("%s\n", text ? text : "\n");
}

void Report::hostLine() {
  struct utsname host;
  if (uname(&host) == 0)
    printf("%s %s %s %s %s\n\n", host.sysname, host.nodename, host.release,
           host.version, host.machine);
  else
    write(msg::kUnameError);
}

void Report::fileSectionHeading() { write("File Info\n=====================\n"); }

void Report::separator() { write("\n---------------------\n\n"); }

void Report::stepSeparator() { write("---------------------\n\n"); }

CopyResult Report::copyText(const std::string& path) {
  File in = openRead(path);
  if (!in) return CopyResult::OpenFailed;
  char block[8192];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) write({block, n});
  return std::ferror(in.get()) ? CopyResult::ReadFailed : CopyResult::Copied;
}

bool Report::copyCommandOutput(const Command& cmd) {
  std::optional<Subprocess> child = Subprocess::start(cmd, {Output::Captured});
  if (!child) {
    printf(msg::kErrorRunning, cmd.display.c_str());
    return false;
  }
  char block[8192];
  ssize_t n;
  while ((n = readSome(child->output(), block, sizeof block)) > 0)
    write({block, static_cast<std::size_t>(n)});
  child->wait();
  return true;
}

void Report::flush() {
  if (stream_) std::fflush(stream_);
}

void Report::close() {
  stream_ = nullptr;
  owned_.reset();
}

Report::Report(Report&& other) noexcept
    : stream_(other.stream_), owned_(std::move(other.owned_)) {
  other.stream_ = nullptr;
}

Report& Report::operator=(Report&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = other.stream_;
    owned_ = std::move(other.owned_);
    other.stream_ = nullptr;
  }
  return *this;
}

Report openReport(const std::string& name, Report::Mode mode) {
  return Report::open(std::string(OUTDIR) + name, mode);
}

void copyFile(const std::string& src, const std::string& dest, Report& report) {
  // O_NONBLOCK: a FIFO planted at a source path must not hang the run.
  Fd in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    report.printf(msg::kFailureToOpen, src.c_str());
    return;
  }
  Fd out = openForWriting(dest);
  if (!out) {
    report.printf(msg::kFailureToOpen, dest.c_str());
    return;
  }
  char block[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = readSome(in.get(), block, sizeof block);
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out.get(), block, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  // A full disk can surface only when the data reaches it on close.
  if (::close(out.release()) != 0) ok = false;
  if (!ok) report.printf(msg::kFailureToCopy, src.c_str());
}

}  // namespace grindle
