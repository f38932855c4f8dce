// The self-contained fleet page: one HTML file, inline CSS and JS, no
// network fetches, every byte that came from a bundle escaped.
//
// The page is made in two parts so that a fleet of any size is streamed:
// each host's section is rendered on its own, as soon as its bundle is read
// (hostSection, bounded in size whatever the bundle holds), and only a small
// row per host is kept for the fleet table, which writeFleetPage puts
// before the sections once every host is known.
#pragma once

#include <cstddef>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace grindle::inspect {

// The generator line in the page's head: a file that holds it may be
// written over by the next --html run.
inline constexpr const char* kPageGenerator = "<meta name=\"generator\" content=\"grindle-inspect\">";

// What a host's section shows of its raw reports: the first lines of each
// and the lines around every line a finding cites, within a budget of
// bytes per host (cited lines first); and at most this much of the facts.
inline constexpr std::size_t kPageReportBytes = 12u << 10;
inline constexpr std::size_t kPageFactsBytes = 4u << 10;
inline constexpr std::size_t kPageFindings = 100;

// One row of the fleet table. A row needs no bundle: a host known only
// from elsewhere (say, a host whose collection failed) is a row with its
// name, a state word of the caller's own (shown uncoloured and sorted just
// after "unreadable"), a note, and no anchor.
struct FleetRow {
  std::string host;    // empty: "no host line"
  std::string bundle;  // empty: none
  std::string state;   // critical, unreadable, warning, incomplete, ok, or another word
  std::string version;
  std::string licence;
  std::string worstId, worstSeverity, worstMessage;
  std::size_t findingCount = 0;
  std::vector<std::string> otherIds;  // every other finding id, once each: the filter sees them all
  // Each id found (not-evaluated left out) with its worst severity on this
  // host: the fleet's findings by id above the table count them.
  std::vector<std::pair<std::string, std::string>> findingIds;
  std::string note;                   // shown when there is no finding (an unreadable bundle's error)
  std::string anchor;                 // the id of the host's section; empty: no link
  bool obfuscated = false;            // the bundle's names and addresses are pseudonyms
};

// The row of an inspected host (the host object of the JSON document),
// whose section is hostSection(index, ...).
FleetRow hostRow(const nlohmann::json& host, std::size_t index);
// The row of a bundle that could not be read, listed as unreadable entry `index`.
FleetRow unreadableRow(const std::string& bundle, const std::string& error, std::size_t index);
// The row of a host of a fleet run that gave no bundle (an entry of
// hostsWithoutBundle, see fleet_status.h): its name and why.
FleetRow noBundleRow(const nlohmann::json& host);

// A raw report as the page shows it.
struct PageReport {
  std::string name;        // valid UTF-8
  std::string_view text;   // raw bytes: the lines shown are made valid UTF-8
  bool truncated = false;  // the reader kept only the start of it
};

// The section of host `index`: its facts, its findings with their evidence
// linked to the marked lines, and excerpts of its reports. At most a few
// hundred kilobytes, however large the bundle.
std::string hostSection(std::size_t index, const nlohmann::json& host, const std::vector<PageReport>& reports);

// The whole page: head, summary, the fleet table sorted by urgency then
// host name, the list of unreadable bundles, then every byte of `sections`
// (the hostSection texts, in any order), then the script.
void writeFleetPage(std::ostream& out, std::vector<FleetRow> rows, const nlohmann::json& unreadable,
                    std::istream& sections);

// The same page from a whole document held in memory: {"hosts": [host
// objects, each with "reports": [{name, text, truncated}]], "unreadable":
// [{bundle, error}]}. For small documents and tests.
void writeFleetHtml(std::ostream& out, const nlohmann::json& doc);

}  // namespace grindle::inspect
