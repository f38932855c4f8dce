#include "report/section.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;

// The channel's frames: a type byte, a 32-bit id (a report, an open mode or
// an error number), a 32-bit length and that many bytes.
enum Frame : char {
  kOpen = 'O',         // id: the mode; bytes: the report's name. Answered with the new id.
  kWrite = 'W',        // id: the report; bytes: its text
  kBeginCapped = 'B',  // id: the report; bytes: the cap (8 bytes), then what is capped
  kEndCapped = 'E',    // id: the report
  kClose = 'C',        // id: the report
  kIncomplete = 'I',   // id: the error number; bytes: the file's path
};
constexpr std::size_t kHeader = 9;
constexpr std::uint32_t kIntoId = 1;

// A report whose text goes to the driver through the channel.
class ChannelSink : public ReportSink {
 public:
  ChannelSink(SectionChannel& channel, std::uint32_t id) : channel_(channel), id_(id) {}
  ~ChannelSink() override { channel_.send(kClose, id_, {}); }

  void write(std::string_view text) override {
    channel_.send(kWrite, id_, text);
    if (std::memchr(text.data(), '\n', text.size())) channel_.flush();
  }
  void beginCapped(std::uint64_t cap, const std::string& what) override {
    std::string payload(reinterpret_cast<const char*>(&cap), sizeof cap);
    channel_.send(kBeginCapped, id_, payload + what);
  }
  void endCapped() override { channel_.send(kEndCapped, id_, {}); }
  void flush() override { channel_.flush(); }

 private:
  SectionChannel& channel_;
  std::uint32_t id_;
};

// In a section's child: what is still waiting to be sent goes out before a
// crash ends the process, so the report keeps it.
SectionChannel* crashingChannel = nullptr;

extern "C" void sendBeforeCrash(int sig) {
  if (crashingChannel) crashingChannel->flush();
  signal(sig, SIG_DFL);
  raise(sig);
}

