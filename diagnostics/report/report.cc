#include "report/report.h"

#include <fcntl.h>

#include "privacy/obfuscate.h"
#include "privacy/secret.h"
#include "report/limits.h"
#include "report/progress.h"
#include "report/run_record.h"
#include "report/terminal.h"

#include <poll.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace grindle {
namespace {

// A stream the caller owns; nothing is capped (tests look at all of it).
class StreamSink : public ReportSink {
 public:
  explicit StreamSink(std::FILE* stream) : stream_(stream) {}
  void write(std::string_view text) override {
    // (an empty view may hold no pointer, which fwrite must not be given)
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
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
  va_list args;
  va_start(args, format);
  // The format's text between conversions is the collector's own; each
  // conversion is formatted by itself, with its own argument, as the
  // host's text. What of the format is glued to a conversion (no blank
  // between: the dots of "%d.%d.%d.%d", the ':' of "%s:%u") is part of
  // the value it writes, and goes with the host's text, so the value is
  // still found whole.
  std::string spec, literal, host;
  bool afterConversion = false;
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  // The literal text gathered so far, before a conversion (or the end).
  auto flushLiteral = [&](bool beforeConversion) {
    std::size_t head = 0, tail = literal.size();
    if (afterConversion)
      while (head < literal.size() && !isBlank(literal[head])) ++head;
    if (beforeConversion)
      while (tail > head && !isBlank(literal[tail - 1])) --tail;
    host.append(literal, 0, head);
    if (tail > head) {
      if (!host.empty()) write(host);
      host.clear();
      writeOwn(std::string_view(literal).substr(head, tail - head));
    }
    host.append(literal, tail, std::string::npos);
    literal.clear();
  };
  const char* p = format;
  while (*p) {
    const char* percent = std::strchr(p, '%');
    if (!percent) {
      literal += p;
      break;
    }
    if (percent[1] == '%') {
      literal.append(p, static_cast<std::size_t>(percent - p) + 1);
      p = percent + 2;
      continue;
    }
    literal.append(p, static_cast<std::size_t>(percent - p));
    flushLiteral(true);
    // %[flags][width][.precision][length]conversion
    const char* q = percent + 1;
    int stars = 0;
    while (*q && std::strchr("-+ #0'", *q)) ++q;
    if (*q == '*') ++stars, ++q;
    while (*q >= '0' && *q <= '9') ++q;
    if (*q == '.') {
      ++q;
      if (*q == '*') ++stars, ++q;
      while (*q >= '0' && *q <= '9') ++q;
    }
    int longs = 0;
    bool sizeT = false, maxT = false, ptrdiffT = false, shortish = false, longDouble = false;
    for (; *q && std::strchr("hlzjtL", *q); ++q) {
      if (*q == 'l') ++longs;
      if (*q == 'z') sizeT = true;
      if (*q == 'j') maxT = true;
      if (*q == 't') ptrdiffT = true;
      if (*q == 'h') shortish = true;
      if (*q == 'L') longDouble = true;
    }
    if (!*q) break;  // a cut-off conversion: nothing more of it to write
    spec.assign(percent, static_cast<std::size_t>(q - percent) + 1);
    int star[2] = {0, 0};
    for (int i = 0; i < stars; ++i) star[i] = va_arg(args, int);
    std::string text;
    auto put = [&](auto value) {
      if (stars == 2) text = formatText(spec.c_str(), star[0], star[1], value);
      else if (stars == 1) text = formatText(spec.c_str(), star[0], value);
      else text = formatText(spec.c_str(), value);
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (*q) {
      case 'd': case 'i': case 'c':
        if (sizeT) put(va_arg(args, ssize_t));
        else if (maxT) put(va_arg(args, intmax_t));
        else if (ptrdiffT) put(va_arg(args, ptrdiff_t));
        else if (longs >= 2) put(va_arg(args, long long));
        else if (longs == 1) put(va_arg(args, long));
        else put(va_arg(args, int));
        break;
      case 'u': case 'x': case 'X': case 'o':
        if (sizeT) put(va_arg(args, std::size_t));
        else if (maxT) put(va_arg(args, uintmax_t));
        else if (ptrdiffT) put(va_arg(args, ptrdiff_t));
        else if (longs >= 2) put(va_arg(args, unsigned long long));
        else if (longs == 1) put(va_arg(args, unsigned long));
        else put(va_arg(args, unsigned));
        break;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (longDouble) put(va_arg(args, long double));
        else put(va_arg(args, double));
        break;
      case 's': put(va_arg(args, const char*)); break;
      case 'p': put(va_arg(args, void*)); break;
      default: text = spec; break;  // not a conversion this code writes
    }
#pragma GCC diagnostic pop
    (void)shortish;
    host += text;
    afterConversion = true;
    p = q + 1;
  }
  flushLiteral(false);
  if (!host.empty()) write(host);
  va_end(args);
}

void Report::timestampHeader() {
  std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  printf("%s\n", text ? text : "\n");
}

void Report::hostLine(Obfuscator* obfuscator) {
  struct utsname host;
  if (uname(&host) != 0) {
    write(msg::kUnameError);
    return;
  }
  if (!obfuscator) {
    printf("%s %s %s %s %s\n\n", host.sysname, host.nodename, host.release, host.version,
           host.machine);
    return;
  }
  // The node's name is replaced as the host's name it is, whatever its form
  // (a word, a single letter); the kernel's words are the host's text.
  printf("%s ", host.sysname);
  writeOwn(pseudonymousHostName(*obfuscator, host.nodename));
  printf(" %s %s %s\n\n", host.release, host.version, host.machine);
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
  return runInto(cmd, cmd.display() + " 2>&1", limit, cap, nullptr);
}

RunResult Report::copyAndShowCommandOutput(const Command& cmd, Seconds limit) {
  return runInto(cmd, cmd.display(), limit, limits::kCommandOutputCap, stdout);
}

RunResult Report::runInto(const Command& cmd, const std::string& shown, Seconds limit,
                          std::uint64_t cap, std::FILE* shownOn) {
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
  std::optional<TerminalLines> terminal;
  if (shownOn) terminal.emplace(shownOn);
  if (cap) beginCapped(cap, shown);
  RunResult result = child.drain([&](std::string_view piece) {
    step.bytesWritten += piece.size();
    const std::string_view masked = mask.feed(piece);
    write(masked);
    if (terminal) terminal->feed(masked);
  });
  const std::string_view rest = mask.finish();
  write(rest);
  if (terminal) {
    terminal->feed(rest);
    terminal->finish();
  }
  if (cap) step.bytesLeftOut = endCapped();
  step.bytesWritten -= std::min(step.bytesWritten, step.bytesLeftOut);
  if (result.timedOut()) noteTimeOut(limit, shown);
  recordCommand(std::move(step), result);
  return result;
}

RunResult runShowingOutput(const Command& cmd, Seconds limit) {
  StepRecord step{StepRecord::Kind::Command, cmd.display(), std::chrono::steady_clock::now(), {}};
  Subprocess child = Subprocess::start(cmd, {Output::Captured, -1, limit});
  TerminalLines terminal(stdout);
  RunResult result = child.drain([&](std::string_view piece) {
    step.bytesWritten += piece.size();
    terminal.feed(piece);
  });
  terminal.finish();
  recordCommand(std::move(step), result);
  return result;
}

std::optional<int> boundedProbe(const std::string& what, Report& fp,
                                const std::function<int()>& probe) {
  std::optional<int> answer = runBounded(limits::kProbe, probe);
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
