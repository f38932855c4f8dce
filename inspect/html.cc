// The fleet page: a fleet table (one row per bundle), then per host its
// facts, findings with evidence and advice, and the raw reports.
//
// Everything that came from a bundle is written through escapeHtml into
// text nodes or double-quoted attributes, never into the script or the
// style, and element ids are made of indexes only. The page's own script and
// style are fixed text whose hashes the Content-Security-Policy names, so
// even markup that got through would neither run nor load anything.
#include "html.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sha256.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

// Screen: a plain report look; the table scrolls sideways on a phone.
// Print: every block open, no filter box, every host row shown.
constexpr std::string_view kStyle = R"CSS(
:root { --critical: #b3261e; --warning: #8a5a00; --ok: #1e6b34; --info: #35608c; --unreadable: #6b2a8a; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; padding: 1rem; max-width: 80rem; color: #1b1b1b; background: #fff; }
h1 { font-size: 1.5rem; margin: 0 0 .25rem; }
h2 { font-size: 1.25rem; margin: 0 0 .5rem; overflow-wrap: anywhere; }
h3 { font-size: 1.05rem; margin: 1rem 0 .4rem; }
code, pre { font-family: ui-monospace, monospace; font-size: .9em; }
.summary { margin: 0 0 1rem; color: #444; }
.controls { margin: 0 0 .5rem; display: none; }
.js .controls { display: block; }
.controls input { font: inherit; padding: .3rem .5rem; width: min(28rem, 100%); }
.scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; border: 1px solid #ccc; }
table { border-collapse: collapse; width: 100%; min-width: 44rem; }
th, td { text-align: left; vertical-align: top; padding: .35rem .6rem; border-bottom: 1px solid #ddd; }
th { background: #f2f2f2; white-space: nowrap; }
th button { font: inherit; font-weight: 600; border: 0; background: none; padding: 0; cursor: pointer; }
th[aria-sort=ascending] button::after { content: " \25B2"; }
th[aria-sort=descending] button::after { content: " \25BC"; }
td { overflow-wrap: anywhere; white-space: pre-line; }
td:first-child { min-width: 11rem; }
td .bundle, .bundle { color: #555; font-size: .85em; overflow-wrap: anywhere; }
.badge, .sev { display: inline-block; padding: 0 .45rem; border-radius: .7rem; color: #fff; font-size: .85em; font-weight: 600; white-space: nowrap; }
.critical { background: var(--critical); }
.warning { background: var(--warning); }
.ok { background: var(--ok); }
.info { background: var(--info); }
.unreadable { background: var(--unreadable); }
.incomplete, .not-evaluated { background: #5c5c5c; }
.none { color: #777; font-style: italic; }
section.host, section.unreadable-list { border-top: 3px solid #ccc; margin-top: 1.5rem; padding-top: .75rem; }
section.state-critical { border-top-color: var(--critical); }
section.state-warning { border-top-color: var(--warning); }
section.state-ok { border-top-color: var(--ok); }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem; margin: 0; }
dl.facts dt { font-weight: 600; }
dl.facts dd { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
ol.findings { padding-left: 1.5rem; }
ol.findings li { margin-bottom: .6rem; }
ol.findings p { margin: .1rem 0; overflow-wrap: anywhere; }
.evidence code { white-space: pre-wrap; background: #f5f5f5; padding: 0 .25rem; }
.advice { color: #333; }
details { margin: .3rem 0; }
summary { cursor: pointer; overflow-wrap: anywhere; }
pre { background: #f7f7f7; border: 1px solid #ddd; padding: .5rem; overflow-x: auto; margin: .3rem 0; }
pre mark { background: #ffe27a; }
:target { outline: 2px solid #35608c; }
@media screen { tr.filtered-out { display: none; } }
@media (max-width: 40rem) {
  body { padding: .5rem; font-size: 14px; }
  dl.facts { grid-template-columns: 1fr; }
  dl.facts dd { margin-bottom: .3rem; }
}
@media print {
  body { max-width: none; padding: 0; font-size: 11pt; }
  .controls, .js .controls, #nomatch { display: none; }
  .scroll { overflow: visible; border: 0; }
  table { min-width: 0; }
  th button::after { content: none; }
  pre { white-space: pre-wrap; overflow-wrap: anywhere; overflow: visible; }
  section.host { break-before: page; }
  .badge, .sev, mark { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
@media print { details::details-content { content-visibility: visible; display: block; } }
)CSS";

// Sorting by a column (numeric-aware, ties in the original order), the
// filter box (shown only once this runs: without the script it does
// nothing), opening the block that holds a linked evidence line, and
// opening every block while printing.
constexpr std::string_view kScript = R"JS(
(function () {
  'use strict';
  document.documentElement.classList.add('js');
  var each = function (list, f) { Array.prototype.forEach.call(list, f); };
  var table = document.getElementById('fleet');
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  function key(row, col) {
    var cell = row.cells[col];
    var k = cell.getAttribute('data-key');
    return k !== null ? k : cell.textContent.trim().toLowerCase();
  }
  each(heads, function (th, col) {
    th.querySelector('button').addEventListener('click', function () {
      var dir = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
      each(heads, function (h) { h.setAttribute('aria-sort', 'none'); });
      th.setAttribute('aria-sort', dir === 1 ? 'ascending' : 'descending');
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var c = key(a, col).localeCompare(key(b, col), undefined, {numeric: true});
        return c !== 0 ? dir * c : a.getAttribute('data-i') - b.getAttribute('data-i');
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
  var filter = document.getElementById('filter');
  var nomatch = document.getElementById('nomatch');
  filter.addEventListener('input', function () {
    var words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    var shown = 0;
    each(body.rows, function (r) {
      var text = r.textContent.toLowerCase();
      var match = words.every(function (w) { return text.indexOf(w) >= 0; });
      r.classList.toggle('filtered-out', !match);
      if (match) shown++;
    });
    nomatch.hidden = shown > 0;
  });
  function reveal() {
    var id = location.hash.slice(1);
    var target = id && document.getElementById(id);
    if (!target) return;
    for (var d = target.closest('details'); d; d = d.parentElement && d.parentElement.closest('details')) {
      d.open = true;
    }
    target.scrollIntoView();
  }
  window.addEventListener('hashchange', reveal);
  reveal();
  var opened = [];
  window.addEventListener('beforeprint', function () {
    each(document.querySelectorAll('details:not([open])'), function (d) { d.open = true; opened.push(d); });
  });
  window.addEventListener('afterprint', function () {
    opened.forEach(function (d) { d.open = false; });
    opened = [];
  });
})();
)JS";

// Escapes text for an HTML text node or a double-quoted attribute value.
// Control characters other than tab and newline become their visible
// Control Pictures (U+2400..U+241F, U+2421 for DEL), so escape sequences
// and stray NULs in a log show instead of vanishing or upsetting the parser.
void putEscaped(std::ostream& out, std::string_view text) {
  std::string buffer;
  buffer.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    switch (c) {
      case '&': buffer += "&amp;"; break;
      case '<': buffer += "&lt;"; break;
      case '>': buffer += "&gt;"; break;
      case '"': buffer += "&quot;"; break;
      case '\'': buffer += "&#39;"; break;
      case '\t':
      case '\n': buffer += static_cast<char>(c); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          buffer += '\xe2';
          buffer += '\x90';
          buffer += static_cast<char>(c == 0x7f ? 0xa1 : 0x80 + c);
        } else {
          buffer += static_cast<char>(c);
        }
    }
  }
  out << buffer;
}

const json& field(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A fact as one line of text: strings as they are, lists joined with ", ",
// null as "" (the caller shows "unknown").
std::string plain(const json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_null()) return "";
  if (value.is_array()) {
    std::string joined;
    for (const auto& item : value) {
      if (!joined.empty()) joined += ", ";
      joined += plain(item);
    }
    return joined;
  }
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A fact in a table cell or a definition: escaped, or a muted "unknown".
void putFact(std::ostream& out, const json& value, const char* whenEmpty = "unknown") {
  std::string text = plain(value);
  if (text.empty()) {
    out << "<span class=\"none\">" << whenEmpty << "</span>";
  } else {
    putEscaped(out, text);
  }
}

// Known words get their own colour class; anything else is shown escaped
// with no class, so a strange value in a document cannot pick a class.
std::string_view severityClass(const std::string& word) {
  for (std::string_view known : {"critical", "warning", "info", "ok", "unreadable", "incomplete", "not-evaluated"}) {
    if (word == known) return known;
  }
  return "";
}

// Sort rank of a host state or finding severity: most urgent first.
int urgency(const std::string& word) {
  if (word == "critical") return 0;
  if (word == "unreadable") return 1;
  if (word == "warning") return 2;
  if (word == "incomplete") return 3;
  if (word == "info") return 4;
  if (word == "ok") return 5;
  return 6;
}

void putBadge(std::ostream& out, const char* kind, const std::string& word) {
  out << "<span class=\"" << kind;
  std::string_view cls = severityClass(word);
  if (!cls.empty()) out << ' ' << cls;
  out << "\">";
  putEscaped(out, word.empty() ? std::string("unknown") : word);
  out << "</span>";
}

std::vector<std::string_view> reportLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct Report {
  std::string name;
  std::string_view text;
  bool truncated = false;
  std::size_t lineCount = 0;
  std::set<long> cited;  // lines a finding points at: marked and linkable
};

std::string lineId(std::size_t host, std::size_t report, long line) {
  return "h" + std::to_string(host) + "-r" + std::to_string(report) + "-l" + std::to_string(line);
}

long lineOf(const json& finding) {
  const json& line = field(finding, "line");
  return line.is_number_integer() ? line.get<long>() : 0;
}

std::vector<Report> readReports(const json& host) {
  std::vector<Report> reports;
  const json& list = field(host, "reports");
  if (!list.is_array()) return reports;
  for (const auto& item : list) {
    Report report;
    report.name = plain(field(item, "name"));
    const json& text = field(item, "text");
    if (text.is_string()) report.text = text.get_ref<const std::string&>();
    report.truncated = field(item, "truncated").is_boolean() && field(item, "truncated").get<bool>();
    report.lineCount = reportLines(report.text).size();
    reports.push_back(std::move(report));
  }
  const json& findings = field(host, "findings");
  if (findings.is_array()) {
    for (const auto& finding : findings) {
      std::string name = plain(field(finding, "report"));
      long line = lineOf(finding);
      for (auto& report : reports) {
        if (report.name == name && line >= 1 && static_cast<std::size_t>(line) <= report.lineCount) {
          report.cited.insert(line);
          break;
        }
      }
    }
  }
  return reports;
}

std::string hostState(const json& host) { return plain(field(host, "state")); }

void writeHead(std::ostream& out) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << kPageGenerator << "\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; style-src '"
      << cspHashSource(kStyle) << "'; script-src '" << cspHashSource(kScript)
      << "'; base-uri 'none'; form-action 'none'\">\n"
         "<title>Grindleprobe fleet report</title>\n<style>"
      << kStyle << "</style>\n</head>\n";
}

void writeSummary(std::ostream& out, const json& hosts, const json& unreadable, const json& noBundle) {
  std::size_t critical = 0, warning = 0, incomplete = 0, ok = 0;
  for (const auto& host : hosts) {
    std::string state = hostState(host);
    if (state == "critical") ++critical;
    else if (state == "warning") ++warning;
    else if (state == "incomplete") ++incomplete;
    else if (state == "ok") ++ok;
  }
  std::size_t total = hosts.size() + unreadable.size();
  out << "<p class=\"summary\">" << total << (total == 1 ? " bundle: " : " bundles: ") << critical
      << " critical, " << warning << " warning, " << incomplete << " incomplete, " << ok << " ok, " << unreadable.size()
      << " unreadable";
  // Hosts of the fleet run that gave no bundle (see fleet_status.h).
  if (!noBundle.empty()) out << "; " << noBundle.size() << (noBundle.size() == 1 ? " host" : " hosts") << " without a bundle";
  out << "</p>\n";
}

void writeFleetTable(std::ostream& out, const json& hosts, const json& unreadable, const json& noBundle) {
  out << "<div class=\"controls\"><label for=\"filter\">Filter </label>"
         "<input type=\"search\" id=\"filter\" placeholder=\"host, state, version, finding\" "
         "autocomplete=\"off\"></div>\n"
         "<div class=\"scroll\"><table id=\"fleet\">\n<thead><tr>";
  for (const char* column : {"Host", "State", "Daemon version", "Licence status", "Worst finding"}) {
    out << "<th scope=\"col\" aria-sort=\"none\"><button type=\"button\">" << column
        << "</button></th>";
  }
  out << "</tr></thead>\n<tbody>\n";
  std::size_t row = 0;
  for (std::size_t i = 0; i < hosts.size(); ++i, ++row) {
    const json& host = hosts[i];
    std::string state = hostState(host);
    const json& daemon = field(field(host, "facts"), "daemon");
    out << "<tr data-i=\"" << row << "\"><td><a href=\"#h" << i << "\">";
    putFact(out, field(host, "host"), "no host line");
    out << "</a>\n<span class=\"bundle\">";
    putEscaped(out, plain(field(host, "bundle")));
    out << "</span></td><td data-key=\"" << urgency(state) << "\">";
    putBadge(out, "badge", state);
    out << "</td><td>";
    putFact(out, field(daemon, "version"));
    out << "</td><td>";
    putFact(out, field(daemon, "licenseStatus"));
    out << "</td>";
    const json& findings = field(host, "findings");
    if (findings.is_array() && !findings.empty()) {
      const json& worst = findings[0];
      std::string severity = plain(field(worst, "severity"));
      out << "<td data-key=\"" << urgency(severity) << ' ';
      putEscaped(out, plain(field(worst, "id")));
      out << "\">";
      putBadge(out, "sev", severity);
      out << " <code>";
      putEscaped(out, plain(field(worst, "id")));
      out << "</code>";
      if (findings.size() > 1) out << " <span class=\"bundle\">+" << findings.size() - 1 << " more</span>";
      std::string message = plain(field(worst, "message"));
      if (!message.empty()) {
        out << "\n<span class=\"bundle\">";
        putEscaped(out, message);
        out << "</span>";
      }
      out << "</td>";
    } else {
      out << "<td data-key=\"9\"><span class=\"none\">none</span></td>";
    }
    out << "</tr>\n";
  }
  for (std::size_t i = 0; i < unreadable.size(); ++i, ++row) {
    const json& bundle = unreadable[i];
    out << "<tr data-i=\"" << row << "\"><td><a href=\"#u" << i << "\">";
    putFact(out, field(bundle, "bundle"), "no name");
    out << "</a></td><td data-key=\"" << urgency("unreadable") << "\">";
    putBadge(out, "badge", "unreadable");
    out << "</td><td></td><td></td><td>";
    putEscaped(out, plain(field(bundle, "error")));
    out << "</td></tr>\n";
  }
  for (std::size_t i = 0; i < noBundle.size(); ++i, ++row) {
    out << "<tr data-i=\"" << row << "\" class=\"no-bundle\"><td>";
    putFact(out, field(noBundle[i], "host"), "no name");
    out << "</td><td data-key=\"" << urgency("unreadable") << "\">";
    out << "<span class=\"badge unreadable\">no bundle</span>";
    out << "</td><td></td><td></td><td>";
    putEscaped(out, plain(field(noBundle[i], "reason")));
    out << "</td></tr>\n";
  }
  out << "</tbody>\n</table></div>\n<p id=\"nomatch\" class=\"none\" hidden>No bundle matches the "
         "filter.</p>\n";
}

void writeUnreadable(std::ostream& out, const json& unreadable) {
  if (unreadable.empty()) return;
  out << "<section class=\"unreadable-list\" id=\"unreadable\">\n<h2>Unreadable bundles</h2>\n<ul>\n";
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    out << "<li id=\"u" << i << "\"><code>";
    putEscaped(out, plain(field(unreadable[i], "bundle")));
    out << "</code>: ";
    putEscaped(out, plain(field(unreadable[i], "error")));
    out << "</li>\n";
  }
  out << "</ul>\n</section>\n";
}

void writeFacts(std::ostream& out, const json& facts) {
  const json& unit = field(facts, "unit");
  const json& daemon = field(facts, "daemon");
  const json& licences = field(facts, "licences");
  out << "<dl class=\"facts\">\n";
  auto row = [&](const char* label, const json& value) {
    out << "<dt>" << label << "</dt><dd>";
    putFact(out, value);
    out << "</dd>\n";
  };
  row("Kernel", field(facts, "kernel"));
  row("Distribution", field(facts, "distribution"));
  row("Unit before restart", field(unit, "before"));
  row("Unit after restart", field(unit, "after"));
  row("Daemon version", field(daemon, "version"));
  row("Daemon time", field(daemon, "time"));
  row("Licence status", field(daemon, "licenseStatus"));
  row("Licence source", field(daemon, "licenseSource"));
  row("Computer id", field(daemon, "computerId"));
  row("Daemon pid", field(daemon, "pid"));
  row("Licence usage", field(daemon, "licenseUsage"));
  row("Licence files copied", field(licences, "copied"));
  const json& failed = field(licences, "failed");
  if (failed.is_array() && !failed.empty()) row("Licence copies failed", failed);
  out << "</dl>\n";
}

void writeFindings(std::ostream& out, std::size_t hostIndex, const json& findings,
                   const std::vector<Report>& reports) {
  if (!findings.is_array() || findings.empty()) {
    out << "<h3>Findings</h3>\n<p class=\"none\">No findings.</p>\n";
    return;
  }
  out << "<h3>Findings (" << findings.size() << ")</h3>\n<ol class=\"findings\">\n";
  for (const auto& finding : findings) {
    std::string severity = plain(field(finding, "severity"));
    std::string reportName = plain(field(finding, "report"));
    long line = lineOf(finding);
    out << "<li><p>";
    putBadge(out, "sev", severity);
    out << " <code>";
    putEscaped(out, plain(field(finding, "id")));
    out << "</code> ";
    putEscaped(out, plain(field(finding, "message")));
    out << "</p>\n<p class=\"evidence\">";
    // The cited line when the report holds it, else the report as a whole
    // (a finding about the report, line 0), else just its name.
    std::size_t lineAt = reports.size(), reportAt = reports.size();
    for (std::size_t r = 0; r < reports.size() && lineAt == reports.size(); ++r) {
      if (reports[r].name != reportName) continue;
      if (reportAt == reports.size()) reportAt = r;
      if (reports[r].cited.count(line)) lineAt = r;
    }
    if (lineAt < reports.size()) {
      out << "<a href=\"#" << lineId(hostIndex, lineAt, line) << "\">";
      putEscaped(out, reportName);
      out << ':' << line << "</a>";
    } else if (reportAt < reports.size()) {
      out << "<a href=\"#h" << hostIndex << "-r" << reportAt << "\">";
      putEscaped(out, reportName);
      out << "</a>";
      if (line >= 1) out << ':' << line;
    } else if (!reportName.empty()) {
      putEscaped(out, reportName);
      if (line >= 1) {
        out << ':' << line;
      } else {
        out << " <span class=\"none\">(not in the bundle)</span>";
      }
    }
    std::string evidence = plain(field(finding, "evidence"));
    if (!evidence.empty()) {
      out << " <code>";
      putEscaped(out, evidence);
      out << "</code>";
    }
    out << "</p>\n";
    std::string compared = plain(field(finding, "compared"));
    if (!compared.empty()) {
      out << "<p class=\"evidence\">compared with ";
      putEscaped(out, compared);
      out << "</p>\n";
    }
    std::string advice = plain(field(finding, "advice"));
    if (!advice.empty()) {
      out << "<p class=\"advice\">";
      putEscaped(out, advice);
      out << "</p>\n";
    }
    out << "</li>\n";
  }
  out << "</ol>\n";
}

void writeReports(std::ostream& out, std::size_t hostIndex, const std::vector<Report>& reports) {
  if (reports.empty()) return;
  out << "<h3>Reports</h3>\n";
  for (std::size_t r = 0; r < reports.size(); ++r) {
    const Report& report = reports[r];
    out << "<details id=\"h" << hostIndex << "-r" << r << "\"><summary>";
    putEscaped(out, report.name);
    out << " <span class=\"bundle\">(" << report.lineCount
        << (report.lineCount == 1 ? " line" : " lines")
        << (report.truncated ? ", only the first 1 MiB" : "") << ")</span></summary>\n";
    // A <pre> swallows one newline right after its start tag: this one, so
    // that a report starting with an empty line keeps it.
    out << "<pre>\n";
    long number = 0;
    for (std::string_view line : reportLines(report.text)) {
      ++number;
      if (report.cited.count(number)) {
        out << "<mark id=\"" << lineId(hostIndex, r, number) << "\">";
        putEscaped(out, line);
        out << "</mark>\n";
      } else {
        putEscaped(out, line);
        out << '\n';
      }
    }
    out << "</pre></details>\n";
  }
}

void writeHost(std::ostream& out, std::size_t index, const json& host) {
  std::string state = hostState(host);
  std::string_view cls = severityClass(state);
  out << "<section class=\"host" << (cls.empty() ? "" : " state-") << cls << "\" id=\"h" << index
      << "\">\n<h2>";
  putBadge(out, "badge", state);
  out << ' ';
  putFact(out, field(host, "host"), "no host line");
  out << "</h2>\n<p class=\"bundle\">Bundle <code>";
  putEscaped(out, plain(field(host, "bundle")));
  out << "</code></p>\n";
  const json& facts = field(host, "facts");
  writeFacts(out, facts);
  std::vector<Report> reports = readReports(host);
  writeFindings(out, index, field(host, "findings"), reports);
  if (!facts.is_null()) {
    out << "<details><summary>Everything read from the bundle (JSON)</summary>\n<pre>\n";
    putEscaped(out, facts.dump(2, ' ', false, json::error_handler_t::replace));
    out << "\n</pre></details>\n";
  }
  writeReports(out, index, reports);
  out << "</section>\n";
}

}  // namespace

void writeFleetHtml(std::ostream& out, const nlohmann::json& doc) {
  static const json kEmpty = json::array();
  const json& hostsField = field(doc, "hosts");
  const json& unreadableField = field(doc, "unreadable");
  const json& hosts = hostsField.is_array() ? hostsField : kEmpty;
  const json& unreadable = unreadableField.is_array() ? unreadableField : kEmpty;

  writeHead(out);
  out << "<body>\n<header>\n<h1>Grindleprobe fleet report</h1>\n";
  const json& noBundleField = field(doc, "noBundle");
  const json& noBundle = noBundleField.is_array() ? noBundleField : kEmpty;
  writeSummary(out, hosts, unreadable, noBundle);
  out << "</header>\n<main>\n";
  writeFleetTable(out, hosts, unreadable, noBundle);
  writeUnreadable(out, unreadable);
  for (std::size_t i = 0; i < hosts.size(); ++i) writeHost(out, i, hosts[i]);
  out << "</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
}

}  // namespace grindle::inspect
