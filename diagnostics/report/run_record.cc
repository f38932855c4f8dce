/*
 * Builds the run's two JSON texts from the one process-wide RunRecord. Sections and commands add a
 * step as they end, and recordCommand turns a command's RunResult into that step's outcome. At the
 * run's end, manifestJson and factsJson serialize what was gathered. Step times are steady-clock
 * offsets from when the record was built, while the manifest's start and end are wall-clock UTC.
 * Both dumps replace invalid UTF-8 rather than throw.
 */
#include "report/run_record.h"

#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

namespace grindle {
namespace {

using nlohmann::json;

namespace manifest = bundle_json::manifest;
namespace facts = bundle_json::facts;

// Truncates to whole milliseconds, and is negative if `to` comes before `from`.
long long msBetween(std::chrono::steady_clock::time_point from,
                    std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The host's time zone now: its abbreviation and its offset from UTC, as
// both the manifest and the facts give them.
void addTimeZone(json& into, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // tm_zone can be null, which gives an empty abbreviation; tm_gmtoff is seconds east of UTC, so
  // UTC+2 gives 7200.
  into[bundle_json::kTimeZone] = local.tm_zone ? local.tm_zone : "";
  into[bundle_json::kUtcOffsetSeconds] = static_cast<long long>(local.tm_gmtoff);
}

}  // namespace

// The step is stamped as ending now, so its duration runs up to this call. Exited and Lost both
// map to Ok, or to Capped when any bytes were left out. Only Exited carries an exit status, so a
// Lost step has no exit status key.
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

// to_time_t drops fractions of a second; the 32-byte buffer holds the 20 characters plus the NUL
// for a four-digit year.
std::string isoUtc(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A function-local static built on the first call, so started_ is the time of that first call.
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
        {manifest::kStepKind, step.kind == StepRecord::Kind::Section ? manifest::kSection : manifest::kCommand},
        {manifest::kStepName, step.name},
        {manifest::kStepStartMs, msBetween(startedSteady_, step.start)},
        {manifest::kStepDurationMs, msBetween(step.start, step.end)},
        {manifest::kStepOutcome, bundle_json::outcomeName(step.outcome)},
        {manifest::kStepBytesWritten, step.bytesWritten},
        {manifest::kStepBytesLeftOut, step.bytesLeftOut},
    };
    // The key is omitted, not null, when the command did not exit.
    if (step.exitStatus) entry[manifest::kStepExitStatus] = *step.exitStatus;
    steps.push_back(std::move(entry));
  }
  json record = {
      {bundle_json::kFormatVersionKey, bundle_json::kFormatVersion},
      {manifest::kCollector, {{manifest::kCollectorName, "Grindleprobe"}, {manifest::kCollectorVersion, GRINDLE_VERSION}}},
      {manifest::kStart, isoUtc(started_)},
      {manifest::kEnd, isoUtc(std::chrono::system_clock::now())},
      {manifest::kUid, static_cast<unsigned>(geteuid())},
      {manifest::kOptions, {{manifest::kPasswordGiven, passwordGiven_}, {manifest::kObfuscated, obfuscated_}}},
      {manifest::kSteps, std::move(steps)},
  };
  // The zone is read when the manifest is written, not when the run started.
  addTimeZone(record, std::time(nullptr));
  if (!lockPath_.empty()) record[manifest::kLock] = lockPath_;
  if (!movedAside_.empty()) record[manifest::kMovedAside] = movedAside_;
  if (mapLost_) record[manifest::kObfuscationMapLost] = *mapLost_;
  if (!cutCopies_.empty()) {
    json cut = json::array();
    for (const CutCopy& c : cutCopies_)
      cut.push_back({{manifest::kCutSource, c.source},
                     {manifest::kCutCopyPath, c.copy},
                     {manifest::kCutSize, c.size},
                     {manifest::kCutKept, c.kept}});
    record[manifest::kCutCopies] = std::move(cut);
  }
  // Names and command lines are the host's bytes: invalid UTF-8 is replaced
  // rather than refused, so the manifest is always written.
  return record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string RunRecord::factsJson(const std::string& kernelFacts) const {
  // Parsing never throws here, so an empty or malformed string, or valid JSON that is not an
  // object, becomes the not-collected marker.
  json record = json::parse(kernelFacts, nullptr, false);
  if (!record.is_object()) record = {{facts::kKernelFacts, facts::kNotCollected}};
  std::time_t now = std::time(nullptr);
  // These keys overwrite any of the same name in the kernel's object.
  record[bundle_json::kFormatVersionKey] = bundle_json::kFormatVersion;
  record[facts::kCollectedAt] = static_cast<long long>(now);
  addTimeZone(record, now);
  json queries = json::object();
  for (const Query& q : queries_) {
    json entry = {{facts::kAskedAt, static_cast<long long>(q.askedAt)}};
    // Unlike the manifest's steps, a missing status is written as null rather than left out.
    entry[facts::kExitStatus] = q.exitStatus ? json(*q.exitStatus) : json(nullptr);
    // Queries are keyed by their key, so a repeated key keeps only the last one noted.
    queries[q.key] = std::move(entry);
  }
  record[facts::kQueries] = std::move(queries);
  return record.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace grindle
