#include "html.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sha256.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;
using namespace std::string_literals;

std::string page(const json& doc) {
  std::ostringstream out;
  writeFleetHtml(out, doc);
  return out.str();
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

json healthyHost(const std::string& name) {
  return {{"bundle", "bundles/" + name + ".tgz"},
          {"host", name},
          {"state", "ok"},
          {"facts",
           {{"kernel", "6.1.0-18-amd64"},
            {"distribution", "Rocky Linux release 9.3"},
            {"unit", {{"before", "active"}, {"after", "active"}}},
            {"daemon",
             {{"version", "7.2.1"},
              {"time", "2026-12-07 09:00:00"},
              {"licenseStatus", "valid"},
              {"licenseSource", "server.lic"},
              {"computerId", "AB-12"},
              {"pid", "4242"},
              {"licenseUsage", "3 of 10"}}},
            {"licences", {{"copied", {"server.lic"}}, {"failed", json::array()}}}}},
          {"findings", json::array()},
          {"reports", {{{"name", "network.txt"}, {"text", "first\nsecond\nthird\n"}, {"truncated", false}}}}};
}

json finding(const std::string& id, const std::string& report, int line) {
  return {{"id", id},          {"severity", "critical"}, {"report", report}, {"line", line},
          {"message", "msg"},  {"advice", "do this"},    {"evidence", "second"}};
}

// Every field that reaches the page holds markup of its own; none of it may
// come out as markup, and each must come out escaped (so it is shown).
TEST(FleetHtml, EscapesEveryFieldFromTheBundle) {
  auto hostile = [](const std::string& field) {
    return "<i data-f=\"" + field + "\" onmouseover='x()'>&amp;</i>";
  };
  auto shown = [](const std::string& field) {
    return "&lt;i data-f=&quot;" + field + "&quot; onmouseover=&#39;x()&#39;&gt;&amp;amp;&lt;/i&gt;";
  };
  std::vector<std::pair<std::string, std::function<void(json&)>>> fields = {
      {"bundle", [&](json& d) { d["hosts"][0]["bundle"] = hostile("bundle"); }},
      {"host", [&](json& d) { d["hosts"][0]["host"] = hostile("host"); }},
      {"state", [&](json& d) { d["hosts"][0]["state"] = hostile("state"); }},
      {"kernel", [&](json& d) { d["hosts"][0]["facts"]["kernel"] = hostile("kernel"); }},
      {"distribution", [&](json& d) { d["hosts"][0]["facts"]["distribution"] = hostile("distribution"); }},
      {"unit", [&](json& d) { d["hosts"][0]["facts"]["unit"]["after"] = hostile("unit"); }},
      {"version", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["version"] = hostile("version"); }},
      {"time", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["time"] = hostile("time"); }},
      {"status", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["licenseStatus"] = hostile("status"); }},
      {"source", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["licenseSource"] = hostile("source"); }},
      {"id", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["computerId"] = hostile("id"); }},
      {"pid", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["pid"] = hostile("pid"); }},
      {"usage", [&](json& d) { d["hosts"][0]["facts"]["daemon"]["licenseUsage"] = hostile("usage"); }},
      {"copied", [&](json& d) { d["hosts"][0]["facts"]["licences"]["copied"][0] = hostile("copied"); }},
      {"failed", [&](json& d) { d["hosts"][0]["facts"]["licences"]["failed"][0] = hostile("failed"); }},
      {"other", [&](json& d) { d["hosts"][0]["facts"]["routes"] = {hostile("other")}; }},
      {"f.id", [&](json& d) { d["hosts"][0]["findings"][0]["id"] = hostile("f.id"); }},
      {"f.sev", [&](json& d) { d["hosts"][0]["findings"][0]["severity"] = hostile("f.sev"); }},
      {"f.msg", [&](json& d) { d["hosts"][0]["findings"][0]["message"] = hostile("f.msg"); }},
      {"f.adv", [&](json& d) { d["hosts"][0]["findings"][0]["advice"] = hostile("f.adv"); }},
      {"f.ev", [&](json& d) { d["hosts"][0]["findings"][0]["evidence"] = hostile("f.ev"); }},
      {"f.rep", [&](json& d) { d["hosts"][0]["findings"][1]["report"] = hostile("f.rep"); }},
      {"r.name", [&](json& d) { d["hosts"][0]["reports"][1]["name"] = hostile("r.name"); }},
      {"r.text", [&](json& d) { d["hosts"][0]["reports"][0]["text"] = "a\n" + hostile("r.text") + "\n"; }},
      {"u.bundle", [&](json& d) { d["unreadable"][0]["bundle"] = hostile("u.bundle"); }},
      {"u.error", [&](json& d) { d["unreadable"][0]["error"] = hostile("u.error"); }},
  };
  json doc = {{"hosts", {healthyHost("alpha")}},
              {"unreadable", {{{"bundle", "b.tgz"}, {"error", "truncated gzip"}}}}};
  doc["hosts"][0]["state"] = "critical";
  doc["hosts"][0]["findings"] = {finding("daemon-not-running", "network.txt", 2),
                                 finding("collection-incomplete", "gone.txt", 0)};
  doc["hosts"][0]["facts"]["licences"]["failed"] = {"x.lic"};
  doc["hosts"][0]["reports"].push_back({{"name", "other.log"}, {"text", "x\n"}});
  for (auto& [name, set] : fields) set(doc);

  // In a <pre> (report lines, the facts dump) quotes are plain text.
  auto shownInPre = [](const std::string& field) {
    return "&lt;i data-f=\"" + field + "\" onmouseover='x()'&gt;&amp;amp;&lt;/i&gt;";
  };
  std::string html = page(doc);
  EXPECT_EQ(count(html, "<i "), 0u);
  for (auto& [name, set] : fields) {
    if (name == "other") continue;  // shown only in the JSON dump, below
    if (name == "r.text") {
      EXPECT_GE(count(html, shownInPre(name)), 1u) << name << " is not shown escaped";
      continue;
    }
    EXPECT_GE(count(html, shown(name)), 1u) << name << " is not shown escaped";
  }
  EXPECT_NE(html.find("&lt;i data-f=\\\"other\\\" onmouseover='x()'&gt;"), std::string::npos);
  // Outside a <pre> no quote from a bundle is left as it is: none can
  // close an attribute.
  std::string outside = std::regex_replace(html, std::regex("<pre>[^]*?</pre>"), "");
  EXPECT_EQ(count(outside, "data-f=\""), 0u);
  EXPECT_EQ(count(outside, "onmouseover='"), 0u);
}

