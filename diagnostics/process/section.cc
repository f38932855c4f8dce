#include "process/section.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "privacy/obfuscate.h"
#include "privacy/token_journal.h"
#include "process/channel.h"
#include "process/child.h"
#include "report/limits.h"
#include "report/run_record.h"
#include "report/terminal.h"

namespace grindle {
namespace {

constexpr std::uint32_t kIntoId = 1;
constexpr int kDrainMs = static_cast<int>(limits::kSectionDrain.count());
constexpr std::size_t kBatchedBelow = limits::kBatchedBelow;

// The driver's side of one section: the reports it writes into, and what
// each frame from the section does to them.
class SectionReports {
 public:
  SectionReports(OutputDir& out, SectionChannel& channel, Report* into)
      : out_(out), channel_(channel), into_(into) {}

  void apply(const Frame& frame) {
    if (frame.type == Frame::kWrite && frame.bytes.size() < kBatchedBelow) {
      if (frame.id != batchId_) writeBatch();
      batchId_ = frame.id;
      batch_.append(frame.bytes);
      return;
    }
    writeBatch();
    switch (frame.type) {
      case Frame::kWrite:  // a large piece: written from where it lies
        if (Report* r = find(frame.id)) {
          r->write(frame.bytes);
          written_ += frame.bytes.size();
        }
        break;
      case Frame::kWriteOwn:
        if (Report* r = find(frame.id)) {
          r->writeOwn(frame.bytes);
          written_ += frame.bytes.size();
        }
        break;
      case Frame::kOpen: open(frame); break;
      case Frame::kBeginCapped:
        if (Report* r = find(frame.id); r && frame.bytes.size() >= 8) {
          std::uint64_t cap;
          std::memcpy(&cap, frame.bytes.data(), sizeof cap);
          r->beginCapped(cap, std::string(frame.bytes.substr(8)));
        }
        break;
      case Frame::kEndCapped:
        if (Report* r = find(frame.id)) leftOut_ += r->endCapped();
        break;
      case Frame::kClose:
        if (auto found = opened_.find(frame.id); found != opened_.end())
          found->second.closedBySection = true;
        break;
      case Frame::kIncomplete:
        out_.noteIncomplete(std::string(frame.bytes), static_cast<int>(frame.id));
        break;
      case Frame::kCutCopy:
        if (std::size_t nul = frame.bytes.find('\0', 16); frame.bytes.size() >= 16 && nul != std::string_view::npos) {
          std::uint64_t size, kept;
          std::memcpy(&size, frame.bytes.data(), sizeof size);
          std::memcpy(&kept, frame.bytes.data() + 8, sizeof kept);
          out_.noteCutCopy(std::string(frame.bytes.substr(16, nul - 16)),
                           out_.path() + std::string(frame.bytes.substr(nul + 1)), size, kept);
        }
        break;
      case Frame::kToken:
        if (Obfuscator* obfuscator = out_.obfuscator()) {
          std::size_t nul = frame.bytes.find('\0');
          if (nul != std::string_view::npos)
            obfuscator->remember(frame.bytes.substr(0, nul), frame.bytes.substr(nul + 1));
          if (frame.id != 0 && obfuscator->journal())
            obfuscator->journal()->fail(static_cast<int>(frame.id));
        }
        break;
      default: break;
    }
  }

  // Consecutive text for one report is written at once.
  void writeBatch() {
    if (Report* r = batch_.empty() ? nullptr : find(batchId_)) {
      r->write(batch_);
      written_ += batch_.size();
    }
    batch_.clear();
    batchId_ = 0;
  }

  std::uint64_t written() const { return written_; }
  std::uint64_t leftOut() const { return leftOut_; }

  // Where a line about the section's end goes: the report it was given, or
  // those it had open, or the last one it opened; none means the terminal.
  std::vector<Report*> whereItWrote() {
    std::vector<Report*> targets;
    if (into_) targets.push_back(into_);
    for (auto& [id, report] : opened_)
      if (!into_ && !report.closedBySection) targets.push_back(&report.report);
    if (targets.empty() && !opened_.empty()) targets.push_back(&opened_.rbegin()->second.report);
    return targets;
  }

 private:
  // A report the section closes stays open here until the section is over:
  // its time-out line may still go there.
  struct Opened {
    Report report;
    bool closedBySection = false;
  };

  Report* find(std::uint32_t id) {
    if (id == kIntoId) return into_;
    auto found = opened_.find(id);
    return found == opened_.end() ? nullptr : &found->second.report;
  }

