// The outputs of grindle-inspect diff (terminal, --json, --html) and its
// command line.
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "diff.h"
#include "html.h"
#include "inspect.h"
#include "parse.h"
#include "sha256.h"
#include "text.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

// Printed to out for -h or --help, and to err after every usage error, which then exits 2.
const char* const kUsage =
    "usage: grindle-inspect diff [--json | --html FILE] [--force] OLD.tgz NEW.tgz\n"
    "  The facts that changed on a host between two of its bundles.\n"
    "  --json       the differences as one JSON document\n"
    "  --html FILE  a self-contained page of the differences\n"
    "  --force      compare bundles of two different hosts\n"
    "  Exit status: 0 no differences, 1 differences, 2 trouble, 3 a bundle not read whole.\n";

// A side without the fact becomes JSON null, not an empty object, so readers test for null to see
// absence.
json evidenceJson(const std::optional<DiffEvidence>& e) {
  if (!e) return nullptr;
  return {{"report", e->report}, {"line", e->line}, {"text", e->text}};
}

// "old" and "new" are null only when that side's evidence is absent, so an empty string still
// means the value was present and empty.
json reportJson(const DiffReport& r) {
  json list = json::array();
  for (const Difference& d : r.differences)
    list.push_back({{"group", d.group},
                    {"fact", d.fact},
                    {"change", d.change},
                    {"old", d.before ? json(d.oldValue) : json(nullptr)},
                    {"new", d.after ? json(d.newValue) : json(nullptr)},
                    {"oldEvidence", evidenceJson(d.before)},
                    {"newEvidence", evidenceJson(d.after)}});
  // The whole document is passed through utf8SafeJson before dump(), which by default throws on
  // invalid UTF-8; bundle text comes from the host, not from this program.
  return utf8SafeJson({{"old", {{"bundle", r.oldBundle}, {"host", r.oldHost}}},
                       {"new", {{"bundle", r.newBundle}, {"host", r.newHost}}},
                       {"count", r.differences.size()},
                       {"incomplete", r.incomplete},
                       {"differences", std::move(list)}});
}

// Gives "network.txt:12" for a line, or just "network.txt" when line is 0 and the fact is about
// the whole report.
std::string where(const DiffEvidence& e) {
  return e.line > 0 ? e.report + ":" + std::to_string(e.line) : e.report;
}

// With colour off every escape is an empty string, so the text is the same, only without ANSI
// codes.
void printTerminal(std::ostream& out, const DiffReport& r, bool colour) {
  const char* red = colour ? "\033[31m" : "";
  const char* green = colour ? "\033[32m" : "";
  const char* bold = colour ? "\033[1m" : "";
  const char* reset = colour ? "\033[0m" : "";
  // One name when both sides agree, including both empty; "a / b" appears only when --force let
  // two hosts through.
  std::string host = r.oldHost == r.newHost ? r.oldHost : r.oldHost + " / " + r.newHost;
  out << bold << printable(host.empty() ? "(unknown host)" : host) << reset << ": " << printable(r.oldBundle) << " -> "
      << printable(r.newBundle) << ": ";
  // Reasons are listed before any differences; with nothing found, the reasons alone are the whole
  // output.
  if (!r.incomplete.empty()) {
    out << "comparison incomplete, " << r.differences.size() << " differences in the part read\n";
    for (const std::string& why : r.incomplete) out << "  not read whole: " << printable(why) << "\n";
    if (r.differences.empty()) return;
  } else if (r.differences.empty()) {
    out << "no differences\n";
    return;
  } else {
    // Singular for exactly one, so "1 difference" but "2 differences".
    out << r.differences.size() << (r.differences.size() == 1 ? " difference\n" : " differences\n");
  }
  // A heading is printed each time the group changes, so each group appears once only because
  // diffBundles keeps differences in group order.
  std::string group;
  for (const Difference& d : r.differences) {
    if (d.group != group) {
      group = d.group;
      out << bold << group << reset << "\n";
    }
    out << "  " << d.change << "  " << printable(d.fact);
    // A changed fact shows "old -> new"; an added or removed one shows its value in parentheses
    // unless it is empty or the bare marker "present".
    if (d.change == "changed") out << ": " << printable(d.oldValue) << " -> " << printable(d.newValue);
    else if (d.change == "added" && !d.newValue.empty() && d.newValue != "present") out << "  (" << printable(d.newValue) << ")";
    else if (d.change == "removed" && !d.oldValue.empty() && d.oldValue != "present") out << "  (" << printable(d.oldValue) << ")";
    out << "\n";
    // Each evidence line resets colour at its end, so red or green never runs into the next line.
    if (d.before) out << "      " << red << "- " << printable(where(*d.before)) << "  " << printable(d.before->text) << reset << "\n";
    if (d.after) out << "      " << green << "+ " << printable(where(*d.after)) << "  " << printable(d.after->text) << reset << "\n";
  }
}

