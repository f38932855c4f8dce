#include "report/run_record.h"

#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

namespace grindle {
namespace {

using nlohmann::json;

// The manifest's layout; a reader checks it before it reads the rest.
constexpr int kFormatVersion = 1;

const char* outcomeName(StepRecord::Outcome outcome) {
  switch (outcome) {
    case StepRecord::Outcome::Ok: return "ok";
    case StepRecord::Outcome::TimedOut: return "timed-out";
    case StepRecord::Outcome::Crashed: return "crashed";
    case StepRecord::Outcome::Capped: return "capped";
    case StepRecord::Outcome::IncompleteWrite: return "incomplete-write";
    case StepRecord::Outcome::Skipped: return "skipped";
  }
  return "ok";
}

long long msBetween(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The host's time zone now: its abbreviation and its offset from UTC, as
// both the manifest and the facts give them.
void addTimeZone(json& into, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  into["timeZone"] = local.tm_zone ? local.tm_zone : "";
  into["utcOffsetSeconds"] = static_cast<long long>(local.tm_gmtoff);
}

}  // namespace

void recordCommand(StepRecord step, const RunResult& result) {
  step.end = std::chrono::steady_clock::now();
  switch (result.end) {
    case RunResult::End::NotStarted: step.outcome = StepRecord::Outcome::Skipped; break;
    case RunResult::End::TimedOut: step.outcome = StepRecord::Outcome::TimedOut; break;
    case RunResult::End::Signaled: step.outcome = StepRecord::Outcome::Crashed; break;
    case RunResult::End::Exited:
    case RunResult::End::Lost:
      step.outcome = step.bytesLeftOut ? StepRecord::Outcome::Capped : StepRecord::Outcome::Ok;
      break;
  }
  if (result.end == RunResult::End::Exited) step.exitStatus = result.code;
  RunRecord::current().add(std::move(step));
}

std::string isoUtc(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

RunRecord& RunRecord::current() {
  static RunRecord record;
  return record;
}

RunRecord::RunRecord()
    : started_(std::chrono::system_clock::now()), startedSteady_(std::chrono::steady_clock::now()) {}

std::string RunRecord::manifestJson() const {
  json steps = json::array();
  for (const StepRecord& step : steps_) {
    json entry = {
        {"kind", step.kind == StepRecord::Kind::Section ? "section" : "command"},
        {"name", step.name},
        {"startMs", msBetween(startedSteady_, step.start)},
        {"durationMs", msBetween(step.start, step.end)},
        {"outcome", outcomeName(step.outcome)},
        {"bytesWritten", step.bytesWritten},
        {"bytesLeftOut", step.bytesLeftOut},
    };
    if (step.exitStatus) entry["exitStatus"] = *step.exitStatus;
    steps.push_back(std::move(entry));
  }
  json manifest = {
      {"formatVersion", kFormatVersion},
      {"collector", {{"name", "Grindleprobe"}, {"version", GRINDLE_VERSION}}},
      {"start", isoUtc(started_)},
      {"end", isoUtc(std::chrono::system_clock::now())},
      {"uid", static_cast<unsigned>(geteuid())},
      {"options", {{"passwordGiven", passwordGiven_}, {"obfuscated", obfuscated_}}},
      {"steps", std::move(steps)},
  };
  addTimeZone(manifest, std::time(nullptr));
  if (!lockPath_.empty()) manifest["lock"] = lockPath_;
  if (!movedAside_.empty()) manifest["movedAside"] = movedAside_;
  // Names and command lines are the host's bytes: invalid UTF-8 is replaced
  // rather than refused, so the manifest is always written.
  return manifest.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string RunRecord::factsJson(const std::string& kernelFacts) const {
  json facts = json::parse(kernelFacts, nullptr, false);
  if (!facts.is_object()) facts = {{"kernelFacts", "not collected"}};
  std::time_t now = std::time(nullptr);
  facts["formatVersion"] = kFormatVersion;
  facts["collectedAt"] = static_cast<long long>(now);
  addTimeZone(facts, now);
  json queries = json::object();
  for (const Query& q : queries_) {
    json entry = {{"askedAt", static_cast<long long>(q.askedAt)}};
    entry["exitStatus"] = q.exitStatus ? json(*q.exitStatus) : json(nullptr);
    queries[q.key] = std::move(entry);
  }
  facts["queries"] = std::move(queries);
  return facts.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace grindle