TEST(FleetHtml, ControlCharactersShowAsVisibleSymbols) {
  json doc = {{"hosts", {healthyHost("alpha")}}};
  doc["hosts"][0]["reports"][0]["text"] = "esc \x1b[31mred\x1b[0m nul \0 del \x7f cr\r\n"s;
  std::string html = page(doc);
  EXPECT_EQ(html.find('\0'), std::string::npos);
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
  EXPECT_EQ(html.find('\r'), std::string::npos);
  EXPECT_NE(html.find("esc \u241b[31mred\u241b[0m nul \u2400 del \u2421 cr\u240d\n"), std::string::npos);
}

// The table puts the hosts that need a person first: by state (critical,
// unreadable, warning, incomplete, ok), then by host name whatever the
// order of the bundles; a host with no host line sorts by its bundle.
TEST(FleetHtml, TableIsSortedByUrgencyThenHostName) {
  json doc = {{"hosts", {healthyHost("delta"), healthyHost("Alpha"), healthyHost("beta"), healthyHost("gamma"),
                         healthyHost("epsilon"), healthyHost("zeta")}},
              {"unreadable", {{{"bundle", "broken.tgz"}, {"error", "not a gzip file"}}}}};
  doc["hosts"][2]["host"] = nullptr;  // no host line: the row still exists
  doc["hosts"][3]["state"] = "warning";
  doc["hosts"][4]["state"] = "critical";
  doc["hosts"][5]["state"] = "incomplete";
  std::string html = page(doc);
  std::size_t body = html.find("<tbody>");
  std::size_t end = html.find("</tbody>");
  ASSERT_NE(body, std::string::npos);
  std::string rows = html.substr(body, end - body);
  EXPECT_EQ(count(rows, "<tr "), 7u);
  std::vector<std::string> order = {"epsilon", "broken.tgz", "gamma", "zeta", "Alpha", "bundles/beta.tgz", "delta"};
  std::size_t at = 0;
  for (const auto& name : order) {
    std::size_t next = rows.find(name, at);
    EXPECT_NE(next, std::string::npos) << name << " is not after the row before it in\n" << rows;
    if (next != std::string::npos) at = next;
  }
  // Each row links to its host's section, which keeps its place in the
  // bundle order.
  EXPECT_NE(rows.find("<a href=\"#h4\">epsilon</a>"), std::string::npos);
  EXPECT_NE(rows.find("<a href=\"#u0\">broken.tgz</a>"), std::string::npos);
  EXPECT_NE(html.find("<section class=\"host state-critical\" id=\"h4\">"), std::string::npos);
  EXPECT_NE(rows.find("no host line"), std::string::npos);
  EXPECT_NE(rows.find("not a gzip file"), std::string::npos);
  EXPECT_NE(html.find("7 bundles: 1 critical, 1 warning, 1 incomplete, 3 ok, 1 unreadable"), std::string::npos);
}

