// What the run itself did, for the bundle's manifest.json: when it ran, as
// whom, with which options, and for every section and command how long it
// took, how it ended and how many bytes it wrote or left out. A support
// engineer reads there which part timed out or lost bytes to a cap, rather
// than piecing it together from "continuing..." lines.
//
// The driver process keeps the one record of the run; sections and
// commands add their step as they end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "process/command.h"
#include "report/bundle_json.h"

namespace grindle {

struct StepRecord {
  enum class Kind { Section, Command };
  using Outcome = bundle_json::StepOutcome;
  Kind kind;
  std::string name;  // the section's name, or the command's display text (secrets masked)
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
  Outcome outcome = Outcome::Ok;
  std::uint64_t bytesWritten = 0;
  std::uint64_t bytesLeftOut = 0;
  std::optional<int> exitStatus;  // commands that exited
};

class RunRecord {
 public:
  // The run's record (of the driver process).
  static RunRecord& current();

  void add(StepRecord step) { steps_.push_back(std::move(step)); }
  void setPasswordGiven(bool given) { passwordGiven_ = given; }
  void setObfuscated(bool obfuscated) { obfuscated_ = obfuscated; }
  void setLockPath(std::string path) { lockPath_ = std::move(path); }
  void setMovedAside(std::string path) { movedAside_ = std::move(path); }
  // The map of the run's pseudonyms could not be kept, and why.
  void setObfuscationMapLost(std::string why) { mapLost_ = std::move(why); }
  // One question to the daemon: its key ("version", "time", ...), how the
  // control tool ended and when it was asked.
  void noteQuery(std::string key, std::optional<int> exitStatus, std::time_t askedAt) {
    queries_.push_back({std::move(key), exitStatus, askedAt});
  }

  // A copy cut at its cap: its source (as the bundle shows it), its path in
  // the bundle, the original's size and the bytes the copy kept.
  void noteCutCopy(std::string source, std::string copy, std::uint64_t size, std::uint64_t kept) {
    cutCopies_.push_back({std::move(source), std::move(copy), size, kept});
  }

  // The manifest as JSON text, with the run's end as now.
  std::string manifestJson() const;
  // facts.json: the kernel's facts (a JSON object's text, or "" when they
  // could not be had) with the questions' records, the host's time zone
  // and the kernel's clock at the end of the run.
  std::string factsJson(const std::string& kernelFacts) const;

 private:
  RunRecord();
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point startedSteady_;
  bool passwordGiven_ = false;
  bool obfuscated_ = false;
  std::string lockPath_;
  std::string movedAside_;
  std::optional<std::string> mapLost_;
  std::vector<StepRecord> steps_;
  struct Query {
    std::string key;
    std::optional<int> exitStatus;
    std::time_t askedAt;
  };
  std::vector<Query> queries_;
  struct CutCopy {
    std::string source;
    std::string copy;
    std::uint64_t size;
    std::uint64_t kept;
  };
  std::vector<CutCopy> cutCopies_;
};

// Adds a command's step to the run's record, with how it ended.
void recordCommand(StepRecord step, const RunResult& result);

// ISO 8601 in UTC ("2026-12-12T18:04:05Z").
std::string isoUtc(std::chrono::system_clock::time_point when);

}  // namespace grindle