  void open(const Frame& frame) {
    Report r = out_.open(std::string(frame.bytes),
                         frame.id ? Report::Mode::Append : Report::Mode::Truncate);
    std::uint32_t given = 0;
    if (r) {
      given = nextId_++;
      opened_[given].report = std::move(r);
    }
    channel_.answer(given);
  }

  OutputDir& out_;
  SectionChannel& channel_;
  Report* into_;
  std::map<std::uint32_t, Opened> opened_;
  std::uint32_t nextId_ = kIntoId + 1;
  std::string batch_;
  std::uint32_t batchId_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t leftOut_ = 0;
};

// The child's side: runs the body with its reports on the channel and what
// it prints on `output`, then ends without running the driver's exit code.
[[noreturn]] void runBody(SectionChannel& channel, int output, OutputDir& out, bool into,
                          const Sections::BodyInto& body) {
  channel.becomeChild();
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  {
    OutputDir childOut = out.throughChannel(channel);
    Report childInto = into ? channel.attach(kIntoId) : Report();
    body(childInto, childOut);
  }
  std::fflush(nullptr);
  _exit(0);
}

// Copies what the section prints to our standard output; false at its end.
bool relayOutput(int fd) {
  char block[65536];
  ssize_t n = readSome(fd, block, sizeof block);
  if (n <= 0) return false;
  std::fwrite(block, 1, static_cast<std::size_t>(n), stdout);
  std::fflush(stdout);
  return true;
}

// The driver's side while the section runs: drains its channel, relays what
// it prints, until it is done (true) or its deadline passes (false).
bool follow(SectionChannel& channel, Fd& output, SectionReports& reports,
            Clock::time_point deadline) {
  auto apply = [&](const Frame& frame) { reports.apply(frame); };
  bool childAlive = true;
  while (childAlive || output) {
    int ms = msUntil(deadline);
    if (ms == 0) return false;
    pollfd fds[2] = {{childAlive ? channel.wakeFd() : -1, POLLIN, 0}, {output.get(), POLLIN, 0}};
    int r = poll(fds, 2, std::min(ms, kDrainMs));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && fds[0].revents) childAlive = channel.readWakeUps();
    if (r > 0 && fds[1].revents && !relayOutput(output.get())) output.reset();
    channel.receive(apply);
    reports.writeBatch();
  }
  return true;
}

}  // namespace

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
  StepRecord step{StepRecord::Kind::Section, what, Clock::now(), {}};
  const std::size_t incompleteBefore = out_.incomplete().size();
  Report none;
  Report& intoReport = into ? *into : none;
  intoReport.flush();
  std::fflush(nullptr);

  std::unique_ptr<SectionChannel> channel = SectionChannel::make();
  Child child;
  if (channel) {
    ChildPlan plan;
    plan.body = [&](int output) -> int {
      runBody(*channel, output, out_, into != nullptr, body);
    };
    plan.pipe = ChildPlan::Pipe::FromChild;
    plan.deadline = Clock::now() + limit;
    child = spawn(plan);
  }
  if (!child) {
    body(intoReport, out_);  // no channel or child to be had: gather without the guard
    return;
  }
  channel->becomeDriver();

  SectionReports reports(out_, *channel, into);
  bool done = follow(*channel, child.pipe(), reports, child.deadline());
  std::optional<int> status;
  if (done) status = child.wait(std::max(child.deadline(), Clock::now() + limits::kReapWait));
  if (!status) child.kill();
  // Everything it wrote before it ended, or was left behind, is in the ring.
  channel->receive([&](const Frame& frame) { reports.apply(frame); });
  reports.writeBatch();

  std::string line;
  if (!status)
    line = timeOutLine(limit, what);
  else if (*status != kStatusLost && WIFSIGNALED(*status))
    line = formatText(msg::kSectionCrashed, WTERMSIG(*status), what.c_str());
  step.end = Clock::now();
  step.bytesWritten = reports.written();
  step.bytesLeftOut = reports.leftOut();
  step.outcome = !status                                         ? StepRecord::Outcome::TimedOut
                 : !line.empty()                                 ? StepRecord::Outcome::Crashed
                 : out_.incomplete().size() > incompleteBefore   ? StepRecord::Outcome::IncompleteWrite
                 : step.bytesLeftOut > 0                         ? StepRecord::Outcome::Capped
                                                                 : StepRecord::Outcome::Ok;
  RunRecord::current().add(std::move(step));
  if (line.empty()) return;
  std::vector<Report*> targets = reports.whereItWrote();
  if (targets.empty()) {
    TerminalLines(stdout).feed(line);  // it may name what the host chose
    std::fflush(stdout);
  }
  for (Report* r : targets) r->write(line);
  progress_.trouble(line);
}

}  // namespace grindle