// The filter reads each row's text and ids: every finding id of a host is
// in its row, once, not only the worst one.
TEST(FleetHtml, EveryFindingIdIsInItsHostsRow) {
  json doc = {{"hosts", {healthyHost("alpha")}}};
  doc["hosts"][0]["state"] = "critical";
  doc["hosts"][0]["findings"] = {finding("daemon-not-running", "network.txt", 2),
                                 finding("clock-skew", "network.txt", 1),
                                 finding("connection-test-failed", "network.txt", 3),
                                 finding("connection-test-failed", "network.txt", 1)};
  doc["hosts"][0]["findings"][1]["severity"] = "warning";
  std::string html = page(doc);
  std::string rows = html.substr(html.find("<tbody>"), html.find("</tbody>") - html.find("<tbody>"));
  EXPECT_NE(rows.find("<code>daemon-not-running</code> <span class=\"bundle\">+3 more</span>"), std::string::npos);
  EXPECT_NE(rows.find(" data-ids=\"daemon-not-running clock-skew connection-test-failed\""), std::string::npos)
      << rows;
  // Above the table, each id once with its number of hosts, critical first.
  std::size_t byId = html.find("<div class=\"byid\">");
  ASSERT_NE(byId, std::string::npos);
  EXPECT_LT(html.find("data-id=\"daemon-not-running\"", byId), html.find("data-id=\"clock-skew\"", byId));
  EXPECT_NE(html.find("<code>connection-test-failed</code> 1 host</button>", byId), std::string::npos);
}

// A host row that is known without a bundle (from a list of the fleet's
// hosts): named, unlinked, sorted just after the unreadable bundles.
TEST(FleetHtml, RowsWithoutABundle) {
  std::vector<FleetRow> rows = {hostRow(healthyHost("alpha"), 0), unreadableRow("bad.tgz", "truncated", 0)};
  FleetRow missing;
  missing.host = "lic-west-09";
  missing.state = "no bundle";
  missing.note = "the collector did not run";
  rows.push_back(missing);
  std::istringstream sections(hostSection(0, healthyHost("alpha"), {}));
  std::ostringstream out;
  writeFleetPage(out, rows, json::array({{{"bundle", "bad.tgz"}, {"error", "truncated"}}}), sections);
  std::string html = out.str();
  std::size_t bad = html.find("bad.tgz</a>"), lic = html.find("<td title=\"lic-west-09\">lic-west-09</td>"), alpha = html.find(">alpha</a>");
  ASSERT_NE(lic, std::string::npos) << html;
  EXPECT_TRUE(bad < lic && lic < alpha);
  EXPECT_NE(html.find("<td data-key=\"8\" title=\"the collector did not run\">the collector did not run</td>"), std::string::npos);
  EXPECT_NE(html.find("3 hosts: 0 critical, 0 warning, 0 incomplete, 1 ok, 1 unreadable, 1 no bundle"),
            std::string::npos);
  EXPECT_NE(html.find("<section class=\"host state-ok\" id=\"h0\">"), std::string::npos);
}

// The page must open on a workstation with no network and fetch nothing:
// no address outside the page, every link an anchor within it.
TEST(FleetHtml, ReferencesNothingOutsideThePage) {
  json doc = {{"hosts", {healthyHost("alpha")}}};
  doc["hosts"][0]["findings"] = {finding("daemon-not-running", "network.txt", 2)};
  std::string html = page(doc);
  for (const char* outside : {"http:", "https:", "//", "url(", "@import", "src="}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  std::regex link("(href|action)\\s*=\\s*\"([^\"]*)\"");
  int links = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it, ++links) {
    EXPECT_EQ((*it)[2].str().substr(0, 1), "#") << (*it)[0];
  }
  EXPECT_GE(links, 2);
}

