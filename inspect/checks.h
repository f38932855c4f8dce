// The checks: one table of rows (id, severity, what it reads, message,
// advice, and the test that finds it), run by one loop over a bundle's facts.
// Each finding points at the report and line that shows the problem.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bundle.h"

namespace grindle::inspect {

enum class Severity { critical, warning, info };
const char* severityName(Severity s);

// One place in a bundle that shows a problem.
struct Hit {
  std::string report;  // e.g. "network.txt"; empty for the bundle as a whole
  int line = 0;        // 1-based; 0 when the report is missing or not one line
  std::string detail;  // what this instance is, added to the row's message
  // Some checks are graver in some cases (no licence at all vs one copy failed).
  bool overrideSeverity = false;
  Severity severity = Severity::warning;
};

struct Check {
  const char* id;
  Severity severity;
  const char* reads;  // the reports the check looks at
  const char* message;
  const char* advice;
  std::vector<Hit> (*find)(const nlohmann::json& facts);
};

const std::vector<Check>& checkTable();

// Runs every check over `facts` (from parseBundle); the findings as JSON
// objects, most severe first, each with the text of its line as evidence.
nlohmann::json runChecks(const nlohmann::json& facts, const Bundle& bundle);

// "critical", "warning" or "ok": the worst finding's severity.
std::string hostState(const nlohmann::json& findings);

}  // namespace grindle::inspect
