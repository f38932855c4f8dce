#include "report/report.h"

#include <fcntl.h>

#include "privacy/secret.h"
#include "report/limits.h"
#include "report/progress.h"
#include "report/run_record.h"

#include <poll.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <ctime>

namespace grindle {
namespace {

// A stream the caller owns; nothing is capped (tests look at all of it).
class StreamSink : public ReportSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stream_);
  }
  void beginCapped(std::uint64_t, const std::string&) override {}
  std::uint64_t endCapped() override { return 0; }
  void flush() override { std::fflush(stream_); }

 private:
  std::FILE* stream_;
};

}  // namespace

Report Report::borrow(std::FILE* stream) { return Report(std::make_unique<StreamSink>(stream)); }

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  return text;
}

std::string timeOutLine(Seconds limit, const std::string& what) {
  return formatText(msg::kTimedOut, static_cast<int>(limit.count()), what.c_str());
}

void Report::noteTimeOut(Seconds limit, const std::string& what) {
  const std::string line = timeOutLine(limit, what);
  write(line);
  Progress().trouble(line);
}

void Report::printf(const char* format, ...) {
  if (!sink_) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    sink_->write({small, static_cast<std::size_t>(n)});
  } else if (n > 0) {
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    sink_->write(text);
  }
  va_end(again);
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

void Report::fileSectionHeading() { write(layout::kFileInfoHeading); }

void Report::separator() { write(layout::kSeparator); }

void Report::stepSeparator() { write(layout::kStepSeparator); }

CopyResult Report::copyText(const std::string& path) {
  return copyText(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

CopyResult Report::copyText(Fd fd) {
  if (!fd) return CopyResult::OpenFailed;
  File in(fdopen(fd.get(), "r"));
  if (!in) return CopyResult::OpenFailed;
  fd.release();
  char block[8192];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) write({block, n});
  return std::ferror(in.get()) ? CopyResult::ReadFailed : CopyResult::Copied;
}

RunResult Report::copyCommandOutput(const Command& cmd, Seconds limit, std::uint64_t cap) {
  // The text a report has always shown for a command whose output it holds.
  const std::string shown = cmd.display() + " 2>&1";
  StepRecord step{StepRecord::Kind::Command, cmd.display(), std::chrono::steady_clock::now(), {}};
  Subprocess child = Subprocess::start(cmd, {Output::Captured, -1, limit});
  if (!child.running()) {
    if (child.result().timedOut())
      noteTimeOut(limit, shown);
    else
      printf(msg::kErrorRunning, shown.c_str());
    recordCommand(std::move(step), child.result());
    return child.result();
  }
  // What the command was given as a secret is masked in what it prints,
  // however short: a tool that echoes its arguments must not put the
  // password into the report.
  SecretMask mask(cmd.secret.empty() ? std::string() : cmd.argv[cmd.secret.front()]);
  if (cap) beginCapped(cap, shown);
  RunResult result = child.drain([&](std::string_view piece) {
    step.bytesWritten += piece.size();
    write(mask.feed(piece));
  });
  write(mask.finish());
  if (cap) step.bytesLeftOut = endCapped();
  step.bytesWritten -= std::min(step.bytesWritten, step.bytesLeftOut);
  if (result.timedOut()) noteTimeOut(limit, shown);
  recordCommand(std::move(step), result);
  return result;
}

std::optional<int> boundedProbe(const std::string& what, Report& fp,
                                const std::function<int()>& probe) {
  std::optional<int> answer = supervisor::runBounded(limits::kProbe, probe);
  if (!answer) fp.noteTimeOut(std::chrono::duration_cast<Seconds>(limits::kProbe), what);
  return answer;
}

std::optional<bool> boundedExists(const std::string& path, Report& fp) {
  std::optional<int> answer =
      boundedProbe("looking for " + path, fp, [&path] { return exists(path) ? 1 : 0; });
  if (!answer) return std::nullopt;
  return *answer == 1;
}

}  // namespace grindle