// The policy names the hashes of exactly the inline style and script the
// page holds; a mismatch would leave the page without sorting or colours.
TEST(FleetHtml, PolicyAllowsOnlyThePagesOwnScriptAndStyle) {
  // Lengths on each side of the one- and two-block padding (digests from openssl).
  struct Known {
    std::string text;
    const char* hash;
  } known[] = {
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      {std::string(55, 'a'), "n0OQ+NMMLdkuyfCVtl4rmumwqSWlJY4kHJ8ekQ9zQxg="},
      {std::string(56, 'a'), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o="},
      {std::string(64, 'a'), "/+BU/nrgy23GXDr5th1SCfQ5hR20PQulmXM33xVGaOs="},
      {std::string(119, 'a'), "MeulHDE6XAgiat8Y1KNZz9/Y0ugWsT9K+VL36mWE3Ps="},
  };
  for (const auto& k : known) EXPECT_EQ(cspHashSource(k.text), std::string("sha256-") + k.hash) << k.text.size();
  std::string html = page({{"hosts", {healthyHost("alpha")}}});
  auto between = [&](const std::string& open, const std::string& close) {
    std::size_t from = html.find(open);
    EXPECT_EQ(count(html, open), 1u) << open;
    from += open.size();
    return html.substr(from, html.find(close, from) - from);
  };
  std::string policy = between("Content-Security-Policy\" content=\"", "\"");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("style-src '" + cspHashSource(between("<style>", "</style>")) + "'"),
            std::string::npos);
  EXPECT_NE(policy.find("script-src '" + cspHashSource(between("<script>", "</script>")) + "'"),
            std::string::npos);
}

