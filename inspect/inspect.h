// grindle-inspect's driver: the command line, the bundles inspected in
// parallel, and the three outputs (terminal summary, --json, --html).
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bundle.h"

namespace grindle::inspect {

// Everything known of one bundle: the host object of the JSON document
// (bundle, host, state, facts, findings), or `error` when it is unreadable.
struct HostResult {
  std::string bundle;
  std::string error;
  nlohmann::json host;
  std::string section;  // the host's section of the fleet page, only when asked for
};

// Reads, parses and checks one bundle. All strings in the result are
// valid UTF-8. With `withPage`, also renders the host's section of the
// fleet page as host number `pageIndex`, while the bundle's reports are at
// hand (the page shows excerpts of them).
HostResult inspectBundle(const std::string& path, bool withPage, const ReadLimits& limits = {},
                         std::size_t pageIndex = 0);

// Replaces invalid UTF-8 in every string (keys included) of `j`.
nlohmann::json utf8SafeJson(const nlohmann::json& j);

// Bundle text made safe for a terminal: controls, C1 controls and the
// marks that reorder text shown as escapes, tabs expanded.
std::string printable(const std::string& raw);

// Why a page may not be written at `page` (an existing file that is not a
// page this program made), or nothing.
std::optional<std::string> refuseOverwrite(const std::string& page);

// The exit status of a run with --fail-on when a host's state reached the
// severity asked for (it takes precedence over 1, an unreadable bundle).
inline constexpr int kFailOnStatus = 3;

// The whole program; returns the exit status (0 all inspected, 1 some
// unreadable, 2 usage error, kFailOnStatus with --fail-on).
int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool outIsTerminal);

}  // namespace grindle::inspect