// Text for an HTML text node or a double-quoted attribute; a tab as a
// space and other controls as Control Pictures, as on the fleet page.
std::string escapeHtml(std::string_view raw) {
  // The byte loop runs on utf8Safe's result; bytes 0x80 and up pass unchanged, so multibyte
  // characters stay whole.
  std::string s = utf8Safe(raw), out;
  out.reserve(s.size() + 16);
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += ' '; break;
      default:
        // Byte c maps to U+2400+c, encoded E2 90 (80+c): newline 0x0A becomes E2 90 8A (U+240A);
        // DEL 0x7F becomes E2 90 A1 (U+2421).
        if (c < 0x20 || c == 0x7f) {
          out += "\xe2\x90";
          out += static_cast<char>(c == 0x7f ? 0xa1 : 0x80 + c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// These exact bytes are both hashed into the Content-Security-Policy and written into the style
// element, so editing them keeps the two in step.
constexpr std::string_view kStyle = R"CSS(
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; padding: 1rem; max-width: 80rem; color: #1b1b1b; }
h1 { font-size: 1.4rem; } h2 { font-size: 1.15rem; margin-top: 1.5rem; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th:nth-child(1) { width: 6.5rem; } th:nth-child(2) { width: 24%; }
th, td { text-align: left; vertical-align: top; padding: .3rem .5rem; border-bottom: 1px solid #ddd; overflow-wrap: break-word; }
th { background: #f2f2f2; }
code { font-family: ui-monospace, monospace; font-size: .9em; white-space: pre-wrap; overflow-wrap: anywhere; }
.old { background: #fdecea; } .new { background: #e8f5e9; }
.change { font-weight: 600; white-space: nowrap; }
.none { color: #777; font-style: italic; }
)CSS";

void writeHtml(std::ostream& out, const DiffReport& r) {
  std::string host = r.oldHost == r.newHost ? r.oldHost : r.oldHost + " / " + r.newHost;
  // default-src 'none' admits nothing but the inline style whose hash is given, so the page loads
  // no scripts, images or other resources.
  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << kPageGenerator << "\n<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '"
      << cspHashSource(kStyle) << "'; base-uri 'none'; form-action 'none'\">\n<title>Changes of "
      << escapeHtml(host) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<h1>Changes of "
      << escapeHtml(host) << "</h1>\n<p>From <code>" << escapeHtml(r.oldBundle) << "</code> to <code>"
      << escapeHtml(r.newBundle) << "</code>: " << r.differences.size()
      << (r.differences.size() == 1 ? " difference" : " differences")
      << (r.incomplete.empty() ? "" : " in the part read") << "</p>\n";
  for (const std::string& why : r.incomplete)
    out << "<p><strong>Comparison incomplete:</strong> not read whole: <code>" << escapeHtml(why) << "</code></p>\n";
  // A side without the fact is shown as "absent"; otherwise the cell holds the value and, below
  // it, the report line that shows it.
  auto cell = [&](const std::optional<DiffEvidence>& e, const std::string& value, const char* cls) {
    if (!e) {
      out << "<td class=\"none\">absent</td>";
      return;
    }
    out << "<td class=\"" << cls << "\">" << escapeHtml(value) << "<br><code>" << escapeHtml(where(*e)) << "  "
        << escapeHtml(e->text) << "</code></td>";
  };
  std::string group;
  for (const Difference& d : r.differences) {
    if (d.group != group) {
      // The table of the previous group is closed first; before the first group none is open.
      if (!group.empty()) out << "</tbody></table>\n";
      group = d.group;
      out << "<h2>" << escapeHtml(group) << "</h2>\n<table><thead><tr><th>Change</th><th>Fact</th><th>Before</th>"
             "<th>After</th></tr></thead><tbody>\n";
    }
    out << "<tr><td class=\"change\">" << escapeHtml(d.change) << "</td><td>" << escapeHtml(d.fact) << "</td>";
    cell(d.before, d.oldValue, "old");
    cell(d.after, d.newValue, "new");
    out << "</tr>\n";
  }
  // Closes the last table; with no differences no table was opened.
  if (!group.empty()) out << "</tbody></table>\n";
  out << "</body>\n</html>\n";
}

}  // namespace

int runDiff(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool outIsTerminal) {
  // After "--" every argument is a bundle, even one that starts with '-'.
  bool asJson = false, force = false, endOfOptions = false;
  std::string html;
  std::vector<std::string> bundles;
  auto usage = [&](const std::string& why) {
    err << "grindle-inspect diff: " << why << "\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help ends the run at once with status 0, whatever else was given.
    if (!endOfOptions && (a == "-h" || a == "--help")) {
      out << kUsage;
      return 0;
    } else if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && a == "--json") {
      asJson = true;
    } else if (!endOfOptions && a == "--force") {
      force = true;
    } else if (!endOfOptions && a == "--html") {
      // The word after --html is taken as the file name as it is, even if it starts with '-'.
      if (i + 1 >= args.size()) return usage("--html needs a file name");
      html = args[++i];
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else {
      bundles.push_back(a);
    }
  }
  if (asJson && !html.empty()) return usage("--json and --html cannot be used together");
  if (bundles.size() != 2) return usage("two bundles are needed, the older first");
  // A reason returned by refuseOverwrite ends the run as a usage error before any bundle is read.
  if (!html.empty())
    if (auto refused = refuseOverwrite(html)) return usage(*refused);

  // Both bundles are read at once; each is mostly gzip work.
  Bundle oldBundle, newBundle;
  const ReadLimits limits = diffReadLimits();
  // The thread writes only newBundle and the main thread only oldBundle; join() comes before
  // either is used.
  std::thread second([&] { newBundle = readBundle(bundles[1], limits); });
  oldBundle = readBundle(bundles[0], limits);
  second.join();
  // The side that could not be read is named: "the old bundle" is the
  // first given, "the new bundle" the second.
  const char* const side[] = {"the old bundle", "the new bundle"};
  // Both sides are checked before returning, so two unreadable bundles give two lines.
  bool unreadable = false;
  for (int i = 0; i < 2; ++i) {
    const Bundle& b = i == 0 ? oldBundle : newBundle;
    if (b.readable()) continue;
    err << "grindle-inspect diff: " << side[i] << " " << printable(b.path) << ": unreadable: " << printable(b.error)
        << "\n";
    unreadable = true;
  }
  if (unreadable) return 2;

  DiffReport r;
  try {
    r = diffBundles(oldBundle, newBundle);
  } catch (const std::exception& e) {
    // Nothing a bundle holds should get here; if it does, the bundle at
    // fault is named and the run ends with one line, not an abort.
    int at = 1;
    // To name the bundle at fault, the old bundle's facts are parsed again: if that throws the old
    // one is blamed, otherwise the new one.
    try {
      parseBundleFacts(oldBundle);
      at = 1;
    } catch (const std::exception&) {
      at = 0;
    }
    err << "grindle-inspect diff: " << side[at] << " " << printable((at == 0 ? oldBundle : newBundle).path)
        << " cannot be compared: " << printable(e.what()) << "\n";
    return 2;
  }
  // Each reason reads "path: why", added after the comparison so it holds for whatever was found.
  for (const Bundle* b : {&oldBundle, &newBundle})
    if (!b->cutShort.empty()) r.incomplete.push_back(b->path + ": " + b->cutShort);
  // Two empty host names count as the same host; only one empty, or two different names, is
  // refused without --force.
  if (r.oldHost != r.newHost && !force) {
    err << "grindle-inspect diff: refusing to compare bundles of two hosts (" << printable(r.oldHost.empty() ? "unknown" : r.oldHost)
        << " and " << printable(r.newHost.empty() ? "unknown" : r.newHost) << "); --force compares them anyway\n";
    return 2;
  }
  if (asJson) {
    out << reportJson(r).dump(2) << "\n";
  } else if (!html.empty()) {
    std::ofstream page(html, std::ios::binary | std::ios::trunc);
    // Closing before the check catches a file that could not be opened and a write that failed
    // only at flush.
    if (page) writeHtml(page, r);
    page.close();
    if (!page) {
      err << "grindle-inspect diff: cannot write " << printable(html) << "\n";
      return 2;
    }
    // A summary still goes to out without colour, followed by the page's path.
    printTerminal(out, r, false);
    out << "page: " << printable(html) << "\n";
  } else {
    // NO_COLOR set to any value, even empty, turns colour off.
    printTerminal(out, r, outIsTerminal && !std::getenv("NO_COLOR"));
  }
  // An incomplete comparison exits 3 even when it found differences.
  if (!r.incomplete.empty()) return 3;
  return r.differences.empty() ? 0 : 1;
}

}  // namespace grindle::inspect