TEST(FleetHtml, EvidenceLinksToTheMarkedReportLine) {
  json doc = {{"hosts", {healthyHost("alpha")}}};
  doc["hosts"][0]["reports"].push_back({{"name", "systemctl.log"}, {"text", "\nActive: failed\n"}});
  doc["hosts"][0]["findings"] = {finding("daemon-not-running", "systemctl.log", 2),
                                 finding("collection-incomplete", "syslog.txt", 0),
                                 finding("interface-errors", "network.txt", 99),
                                 finding("daemon-not-listening", "network.txt", 0)};
  std::string html = page(doc);
  EXPECT_NE(html.find("<a href=\"#h0-r1-l2\">systemctl.log:2</a>"), std::string::npos);
  // The <pre> keeps the report's leading empty line (the parser eats one).
  EXPECT_NE(html.find("<pre>\n\n<mark id=\"h0-r1-l2\">Active: failed</mark>\n</pre>"), std::string::npos);
  EXPECT_NE(html.find("syslog.txt <span class=\"none\">(not in the bundle)</span>"), std::string::npos);
  // A line past the report's end, or no line at all, links to the report.
  EXPECT_NE(html.find("<a href=\"#h0-r0\">network.txt</a>:99"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#h0-r0\">network.txt</a> "), std::string::npos);
  EXPECT_EQ(html.find("-l99"), std::string::npos);
  EXPECT_EQ(count(html, "<mark "), 1u);
}

// A page of one bundle is its host's report: titled by the host, its
// findings (worst first, as the checks give them) before its facts. A tab
// outside the reports' excerpts is a space, wherever it came from; the
// excerpts keep theirs. A page of two bundles is the fleet's.
TEST(FleetHtml, OneBundleIsItsHostsReportFindingsFirst) {
  json sick = healthyHost("lic\teast");
  sick["state"] = "critical";
  sick["facts"]["kernel"] = "6.1\tamd64";
  json worst = finding("licence-expired", "network.txt", 2), next = finding("unit-failed", "network.txt", 1);
  worst["evidence"] = "status:\tEXPIRED";
  next["severity"] = "warning";
  sick["findings"] = {worst, next};
  sick["reports"][0]["text"] = "first\tcolumn\nsecond\n";
  std::string html = page({{"hosts", {sick}}});
  EXPECT_NE(html.find("<title>lic east \u2014 Grindleprobe report</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h1>Grindleprobe report of lic east</h1>"), std::string::npos);
  std::size_t section = html.find("<section"), first = html.find("<code>licence-expired</code>", section),
              second = html.find("<code>unit-failed</code>", section), facts = html.find("<dl class=\"facts\">");
  ASSERT_NE(facts, std::string::npos);
  EXPECT_TRUE(section < first && first < second && second < facts);
  EXPECT_NE(html.find("<code>status: EXPIRED</code>"), std::string::npos);
  EXPECT_NE(html.find("<dd>6.1 amd64</dd>"), std::string::npos);
  EXPECT_NE(html.find("first\tcolumn"), std::string::npos);  // in the report's excerpt
  std::string outside = std::regex_replace(html, std::regex("<pre>[^]*?</pre>"), "");
  EXPECT_EQ(outside.find('\t'), std::string::npos);

  std::string fleet = page({{"hosts", {sick, healthyHost("alpha")}}});
  EXPECT_NE(fleet.find("<title>Grindleprobe fleet report</title>"), std::string::npos);
  EXPECT_NE(fleet.find("<h1>Grindleprobe fleet report</h1>"), std::string::npos);
}

// The document comes from our own reader, but the page must not fall over
// on a field of the wrong type or a missing one.
TEST(FleetHtml, OddlyShapedDocumentsStillGiveAPage) {
  json cases[] = {
      json::object(),
      json::array(),
      {{"hosts", "not a list"}, {"unreadable", 3}},
      {{"hosts", {{{"facts", "text"}, {"findings", {{{"line", "2"}, {"report", 7}}}}, {"reports", {{{"text", 1}}}}}}}},
      {{"hosts", {nullptr, json::array()}}},
  };
  for (const json& doc : cases) {
    std::string html;
    ASSERT_NO_THROW(html = page(doc)) << doc.dump();
    EXPECT_NE(html.find("</html>"), std::string::npos) << doc.dump();
  }
}

// A host's section is bounded whatever its bundle holds: big reports give
// their first lines and the lines around the cited ones (marked, linked,
// the runs between them counted), a huge line is cut, the findings and the
// facts dump are capped.
TEST(FleetHtml, AHostsSectionIsBoundedByItsFindingsNotItsLogs) {
  std::string journal;
  for (int i = 1; i <= 100000; ++i) journal += "Dec 07 09:00:04 lichost Halvermoorixd[4242]: entry " + std::to_string(i) + "\n";
  std::string oneLine(1 << 20, 'x');
  json host = healthyHost("alpha");
  host["state"] = "critical";
  host["findings"] = json::array();
  host["findings"].push_back(finding("daemon-not-running", "journalctl.log", 50000));
  host["findings"].push_back(finding("clock-skew", "one-line.txt", 1));
  for (int i = 0; i < 300; ++i) host["findings"].push_back(finding("collection-incomplete", "journalctl.log", 1));
  for (int i = 0; i < 5000; ++i) host["facts"]["routes"].push_back("10.0.0." + std::to_string(i % 256));
  std::vector<PageReport> reports = {{"journalctl.log", journal, false}, {"one-line.txt", oneLine, true}};
  std::string section = hostSection(3, host, reports);

  EXPECT_LT(section.size(), 200u << 10);
  EXPECT_NE(section.find("<a href=\"#h3-r0-l50000\">journalctl.log:50000</a>"), std::string::npos);
  EXPECT_NE(section.find("<mark id=\"h3-r0-l50000\">Dec 07 09:00:04 lichost Halvermoorixd[4242]: entry 50000</mark>"),
            std::string::npos);
  // Lines 1-5 and 49998-50002 are shown; the runs between are counted.
  EXPECT_NE(section.find("entry 49998\n"), std::string::npos);
  EXPECT_EQ(section.find("entry 49997\n"), std::string::npos);
  EXPECT_NE(section.find("\u22ef 49992 lines not shown \u22ef"), std::string::npos);
  EXPECT_NE(section.find("\u22ef 49998 lines not shown \u22ef"), std::string::npos);
  EXPECT_NE(section.find("(100000 lines, 10 shown)"), std::string::npos);
  EXPECT_NE(section.find("(1 line, only its start was read)"), std::string::npos);
  EXPECT_NE(section.find("<mark id=\"h3-r1-l1\">" + std::string(400, 'x') + "\u2026 (1048576 bytes)</mark>"),
            std::string::npos);
  EXPECT_NE(section.find("202 more findings not shown"), std::string::npos);
  EXPECT_NE(section.find("grindle-inspect --json gives the rest"), std::string::npos);
}

}  // namespace
}  // namespace grindle::inspect