std::uint32_t readU32(const char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

SectionChannel::SectionChannel(int fd) : fd_(fd) {}

SectionChannel::~SectionChannel() { flush(); }

void SectionChannel::send(char type, std::uint32_t id, std::string_view payload) {
  char header[kHeader];
  header[0] = type;
  auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(header + 1, &id, 4);
  std::memcpy(header + 5, &length, 4);
  pending_.append(header, kHeader);
  pending_.append(payload.data(), payload.size());
  if (pending_.size() >= 32768) flush();
}

void SectionChannel::flush() {
  if (!pending_.empty()) writeAll(fd_, pending_.data(), pending_.size());
  pending_.clear();
}

Report SectionChannel::open(const std::string& name, Report::Mode mode) {
  send(kOpen, mode == Report::Mode::Append ? 1 : 0, name);
  flush();
  std::uint32_t id = 0;
  std::size_t got = 0;
  while (got < sizeof id) {
    ssize_t n = readSome(fd_, reinterpret_cast<char*>(&id) + got, sizeof id - got);
    if (n <= 0) return Report();
    got += static_cast<std::size_t>(n);
  }
  return id ? attach(id) : Report();
}

Report SectionChannel::attach(std::uint32_t id) {
  return Report(std::make_unique<ChannelSink>(*this, id));
}

void SectionChannel::noteIncomplete(const std::string& path, int error) {
  send(kIncomplete, static_cast<std::uint32_t>(error), path);
  flush();
}

void Sections::run(const std::string& what, Seconds limit, const Body& body) {
  runChild(what, limit, nullptr, [&](Report&, OutputDir& out) { body(out); });
}

void Sections::run(const std::string& what, Seconds limit, Report& into, const BodyInto& body) {
  if (!into) return;
  runChild(what, limit, &into, body);
}

void Sections::runChild(const std::string& what, Seconds limit, Report* into,
                        const BodyInto& body) {
  progress_.starting(what);
  Report none;
  Report& intoReport = into ? *into : none;
  intoReport.flush();
  std::fflush(nullptr);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    body(intoReport, out_);  // no channel to be had: gather without the guard
    return;
  }
  Fd channel(ends[0]), childChannel(ends[1]);
  if (pipe2(ends, O_CLOEXEC) != 0) {
    body(intoReport, out_);
    return;
  }
  Fd output(ends[0]), childOutput(ends[1]);

  const Clock::time_point deadline = Clock::now() + limit;
  const pid_t driver = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    body(intoReport, out_);
    return;
  }
  if (pid == 0) {
    // The child: a process group of its own, so the driver can end it and
    // whatever it started at once; what it prints goes through the driver.
    setpgid(0, 0);
    // A section only reads: when the run ends (an interrupt, a kill), so
    // does the section, rather than go on alone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != driver) _exit(0);
    channel.reset();
    output.reset();
    dup2(childOutput.get(), STDOUT_FILENO);
    dup2(childOutput.get(), STDERR_FILENO);
    childOutput.reset();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    {
      SectionChannel link(childChannel.get());
      crashingChannel = &link;
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, sendBeforeCrash);
      OutputDir childOut = out_.throughChannel(link);
      Report childInto = into ? link.attach(kIntoId) : Report();
      body(childInto, childOut);
      childInto.close();
      std::fflush(nullptr);
      crashingChannel = nullptr;
    }
    _exit(0);
  }
  setpgid(pid, pid);
  childChannel.reset();
  childOutput.reset();

  // The driver's side: write what arrives until the child is done or the
  // limit passes.
  // The reports the section opened, by id in the order opened. A report the
  // section closes stays open here until the section is over: its time-out
  // line may still go there.
  struct Opened {
    Report report;
    bool closedBySection = false;
  };
  std::map<std::uint32_t, Opened> opened;
  std::uint32_t nextId = kIntoId + 1;
  auto reportFor = [&](std::uint32_t id) -> Report* {
    if (id == kIntoId) return into;
    auto found = opened.find(id);
    return found == opened.end() ? nullptr : &found->second.report;
  };

  std::string inbox;
  std::string batch;  // consecutive text for one report, written at once
  std::uint32_t batchId = 0;
  auto writeBatch = [&] {
    if (Report* r = batch.empty() ? nullptr : reportFor(batchId)) r->write(batch);
    batch.clear();
  };
  auto dispatch = [&] {
    std::size_t at = 0;
    while (inbox.size() - at >= kHeader) {
      const char type = inbox[at];
      const std::uint32_t id = readU32(&inbox[at + 1]);
      const std::uint32_t length = readU32(&inbox[at + 5]);
      if (inbox.size() - at - kHeader < length) break;
      std::string_view bytes(inbox.data() + at + kHeader, length);
      at += kHeader + length;
      if (type == kWrite && id == batchId) {
        batch.append(bytes.data(), bytes.size());
        continue;
      }
      writeBatch();
      switch (type) {
        case kWrite:
          batchId = id;
          batch.assign(bytes.data(), bytes.size());
          break;
        case kOpen: {
          Report r = out_.open(std::string(bytes), id ? Report::Mode::Append : Report::Mode::Truncate);
          std::uint32_t given = 0;
          if (r) {
            given = nextId++;
            opened[given].report = std::move(r);
          }
          writeAll(channel.get(), &given, sizeof given);
          break;
        }
        case kBeginCapped:
          if (Report* r = reportFor(id); r && bytes.size() >= 8) {
            std::uint64_t cap;
            std::memcpy(&cap, bytes.data(), sizeof cap);
            r->beginCapped(cap, std::string(bytes.substr(8)));
          }
          break;
        case kEndCapped:
          if (Report* r = reportFor(id)) r->endCapped();
          break;
        case kClose:
          if (auto found = opened.find(id); found != opened.end())
            found->second.closedBySection = true;
          break;
        case kIncomplete:
          out_.noteIncomplete(std::string(bytes), static_cast<int>(id));
          break;
        default:
          break;
      }
    }
    writeBatch();
    batchId = 0;
    inbox.erase(0, at);
  };

  bool timedOut = false;
  std::vector<char> block(65536);
  while (channel || output) {
    int ms = msUntil(deadline);
    if (ms == 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{channel.get(), POLLIN, 0}, {output.get(), POLLIN, 0}};
    int r = poll(fds, 2, ms);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents) {
      ssize_t n = readSome(channel.get(), block.data(), block.size());
      if (n <= 0) {
        channel.reset();
      } else {
        inbox.append(block.data(), static_cast<std::size_t>(n));
        dispatch();
      }
    }
    if (fds[1].revents) {
      ssize_t n = readSome(output.get(), block.data(), block.size());
      if (n <= 0) {
        output.reset();
      } else {
        std::fwrite(block.data(), 1, static_cast<std::size_t>(n), stdout);
        std::fflush(stdout);
      }
    }
  }

  std::optional<int> status;
  if (!timedOut) {
    status = waitUntil(pid, std::max(deadline, Clock::now() + std::chrono::seconds(1)));
    timedOut = !status;
  }
  if (timedOut) killGroupAndReap(pid);

  std::string line;
  if (timedOut)
    line = timeOutLine(limit, what);
  else if (WIFSIGNALED(*status))
    line = formatText(msg::kSectionCrashed, WTERMSIG(*status), what.c_str());
  if (line.empty()) return;

  // The line goes where the section was writing: the report it was given,
  // or those it had open, or the last one it opened; else the terminal.
  std::vector<Report*> targets;
  if (into) targets.push_back(into);
  for (auto& [id, report] : opened)
    if (!into && !report.closedBySection) targets.push_back(&report.report);
  if (targets.empty() && !opened.empty()) targets.push_back(&opened.rbegin()->second.report);
  if (targets.empty()) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  for (Report* r : targets) r->write(line);
  progress_.trouble(line);
}

}  // namespace grindle
