// The fleet page: a fleet table (one row per host, most urgent first), then
// per host its facts, findings with evidence and advice, and excerpts of its
// reports around the cited lines.
//
// Everything that came from a bundle is written through putEscaped into
// text nodes or double-quoted attributes, never into the script or the
// style, and element ids are made of indexes only. The page's own script and
// style are fixed text whose hashes the Content-Security-Policy names, so
// even markup that got through would neither run nor load anything.
#include "html.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sha256.h"
#include "text.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

// Screen: a plain report look; the table scrolls sideways on a phone.
// Print: every block open, no filter box, every host row shown.
constexpr std::string_view kStyle = R"CSS(
:root { --critical: #b3261e; --warning: #8a5a00; --ok: #1e6b34; --info: #35608c; --unreadable: #6b2a8a; --nobundle: #23395d; }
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
/* One line per host, so a screen shows 25 and more: what does not fit is
   cut with an ellipsis (hovering shows the whole of a host name or finding,
   the host's section has it all). The columns are fixed shares of the
   page's width: in an automatic layout a long message widens its cell past
   the right edge of the screen. */
#fleet { table-layout: fixed; min-width: 56rem; }
#fleet th:nth-child(1) { width: 21%; }
#fleet th:nth-child(2) { width: 11%; }
#fleet th:nth-child(3) { width: 13%; }
#fleet th:nth-child(4) { width: 15%; }
#fleet th, #fleet td { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.byid { margin: 0 0 .75rem; }
.byid ul { list-style: none; margin: .25rem 0 0; padding: 0; display: flex; flex-wrap: wrap; gap: .3rem .5rem; }
.byid button { font: inherit; border: 1px solid #ccc; border-radius: .3rem; background: #fafafa; padding: .1rem .4rem; cursor: pointer; }
.byid button[aria-pressed=true] { border-color: #35608c; background: #e3ecf6; }
td .bundle, .bundle { color: #555; font-size: .85em; overflow-wrap: anywhere; }
.obfuscated { border: 1px solid #7a4f9a; color: #7a4f9a; border-radius: 3px; padding: 0 .3em; font-size: .8em; }
.badge, .sev { display: inline-block; padding: 0 .45rem; border-radius: .7rem; color: #fff; background: #5c5c5c; font-size: .85em; font-weight: 600; white-space: nowrap; }
.critical { background: var(--critical); }
.warning { background: var(--warning); }
.ok { background: var(--ok); }
.info { background: var(--info); }
.unreadable { background: var(--unreadable); }
.incomplete, .not-evaluated { background: #5c5c5c; }
.nobundle { background: var(--nobundle); }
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
pre .gap { color: #777; font-style: italic; }
td .ids code { font-size: .8em; color: #444; white-space: nowrap; }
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
  #fleet td { white-space: normal; overflow: visible; overflow-wrap: anywhere; }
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
      var text = (r.textContent + ' ' + (r.getAttribute('data-ids') || '')).toLowerCase();
      var match = words.every(function (w) { return text.indexOf(w) >= 0; });
      r.classList.toggle('filtered-out', !match);
      if (match) shown++;
    });
    nomatch.hidden = shown > 0;
    each(document.querySelectorAll('.byid button'), function (b) {
      b.setAttribute('aria-pressed', String(filter.value === b.getAttribute('data-id')));
    });
  });
  /* A finding id above the table shows the hosts that have it (a second
     click shows every host again). */
  each(document.querySelectorAll('.byid button'), function (b) {
    b.addEventListener('click', function () {
      var id = b.getAttribute('data-id');
      filter.value = filter.value === id ? '' : id;
      filter.dispatchEvent(new Event('input'));
    });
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

// Escapes text for an HTML text node or a double-quoted attribute value;
// `textOnly`, for the bulk of a <pre>, leaves quotes as they are (they
// mean nothing in a text node, and the facts dump is full of them).
// A tab is a space outside a <pre> (evidence and facts keep their blanks
// as they are, where a tab would jump to the next tab stop). Control
// characters other than tab and newline become their visible Control
// Pictures (U+2400..U+241F, U+2421 for DEL), so escape sequences and stray
// NULs in a log show instead of vanishing or upsetting the parser.
void putEscaped(std::ostream& out, std::string_view text, bool textOnly = false) {
  std::string buffer;
  buffer.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    switch (c) {
      case '&': buffer += "&amp;"; break;
      case '<': buffer += "&lt;"; break;
      case '>': buffer += "&gt;"; break;
      case '"': buffer += textOnly ? "\"" : "&quot;"; break;
      case '\'': buffer += textOnly ? "'" : "&#39;"; break;
      case '\t': buffer += textOnly ? '\t' : ' '; break;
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

// Text from a bundle is cut to this many bytes wherever the page shows it
// (a message or evidence line may be a whole 4 MiB report on one line),
// and a cited report line to kLineBytes.
constexpr std::size_t kTextBytes = 2000;

// `text` cut to `max` bytes on a character boundary, saying how long it was.
std::string cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::string(text.substr(0, at)) + "\xe2\x80\xa6 (" + std::to_string(text.size()) + " bytes)";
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
    putEscaped(out, cut(text, kTextBytes));
  }
}

// Known words get their own colour class; anything else is shown escaped
// with no class, so a strange value in a document cannot pick a class.
std::string_view severityClass(const std::string& word) {
  for (std::string_view known : {"critical", "warning", "info", "ok", "unreadable", "incomplete", "not-evaluated"}) {
    if (word == known) return known;
  }
  if (word == "no bundle") return "nobundle";
  return "";
}

// Sort rank of a host state or finding severity: most urgent first. A
// word of another kind (a caller's row for a host with no bundle) ranks
// just after an unreadable bundle: nothing is known of that host either.
int urgency(const std::string& word) {
  if (word == "critical") return 0;
  if (word == "unreadable") return 1;
  if (word == "warning") return 3;
  if (word == "incomplete") return 4;
  if (word == "info") return 5;
  if (word == "ok") return 6;
  if (word == "not-evaluated") return 7;
  return 2;
}

// A table cell's text (a host name may be 60 kB long), and a report line
// on the page: the cited ones longer than their context.
constexpr std::size_t kRowBytes = 300;
constexpr std::size_t kLineBytes = 400;
constexpr std::size_t kContextLineBytes = 200;  // a line shown only as context
// Lines of each report shown from its start, and around each cited line.
constexpr long kHeadLines = 5;
constexpr long kContext = 2;
// Reports listed per host (the reader keeps up to 2,000 members).
constexpr std::size_t kPageReports = 100;

void putCut(std::ostream& out, std::string_view text, std::size_t max = kTextBytes) { putEscaped(out, cut(text, max)); }

void putBadge(std::ostream& out, const char* kind, const std::string& word) {
  out << "<span class=\"" << kind;
  std::string_view cls = severityClass(word);
  if (!cls.empty()) out << ' ' << cls;
  out << "\">";
  putCut(out, word.empty() ? std::string("unknown") : word, kRowBytes);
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

// A report as its host's section shows it: which of its lines are shown,
// and which of those a finding cites (marked, and the target of its link).
struct Report {
  std::string name;
  std::vector<std::string_view> lines;
  bool truncated = false;
  std::set<long> cited;  // every line a finding cites
  std::set<long> shown;
  bool marked(long line) const { return cited.count(line) && shown.count(line); }
};

std::string lineId(std::size_t host, std::size_t report, long line) {
  return "h" + std::to_string(host) + "-r" + std::to_string(report) + "-l" + std::to_string(line);
}

long lineOf(const json& finding) {
  const json& line = field(finding, "line");
  return line.is_number_integer() ? line.get<long>() : 0;
}

// The reports of a host and the lines of each that its section shows,
// within kPageReportBytes: first the lines around every cited line (the
// evidence), then the first lines of each report (what it is).
std::vector<Report> selectLines(const std::vector<PageReport>& in, const json& findings) {
  std::vector<Report> reports;
  for (std::size_t r = 0; r < in.size() && r < kPageReports; ++r) {
    Report report;
    report.name = in[r].name;
    report.lines = reportLines(in[r].text);
    report.truncated = in[r].truncated;
    reports.push_back(std::move(report));
  }
  if (findings.is_array()) {
    for (const auto& finding : findings) {
      std::string name = plain(field(finding, "report"));
      long line = lineOf(finding);
      for (auto& report : reports) {
        if (report.name == name && line >= 1 && static_cast<std::size_t>(line) <= report.lines.size()) {
          report.cited.insert(line);
          break;
        }
      }
    }
  }
  std::size_t budget = kPageReportBytes;
  auto show = [&](Report& report, long from, long to) {
    from = std::max(from, 1L);
    to = std::min(to, static_cast<long>(report.lines.size()));
    for (long l = from; l <= to; ++l) {
      if (report.shown.count(l)) continue;
      std::size_t cost = std::min(report.lines[l - 1].size(), report.cited.count(l) ? kLineBytes : kContextLineBytes) + 1;
      if (cost > budget) return false;
      budget -= cost;
      report.shown.insert(l);
    }
    return true;
  };
  for (auto& report : reports)
    for (long c : report.cited)
      if (!show(report, c - kContext, c + kContext)) break;
  for (auto& report : reports) show(report, 1, kHeadLines);
  return reports;
}

// `title`: the page's title, already escaped.
void writeHead(std::ostream& out, const std::string& title) {
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << kPageGenerator << "\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data:; style-src '"
      << cspHashSource(kStyle) << "'; script-src '" << cspHashSource(kScript)
      << "'; base-uri 'none'; form-action 'none'\">\n"
         "<title>"
      << title << "</title>\n<style>"
      << kStyle << "</style>\n</head>\n";
}


void writeUnreadable(std::ostream& out, const json& unreadable) {
  if (unreadable.empty()) return;
  out << "<section class=\"unreadable-list\" id=\"unreadable\">\n<h2>Unreadable bundles</h2>\n<ul>\n";
  for (std::size_t i = 0; i < unreadable.size(); ++i) {
    out << "<li id=\"u" << i << "\"><code>";
    putCut(out, plain(field(unreadable[i], "bundle")));
    out << "</code>: ";
    putCut(out, plain(field(unreadable[i], "error")));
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
  // What the collector recorded of the originals: the copies of an
  // obfuscated bundle carry pseudonyms, these are as the files stand.
  std::string originals;
  if (const json& list = field(licences, "originals"); list.is_array())
    for (const json& o : list) {
      std::string text = plain(field(o, "name")) + ": " + plain(field(o, "size")) + " bytes, SHA-256 " +
                         plain(field(o, "sha256"));
      if (const json& terms = field(o, "terms"); terms.is_array())
        for (const json& t : terms) {
          if (std::string expiry = plain(field(t, "expiry")); !expiry.empty()) text += ", expires " + expiry;
          if (std::string seats = plain(field(t, "seats")); !seats.empty()) text += ", " + seats + " seats";
        }
      originals += (originals.empty() ? "" : "; ") + text;
    }
  if (!originals.empty()) row("Licence originals", json(originals));
  out << "</dl>\n";
}


void writeFindings(std::ostream& out, std::size_t hostIndex, const json& findings,
                   const std::vector<Report>& reports) {
  if (!findings.is_array() || findings.empty()) {
    out << "<h3>Findings</h3>\n<p class=\"none\">No findings.</p>\n";
    return;
  }
  out << "<h3>Findings (" << findings.size() << ")</h3>\n<ol class=\"findings\">\n";
  std::size_t written = 0;
  for (const auto& finding : findings) {
    if (written++ == kPageFindings) break;
    std::string severity = plain(field(finding, "severity"));
    std::string reportName = plain(field(finding, "report"));
    long line = lineOf(finding);
    out << "<li><p>";
    putBadge(out, "sev", severity);
    out << " <code>";
    putCut(out, plain(field(finding, "id")), kRowBytes);
    out << "</code> ";
    putCut(out, plain(field(finding, "message")));
    out << "</p>\n<p class=\"evidence\">";
    // The cited line when the section shows it, else the report's block
    // (a finding about the report as a whole, or a line left out), else
    // just the report's name.
    std::size_t lineAt = reports.size(), reportAt = reports.size();
    for (std::size_t r = 0; r < reports.size() && lineAt == reports.size(); ++r) {
      if (reports[r].name != reportName) continue;
      if (reportAt == reports.size()) reportAt = r;
      if (reports[r].marked(line)) lineAt = r;
    }
    if (lineAt < reports.size()) {
      out << "<a href=\"#" << lineId(hostIndex, lineAt, line) << "\">";
      putCut(out, reportName, kRowBytes);
      out << ':' << line << "</a>";
    } else if (reportAt < reports.size()) {
      out << "<a href=\"#h" << hostIndex << "-r" << reportAt << "\">";
      putCut(out, reportName, kRowBytes);
      out << "</a>";
      if (line >= 1) out << ':' << line;
    } else if (!reportName.empty()) {
      putCut(out, reportName, kRowBytes);
      if (line >= 1) {
        out << ':' << line;
      } else {
        out << " <span class=\"none\">(not in the bundle)</span>";
      }
    }
    std::string evidence = plain(field(finding, "evidence"));
    if (!evidence.empty()) {
      out << " <code>";
      putCut(out, evidence);
      out << "</code>";
    }
    out << "</p>\n";
    std::string compared = plain(field(finding, "compared"));
    if (!compared.empty()) {
      out << "<p class=\"evidence\">compared with ";
      putCut(out, compared);
      out << "</p>\n";
    }
    std::string advice = plain(field(finding, "advice"));
    if (!advice.empty()) {
      out << "<p class=\"advice\">";
      putCut(out, advice);
      out << "</p>\n";
    }
    out << "</li>\n";
  }
  out << "</ol>\n";
  if (findings.size() > kPageFindings)
    out << "<p class=\"none\">" << findings.size() - kPageFindings
        << " more findings not shown: grindle-inspect --json lists them all.</p>\n";
}

// Each report as a closed block: its shown lines with the cited ones
// marked, and a line that counts each run of lines left out.
void writeReports(std::ostream& out, std::size_t hostIndex, const std::vector<Report>& reports,
                  std::size_t reportCount) {
  if (reports.empty()) return;
  out << "<h3>Reports</h3>\n<p class=\"bundle\">The first lines of each report and the lines around each "
         "finding; the bundle holds them whole.</p>\n";
  auto gap = [&](long lines) {
    out << "<span class=\"gap\">\xe2\x8b\xaf " << lines << (lines == 1 ? " line" : " lines")
        << " not shown \xe2\x8b\xaf</span>\n";
  };
  for (std::size_t r = 0; r < reports.size(); ++r) {
    const Report& report = reports[r];
    const long count = static_cast<long>(report.lines.size());
    out << "<details id=\"h" << hostIndex << "-r" << r << "\"><summary>";
    putCut(out, report.name, kRowBytes);
    out << " <span class=\"bundle\">(" << count << (count == 1 ? " line" : " lines");
    if (static_cast<long>(report.shown.size()) < count) out << ", " << report.shown.size() << " shown";
    out << (report.truncated ? ", only its start was read" : "") << ")</span></summary>\n";
    if (count == 0) {
      out << "<p class=\"none\">Empty.</p></details>\n";
      continue;
    }
    if (report.shown.empty()) {
      out << "<p class=\"none\">Not shown: this host's share of the page is spent.</p></details>\n";
      continue;
    }
    // A <pre> swallows one newline right after its start tag: this one, so
    // that a report starting with an empty line keeps it.
    out << "<pre>\n";
    long last = 0;
    for (long number : report.shown) {
      if (number > last + 1) gap(number - last - 1);
      last = number;
      bool cited = report.cited.count(number);
      std::string text = utf8Safe(cut(report.lines[number - 1], cited ? kLineBytes : kContextLineBytes));
      if (cited) {
        out << "<mark id=\"" << lineId(hostIndex, r, number) << "\">";
        putEscaped(out, text, true);
        out << "</mark>\n";
      } else {
        putEscaped(out, text, true);
        out << '\n';
      }
    }
    if (count > last) gap(count - last);
    out << "</pre></details>\n";
  }
  if (reportCount > reports.size())
    out << "<p class=\"none\">" << reportCount - reports.size() << " more reports not listed.</p>\n";
}

// The facts as JSON, cut at a line boundary past kPageFactsBytes.
void writeFactsDump(std::ostream& out, const json& facts) {
  std::string dump = facts.dump(2, ' ', false, json::error_handler_t::replace);
  std::size_t total = dump.size();
  if (total > kPageFactsBytes) {
    std::size_t at = dump.rfind('\n', kPageFactsBytes);
    dump.resize(at == std::string::npos ? kPageFactsBytes : at);
  }
  out << "<details><summary>What was read from the bundle (JSON";
  if (total > dump.size()) out << ", the first " << dump.size() << " of " << total << " bytes";
  out << ")</summary>\n<pre>\n";
  putEscaped(out, dump, true);
  if (total > dump.size()) out << "\n\xe2\x8b\xaf grindle-inspect --json gives the rest";
  out << "\n</pre></details>\n";
}

std::string hostState(const json& host) { return plain(field(host, "state")); }

}  // namespace

std::string hostSection(std::size_t index, const json& host, const std::vector<PageReport>& reports) {
  std::ostringstream out;
  std::string state = hostState(host);
  std::string_view cls = severityClass(state);
  out << "<section class=\"host" << (cls.empty() ? "" : " state-") << cls << "\" id=\"h" << index << "\">\n<h2>";
  putBadge(out, "badge", state);
  out << ' ';
  putFact(out, field(host, "host"), "no host line");
  out << "</h2>\n<p class=\"bundle\">Bundle <code>";
  putCut(out, plain(field(host, "bundle")));
  out << "</code></p>\n";
  // The findings first, worst first as the checks give them: on a sick
  // host they are what the reader came for, and the first two with their
  // evidence and advice fit the first screen. The facts follow.
  const json& facts = field(host, "facts");
  const json& findings = field(host, "findings");
  std::vector<Report> shown = selectLines(reports, findings);
  writeFindings(out, index, findings, shown);
  out << "<h3>Facts</h3>\n";
  writeFacts(out, facts);
  if (!facts.is_null()) writeFactsDump(out, facts);
  writeReports(out, index, shown, reports.size());
  out << "</section>\n";
  return out.str();
}

FleetRow hostRow(const json& host, std::size_t index) {
  FleetRow row;
  row.host = cut(plain(field(host, "host")), kRowBytes);
  row.bundle = cut(plain(field(host, "bundle")), kRowBytes);
  row.state = cut(hostState(host), kRowBytes);
  const json& daemon = field(field(host, "facts"), "daemon");
  row.version = cut(plain(field(daemon, "version")), kRowBytes);
  row.licence = cut(plain(field(daemon, "licenseStatus")), kRowBytes);
  const json& findings = field(host, "findings");
  if (findings.is_array() && !findings.empty()) {
    row.findingCount = findings.size();
    row.worstId = cut(plain(field(findings[0], "id")), kRowBytes);
    row.worstSeverity = cut(plain(field(findings[0], "severity")), kRowBytes);
    row.worstMessage = cut(plain(field(findings[0], "message")), kRowBytes);
    std::set<std::string> seen = {row.worstId};
    std::set<std::string> counted;
    for (const auto& finding : findings) {
      std::string id = cut(plain(field(finding, "id")), kRowBytes);
      std::string severity = cut(plain(field(finding, "severity")), kRowBytes);
      // Most severe first: a host's first finding of an id is its worst.
      if (severity != "not-evaluated" && counted.insert(id).second) row.findingIds.emplace_back(id, severity);
      if (seen.insert(id).second) row.otherIds.push_back(id);
      if (seen.size() > 64) break;  // the checks have fewer ids than this
    }
  }
  row.anchor = "h" + std::to_string(index);
  row.obfuscated = host.is_object() && host.value("obfuscated", false);
  return row;
}

FleetRow noBundleRow(const json& host) {
  FleetRow row;
  row.host = plain(field(host, "host"));
  row.state = "no bundle";
  row.note = plain(field(host, "reason"));
  return row;
}

FleetRow unreadableRow(const std::string& bundle, const std::string& error, std::size_t index) {
  FleetRow row;
  row.host = cut(bundle, kRowBytes);  // no host is known: the bundle names the row
  row.state = "unreadable";
  row.note = cut(error, kRowBytes);
  row.anchor = "u" + std::to_string(index);
  return row;
}

namespace {

void writeSummary(std::ostream& out, const std::vector<FleetRow>& rows) {
  std::map<std::string, std::size_t> states;
  bool allBundles = true;
  for (const auto& row : rows) {
    ++states[row.state];
    allBundles = allBundles && (!row.bundle.empty() || row.state == "unreadable");
  }
  std::size_t total = rows.size();
  out << "<p class=\"summary\">" << total
      << (allBundles ? (total == 1 ? " bundle: " : " bundles: ") : (total == 1 ? " host: " : " hosts: "));
  const char* known[] = {"critical", "warning", "incomplete", "ok", "unreadable"};
  for (const char* state : known) {
    out << (state == known[0] ? "" : ", ") << states[state] << ' ' << state;
    states.erase(state);
  }
  for (const auto& [state, n] : states) {
    out << ", " << n << ' ';
    putEscaped(out, state.empty() ? "unknown" : state);
  }
  out << "</p>\n";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The fleet's findings by id, with the number of hosts that have each:
// critical first, then by how many hosts. Each is a button that filters
// the table to those hosts.
void writeFindingsById(std::ostream& out, const std::vector<FleetRow>& rows) {
  struct Count {
    int urgency = 99;
    std::string severity;
    std::size_t hosts = 0;
  };
  std::map<std::string, Count> byId;
  for (const FleetRow& row : rows)
    for (const auto& [id, severity] : row.findingIds) {
      Count& c = byId[id];
      ++c.hosts;
      if (urgency(severity) < c.urgency) {
        c.urgency = urgency(severity);
        c.severity = severity;
      }
    }
  if (byId.empty()) return;
  std::vector<std::pair<std::string, Count>> list(byId.begin(), byId.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.second.urgency != b.second.urgency) return a.second.urgency < b.second.urgency;
    return a.second.hosts > b.second.hosts;
  });
  out << "<div class=\"byid\"><strong>Findings by id</strong><ul>\n";
  for (const auto& [id, c] : list) {
    out << "<li><button type=\"button\" aria-pressed=\"false\" data-id=\"";
    putEscaped(out, id);
    out << "\">";
    putBadge(out, "sev", c.severity);
    out << " <code>";
    putEscaped(out, id);
    out << "</code> " << c.hosts << (c.hosts == 1 ? " host" : " hosts") << "</button></li>\n";
  }
  out << "</ul></div>\n";
}

void writeFleetTable(std::ostream& out, const std::vector<FleetRow>& rows) {
  writeFindingsById(out, rows);
  out << "<div class=\"controls\"><label for=\"filter\">Filter </label>"
         "<input type=\"search\" id=\"filter\" placeholder=\"host, state, version, finding id\" "
         "autocomplete=\"off\"></div>\n"
         "<div class=\"scroll\"><table id=\"fleet\">\n<thead><tr>";
  for (const char* column : {"Host", "State", "Daemon version", "Licence status", "Findings"}) {
    out << "<th scope=\"col\" aria-sort=\"none\"><button type=\"button\">" << column << "</button></th>";
  }
  out << "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FleetRow& row = rows[i];
    // A host of the fleet run without a bundle: marked, so it stands out
    // (and a script can find it).
    const bool noBundle = row.bundle.empty() && row.anchor.empty() && row.state != "unreadable";
    out << "<tr data-i=\"" << i << "\"" << (noBundle ? " class=\"no-bundle\"" : "");
    // Every finding id of the host, for the filter and the ids above the
    // table (the cell shows the worst only).
    if (row.findingCount > 0) {
      out << " data-ids=\"";
      putEscaped(out, row.worstId);
      for (const std::string& id : row.otherIds) {
        out << ' ';
        putEscaped(out, id);
      }
      out << '"';
    }
    // A cell too narrow for its text ends in an ellipsis: its title, shown
    // on hover, holds the whole of it.
    out << "><td title=\"";
    putEscaped(out, row.host.empty() ? row.bundle : row.host);
    out << "\">";
    if (!row.anchor.empty()) out << "<a href=\"#" << row.anchor << "\">";
    if (row.host.empty()) {
      // The bundle is all that names such a host.
      out << "<span class=\"none\">no host line</span> <span class=\"bundle\">";
      putEscaped(out, row.bundle);
      out << "</span>";
    } else {
      putEscaped(out, row.host);
    }
    if (!row.anchor.empty()) out << "</a>";
    if (row.obfuscated)
      out << " <span class=\"obfuscated\" title=\"names and addresses in this bundle are pseudonyms\">"
             "obfuscated</span>";
    out << "</td><td data-key=\"" << urgency(row.state) << "\">";
    putBadge(out, "badge", row.state);
    // Nothing is known of a host without a readable bundle: a dash, not
    // "unknown" twice.
    // (It sorts as "unknown" did: after every version.)
    const bool nothingKnown = row.anchor.empty() || row.state == "unreadable";
    const char* unknown = nothingKnown ? "\u2014" : "unknown";
    const char* unknownKey = nothingKnown ? " data-key=\"unknown\"" : "";
    out << "</td><td" << (row.version.empty() ? unknownKey : "") << ">";
    putFact(out, row.version, unknown);
    out << "</td><td" << (row.licence.empty() ? unknownKey : "") << ">";
    putFact(out, row.licence, unknown);
    out << "</td>";
    if (row.findingCount > 0) {
      out << "<td data-key=\"" << urgency(row.worstSeverity) << ' ';
      putEscaped(out, row.worstId);
      out << "\" title=\"";
      putEscaped(out, row.worstSeverity + ' ' + row.worstId);
      if (row.findingCount > 1) out << " +" << row.findingCount - 1 << " more";
      if (!row.worstMessage.empty()) {
        out << ' ';
        putEscaped(out, row.worstMessage);
      }
      out << "\">";
      putBadge(out, "sev", row.worstSeverity);
      out << " <code>";
      putEscaped(out, row.worstId);
      out << "</code>";
      if (row.findingCount > 1) out << " <span class=\"bundle\">+" << row.findingCount - 1 << " more</span>";
      if (!row.worstMessage.empty()) {
        out << " <span class=\"bundle\">";
        putEscaped(out, row.worstMessage);
        out << "</span>";
      }
      out << "</td>";
    } else if (!row.note.empty()) {
      out << "<td data-key=\"8\" title=\"";
      putEscaped(out, row.note);
      out << "\">";
      putEscaped(out, row.note);
      out << "</td>";
    } else {
      out << "<td data-key=\"9\"><span class=\"none\">none</span></td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody>\n</table></div>\n<p id=\"nomatch\" class=\"none\" hidden>No host matches the "
         "filter.</p>\n";
}

}  // namespace

void writeFleetPage(std::ostream& out, std::vector<FleetRow> rows, const json& unreadable, std::istream& sections) {
  static const json kEmpty = json::array();
  const json& bad = unreadable.is_array() ? unreadable : kEmpty;
  // Most urgent first; within a state by host name (a row with no host
  // line by its bundle), so the hosts that need a person come first.
  auto name = [](const FleetRow& row) { return lower(row.host.empty() ? row.bundle : row.host); };
  std::stable_sort(rows.begin(), rows.end(), [&](const FleetRow& a, const FleetRow& b) {
    int ua = urgency(a.state), ub = urgency(b.state);
    if (ua != ub) return ua < ub;
    std::string na = name(a), nb = name(b);
    return na != nb ? na < nb : a.bundle < b.bundle;
  });
  // A page of one readable bundle is that host's report, and says so in
  // its title (a browser tab, a bookmark) and its heading.
  std::ostringstream hostName;
  if (rows.size() == 1 && !rows[0].anchor.empty() && rows[0].state != "unreadable" && !rows[0].host.empty()) {
    putEscaped(hostName, rows[0].host);
    writeHead(out, hostName.str() + " \xe2\x80\x94 Grindleprobe report");
    out << "<body>\n<header>\n<h1>Grindleprobe report of " << hostName.str() << "</h1>\n";
  } else {
    writeHead(out, "Grindleprobe fleet report");
    out << "<body>\n<header>\n<h1>Grindleprobe fleet report</h1>\n";
  }
  writeSummary(out, rows);
  out << "</header>\n<main>\n";
  writeFleetTable(out, rows);
  writeUnreadable(out, bad);
  // Copied by hand: `out << rdbuf()` marks `out` failed when there is nothing to copy.
  std::string buffer(64 * 1024, '\0');
  while (sections.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || sections.gcount() > 0)
    out.write(buffer.data(), sections.gcount());
  out << "</main>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
}

void writeFleetHtml(std::ostream& out, const nlohmann::json& doc) {
  static const json kEmpty = json::array();
  const json& hostsField = field(doc, "hosts");
  const json& unreadableField = field(doc, "unreadable");
  const json& hosts = hostsField.is_array() ? hostsField : kEmpty;
  const json& unreadable = unreadableField.is_array() ? unreadableField : kEmpty;
  std::vector<FleetRow> rows;
  std::stringstream sections;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const json& host = hosts[i];
    rows.push_back(hostRow(host, i));
    std::vector<PageReport> reports;
    const json& list = field(host, "reports");
    if (list.is_array()) {
      for (const auto& item : list) {
        PageReport report;
        report.name = plain(field(item, "name"));
        const json& text = field(item, "text");
        if (text.is_string()) report.text = text.get_ref<const std::string&>();
        report.truncated = field(item, "truncated").is_boolean() && field(item, "truncated").get<bool>();
        reports.push_back(std::move(report));
      }
    }
    sections << hostSection(i, host, reports);
  }
  for (std::size_t i = 0; i < unreadable.size(); ++i)
    rows.push_back(unreadableRow(plain(field(unreadable[i], "bundle")), plain(field(unreadable[i], "error")), i));
  const json& noBundle = field(doc, "noBundle");
  if (noBundle.is_array())
    for (const auto& host : noBundle) rows.push_back(noBundleRow(host));
  writeFleetPage(out, std::move(rows), unreadable, sections);
}

}  // namespace grindle::inspect
