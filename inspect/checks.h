// The checks: one table of rows (id, severity, what it reads, message,
// advice, and the test that finds it), run by one loop over a bundle's facts.
// Each finding points at the report and line that shows the problem.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bundle.h"
#include "facts.h"

namespace grindle::inspect {

enum class Severity { critical, warning, info };
const char* severityName(Severity s);

// One place in a bundle that shows a problem, or why a check could not be
// evaluated on this bundle.
struct Hit {
  std::string report;  // e.g. "network.txt"; empty for the bundle as a whole
  int line = 0;        // 1-based; 0 when the report is missing or not one line
  std::string detail;  // what this instance is, added to the row's message
  // Some checks are graver in some cases (no licence at all vs one copy failed).
  bool overrideSeverity = false;
  Severity severity = Severity::warning;
  // The exact text that decided (a word, a date), when it is less than the
  // whole line; and what it was compared with, when anything.
  std::string decided;
  std::string compared;
  // For a finding of a collector's record (facts.json, manifest.json) that
  // has no report line: the fact itself, key and value, as its evidence.
  std::string fact;
  // The check's input is not in this bundle: `detail` says what is missing.
  bool notEvaluated = false;
};

// The pieces every check builds its findings from (checks.cc).
// A finding at `report`:`line`, with what this instance is.
Hit hit(std::string report, int line, std::string detail = {});
// The check's input is not in the bundle: `reason` says what is missing.
Hit notEvaluated(std::string reason, std::string report = {});
// "report:line", as evidence names a place.
std::string where(const std::string& report, int line);
// Why a check that needs the daemon's answers cannot run, or "".
std::string withoutQueries(const BundleFacts& f);

struct Check {
  const char* id;
  Severity severity;
  const char* reads;  // the reports the check looks at
  const char* message;
  const char* advice;
  std::vector<Hit> (*find)(const BundleFacts& facts);
};

const std::vector<Check>& checkTable();

// Runs every check over `facts` (from parseBundleFacts); the findings as JSON
// objects, most severe first, each with the text of its line as evidence,
// the text that decided and what it was compared with. A check whose input
// is missing gives one object of severity "not-evaluated" with its reason
// (and "checkSeverity", the severity it would have had), listed last.
nlohmann::json runChecks(const BundleFacts& facts, const Bundle& bundle);

// "critical", "warning", "incomplete" or "ok": the worst finding's
// severity; "incomplete" when nothing is wrong as far as could be seen but
// a critical check could not be evaluated.
std::string hostState(const nlohmann::json& findings);

}  // namespace grindle::inspect
