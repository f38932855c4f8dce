/*
 * Exercises the daemon-state checks from a report's text to the finding it yields.
 * licenceVerdictOf is called directly on single answer lines. Every other case writes report
 * texts, packs them into an in-memory archive, parses the facts and runs the whole check table.
 * The JSON findings are then cut down to short strings and compared. The control() and network()
 * builders wrap only the varying part in fixed surrounding text, so the report line each case
 * expects stays put. The helpers drop not-evaluated findings, and only the last test looks for
 * them on purpose.
 */
#include "checks_daemon_state.h"

#include <gtest/gtest.h>

#include <map>

#include "parse.h"
#include "test_archive.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

const std::string kTs = "Sat Dec 12 13:23:25 2026\n\n";

// A daemonControl.txt whose licence status and usage answers are given.
std::string control(const std::string& status, const std::string& usage = "Seats in use: 3 of 25") {
  return kTs + "quorControl info\n=====================\n"
               "Attempting to start daemon:\n# systemctl start quordaemon\n# systemctl status quordaemon\n"
               "   Active: active (running)\n---------------------\n\n"
               "Attempting to contact daemon for license status:\n" + status + "\n---------------------\n\n"
               "Attempting to contact daemon for license usage:\n" + usage + "\n---------------------\n\n";
}

// network.txt with one interface block (eth1 holding 10.9.0.5), the routes
// given and two connection tests that fail or succeed.
std::string network(const std::string& routes, const char* result) {
  return kTs + "Linux lichost 6.1.0 #1 SMP x86_64\n\nDevices\n=====================\n\n"
               "eth1:\t\ttx_packets =          0; rx_packets =          0\n"
               "\t\ttx_bytes   =          0; rx_bytes   =          0\n\t\tmac: [02:00:00:00:00:01]\n"
               "\t\tip4: [10.9.0.5]\n\n---------------------\n\n"
               "routes:\n\nKernel IP routing table\nDestination\tGateway\t\tGenmask\t\tIface\n" + routes +
         "\n---------------------\n\nconnection tests:\n\n"
         "connection to port  80 of     203.0.113.80 " + result + "\n"
         "connection to port 443 of     203.0.113.80 " + result + "\n\n---------------------\n\n";
}
// Holds a row with the all-zero destination, the default route, followed by the local subnet's
// row.
const std::string kDefaultRoute = "0.0.0.0\t\t10.9.0.1\t0.0.0.0\t\teth1\n10.9.0.0\t0.0.0.0\t\t255.255.255.0\teth1\n";
// Only the subnet row: the routes report is read but holds no default route, the state
// lacksDefaultRoute looks for.
const std::string kLocalRouteOnly = "10.9.0.0\t0.0.0.0\t\t255.255.255.0\teth1\n";

// Each entry is keyed by its report name, so std::map hands the reports to the archive in name
// order.
json findingsOf(const std::map<std::string, std::string>& reports) {
  // Every name gets the bundle's top directory, the layout the reader expects of a collected
  // bundle.
  std::vector<testing::Entry> entries;
  for (const auto& [name, text] : reports) entries.push_back({"QuorbelinDiagnostic/" + name, text});
  // The archive name passed here does not matter: the bundle is read from the bytes makeArchive
  // returns.
  Bundle b = readBundleFromMemory("t.tgz", testing::makeArchive(entries));
  // runChecks gets both the parsed facts and the raw bundle, so the checks can read typed facts
  // and also point at report lines.
  return runChecks(parseBundleFacts(b), b);
}

// The findings of the checks named, as "id severity report:line"; those
// not evaluated left out.
std::vector<std::string> of(const json& findings, std::vector<std::string> ids) {
  // Findings keep runChecks' order; only their selection and formatting change here.
  std::vector<std::string> out;
  for (const auto& f : findings) {
    const std::string id = f["id"];
    // Any check outside `ids` is ignored, so a case still passes when an unrelated check fires on
    // the same text.
    if (f["severity"] == "not-evaluated" || std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    out.push_back(id + " " + f["severity"].get<std::string>() + " " + f["report"].get<std::string>() + ":" +
                  std::to_string(f["line"].get<int>()));
  }
  return out;
}
// The pointer refers into `findings` and is valid only while that json object lives. It is nullptr
// when the check has no evaluated finding.
const json* first(const json& findings, const std::string& id) {
  for (const auto& f : findings)
    if (f["id"] == id && f["severity"] != "not-evaluated") return &f;
  return nullptr;
}

// A null state means the line must yield no verdict. Among those cases: a leading capital word
// used as a label, complaints written in capitals, failed-query words, refused logins, seat counts
// and healthy lines. A state word no list knows, such as REVOKED_BY_VENDOR, still counts and
// leaves an empty reason.
TEST(LicenceVerdict, ReadsTheStateWordAndItsReasonAndNothingElse) {
  struct Case {
    const char* line;
    const char* state;  // nullptr: no verdict
    const char* reason;
  } cases[] = {
      {"License status: INVALID \xe2\x80\x93 signature check failed", "INVALID", "signature check failed"},
      {"License status: INVALID - licence version 8.0 is newer than the daemon", "INVALID",
       "licence version 8.0 is newer than the daemon"},
      {"License status: not yet valid (starts 2027-03-01)", "not yet valid", "starts 2027-03-01"},
      {"License status: EXPIRED on 2025-06-30", "EXPIRED", "on 2025-06-30"},
      {"Status: rejected (product mismatch)", "rejected", "product mismatch"},
      {"Licence state: REVOKED_BY_VENDOR", "REVOKED_BY_VENDOR", ""},  // a word no list holds
      {"Licence state: REVOKED (contract ended)", "REVOKED", "contract ended"},
      {"INVALID: licence file truncated", nullptr, nullptr},          // a label, not a state
      {"CONNECTION REFUSED", nullptr, nullptr},                       // a complaint in capitals
      {"License status: DAEMON NOT READY.", nullptr, nullptr},
      {"License status: valid until 2027-12-31", nullptr, nullptr},
      {"License status: VALID", nullptr, nullptr},
      {"License status: valid from 2027-03-01 until 2028-03-01", nullptr, nullptr},
      {"quorControl: error: could not connect to the daemon", nullptr, nullptr},
      {"ERROR: cannot reach the licence daemon", nullptr, nullptr},
      {"License status: FAILED to read the licence", nullptr, nullptr},
      {"quorControl: Invalid credentials for user admin", nullptr, nullptr},
      {"Invalid password", nullptr, nullptr},
      {"Seats in use: 3 of 25", nullptr, nullptr},
      {"Denied checkouts today: 0", nullptr, nullptr},
      {"License source: failover01:27000", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  // Each case prints its input line when it fails, so the table's failing row can be found without
  // a debugger.
  for (const Case& c : cases) {
    std::optional<LicenceVerdict> v = licenceVerdictOf(c.line);
    if (!c.state) {
      // The stream shows the state that was wrongly found, or nothing when the optional is empty.
      EXPECT_FALSE(v) << c.line << " -> " << (v ? v->state : "");
      continue;
    }
    // ASSERT stops the test before an empty optional could be dereferenced on the next two lines.
    ASSERT_TRUE(v) << c.line;
    EXPECT_EQ(v->state, c.state) << c.line;
    EXPECT_EQ(v->reason, c.reason) << c.line;
  }
}

// The daemon's verdict is a finding of its own, critical when no seat is
// usable; its "failed" never makes the query a failed one; an expiry stays
// licence-expired's.
TEST(LicenceVerdict, IsAFindingAndNeverAFailedQuery) {
  // Every check that could claim a status line is listed, so each case proves exactly one of them
  // takes it.
  const std::vector<std::string> ids = {"licence-rejected", "control-query-failed", "licence-expired",
                                        "licence-not-yet-valid"};
  struct Case {
    const char* what;
    std::string status, usage;
    std::vector<std::string> expected;
  } cases[] = {
      {"signature", "License status: INVALID \xe2\x80\x93 signature check failed", "Seats in use: 0 of 0",
       {"licence-rejected critical daemonControl.txt:12"}},
      {"version, seats still counted", "License status: INVALID - licence version 8.0 is newer than the daemon",
       "Seats in use: 3 of 25", {"licence-rejected warning daemonControl.txt:12"}},
      {"healthy", "License status: valid until 2027-12-31", "Seats in use: 3 of 25", {}},
      {"expired", "License status: EXPIRED on 2025-06-30", "Seats in use: 0 of 0",
       {"licence-expired critical daemonControl.txt:12"}},
      {"a failed query stays one", "quorControl: error: licence check failed", "Seats in use: 3 of 25",
       {"control-query-failed warning daemonControl.txt:12"}},
      {"not yet valid, the dates disagree", "License status: not yet valid, valid from 2026-11-01, 0 seats",
       "Seats in use: 0 of 0", {"licence-not-yet-valid critical daemonControl.txt:12"}},
      {"a start in the past, no word of the daemon", "License status: valid from 2026-11-01 until 2027-11-01",
       "Seats in use: 3 of 25", {}},
  };
  // The usage answer decides severity: "0 of 0" seats makes the rejected licence critical, while
  // "3 of 25" seats still counted leaves it a warning.
  for (const Case& c : cases) {
    // Only daemonControl.txt is present; every other check is either not evaluated or filtered out
    // by `of`.
    json findings = findingsOf({{"daemonControl.txt", control(c.status, c.usage)}});
    EXPECT_EQ(of(findings, ids), c.expected) << c.what;
    // The case names pick out the extra checks on message, reason and decided-value text.
    if (std::string(c.what) == "signature") {
      const json* f = first(findings, "licence-rejected");
      ASSERT_TRUE(f);
      EXPECT_NE(f->at("message").get<std::string>().find("signature check failed"), std::string::npos);
      // "decided" carries the state word the finding was judged on, here the state word itself.
      EXPECT_EQ(f->at("decided"), "INVALID");
    }
    if (std::string(c.what) == "not yet valid, the dates disagree") {
      const json* f = first(findings, "licence-not-yet-valid");
      ASSERT_TRUE(f);
      EXPECT_NE(f->at("message").get<std::string>().find("the host's clock and the licence's start disagree"),
                std::string::npos);
    }
  }
}

TEST(DaemonOomKilled, NamesTheKillAndIsCriticalWhileTheDaemonIsDown) {
  const std::string journal = kTs + "-- Logs begin at Mon 2026-12-07 09:00:00 UTC. --\n"
                                    "Dec 07 09:00:03 lichost systemd[1]: Started Quorbelin licensing daemon.\n";
  // The killed process carries the daemon's name; this is what separates it from the `own` lines
  // below.
  const std::string kill = "Dec 07 10:00:00 lichost kernel: Out of memory: Killed process 4242 (Halvermoorixd) "
                           "total-vm:8000000kB, anon-rss:7000000kB\n"
                           "Dec 07 10:00:00 lichost systemd[1]: quordaemon.service: A process of this unit has been "
                           "killed by the OOM killer.\n";
  // Two near misses: the daemon logs a memory complaint without being killed, and the kernel kills
  // another process entirely.
  const std::string own = "Dec 07 10:00:00 lichost Halvermoorixd[4242]: ERROR: out of memory for the cache, retrying\n"
                          "Dec 07 10:00:00 lichost kernel: Out of memory: Killed process 777 (postgres)\n";
  // The unit's state sets severity: critical with this failed unit, warning with `up`.
  const std::string down = kTs + "# systemctl -l status quordaemon\n   Active: failed (Result: oom-kill)\n";
  const std::string up = kTs + "# systemctl -l status quordaemon\n   Active: active (running)\n";
  // The first two runs differ only in systemctl.log, so the severity change comes from the unit
  // state alone.
  EXPECT_EQ(of(findingsOf({{"journalctl.log", journal + kill}, {"systemctl.log", down}}), {"daemon-oom-killed"}),
            std::vector<std::string>{"daemon-oom-killed critical journalctl.log:5"});
  EXPECT_EQ(of(findingsOf({{"journalctl.log", journal + kill}, {"systemctl.log", up}}), {"daemon-oom-killed"}),
            std::vector<std::string>{"daemon-oom-killed warning journalctl.log:5"});
  // The kernel's line alone, in the system log's excerpt of the daemon.
  EXPECT_EQ(of(findingsOf({{"syslog.txt", kTs + kill.substr(0, kill.find('\n') + 1)}, {"systemctl.log", down}}),
               {"daemon-oom-killed"}),
            std::vector<std::string>{"daemon-oom-killed critical syslog.txt:3"});
  // The daemon's own complaint and another program's kill are no kill of the daemon.
  EXPECT_EQ(of(findingsOf({{"journalctl.log", journal + own}, {"systemctl.log", up}}), {"daemon-oom-killed"}),
            std::vector<std::string>{});
}

// Without a default route, failing connection tests are folded into the route finding and are not
// reported on their own.
TEST(NoDefaultRoute, TellsTheConnectionTestsFailuresOnce) {
  const std::vector<std::string> ids = {"no-default-route", "connection-test-failed"};
  EXPECT_EQ(of(findingsOf({{"network.txt", network(kLocalRouteOnly, "failure")}}), ids),
            std::vector<std::string>{"no-default-route warning network.txt:17"});
  // Computed again only to read the message, which counts the folded failures as "2 of 2".
  const json folded = findingsOf({{"network.txt", network(kLocalRouteOnly, "failure")}});
  EXPECT_NE(first(folded, "no-default-route")->at("message").get<std::string>().find("2 of 2 connection tests"),
            std::string::npos);
  // With the default route the failures are the connection tests' own.
  EXPECT_EQ(of(findingsOf({{"network.txt", network(kDefaultRoute, "failure")}}), ids),
            (std::vector<std::string>{"connection-test-failed warning network.txt:26",
                                      "connection-test-failed warning network.txt:27"}));
  // The route finding's severity follows the tests: a warning when they fail, info when they
  // succeed.
  EXPECT_EQ(of(findingsOf({{"network.txt", network(kDefaultRoute, "success")}}), ids), std::vector<std::string>{});
  // Reachable all the same: a host without a default route by design.
  EXPECT_EQ(of(findingsOf({{"network.txt", network(kLocalRouteOnly, "success")}}), ids),
            std::vector<std::string>{"no-default-route info network.txt:17"});
}

// The checks of what facts.json records: each sick value fires, its healthy
// twin stays quiet, and a value of the wrong type is absent, never a throw.
TEST(HostStateChecks, ReadTheRecordedFacts) {
  // The three checks fed only by facts.json, plus the journal for read-only.
  const std::vector<std::string> ids = {"interface-down", "filesystem-read-only", "daemon-near-fd-limit"};
  // readOnlyLog adds twelve daemon lines complaining of a read-only /var to the journal.
  struct Case {
    const char* what;
    const char* facts;
    bool readOnlyLog;
    std::vector<std::string> expected;
  } cases[] = {
      {"healthy",
       R"({"links": {"lo": {"operstate": "unknown", "up": true, "lowerUp": true, "mtu": 65536},
                     "eth1": {"operstate": "up", "up": true, "lowerUp": true, "mtu": 1500},
                     "spare0": {"operstate": "down", "up": false, "lowerUp": false, "mtu": 1500}},
           "mounts": {"/var": {"mountPoint": "/var", "options": "rw,relatime", "readOnly": false}},
           "daemonProcesses": [{"pid": 4242, "openFiles": 10, "openFilesSoftLimit": 1024, "openFilesHardLimit": 4096},
                               {"pid": 4243, "openFiles": 100000, "openFilesSoftLimit": "unlimited"}]})",
       false, {}},
      {"no carrier", R"({"links": {"eth1": {"operstate": "down", "up": true, "lowerUp": false, "mtu": 1500}}})",
       false, {"interface-down critical network.txt:8"}},
      {"set down, holding its address", R"({"links": {"eth1": {"operstate": "down", "up": false}}})", false,
       {"interface-down critical network.txt:8"}},
      {"a spare set up without a cable", R"({"links": {"spare0": {"operstate": "down", "up": true, "lowerUp": false}}})",
       false, {"interface-down warning facts.json:0"}},
      {"read-only /var", R"({"mounts": {"/var": {"mountPoint": "/var", "options": "ro,relatime", "readOnly": true}}})",
       false, {"filesystem-read-only warning facts.json:0"}},
      {"read-only /var, and the daemon says so",
       R"({"mounts": {"/var": {"mountPoint": "/var", "options": "ro", "readOnly": true}}})", true,
       {"filesystem-read-only critical facts.json:0"}},
      {"the log alone", R"({})", true, {"filesystem-read-only warning journalctl.log:4"}},
      {"near the limit", R"({"daemonProcesses": [{"pid": 1, "openFiles": 850, "openFilesSoftLimit": 1024}]})", false,
       {"daemon-near-fd-limit warning facts.json:0"}},
      {"at the limit", R"({"daemonProcesses": [{"pid": 1, "openFiles": 1024, "openFilesSoftLimit": 1024}]})", false,
       {"daemon-near-fd-limit critical facts.json:0"}},
      {"64-bit edges",
       R"({"daemonProcesses": [{"pid": 1, "openFiles": 18446744073709551615, "openFilesSoftLimit": 18446744073709551615}]})",
       false, {"daemon-near-fd-limit critical facts.json:0"}},
      {"values of the wrong type",
       R"({"links": {"eth1": {"operstate": 7, "up": "no", "lowerUp": null, "mtu": -1}},
           "mounts": {"/var": {"readOnly": "yes"}, "/etc": 5},
           "daemonProcesses": [{"openFiles": 1.5e3, "openFilesSoftLimit": -1}, 7, {"openFiles": "900"}]})",
       false, {}},
  };
  for (const Case& c : cases) {
    // A healthy network.txt with a default route and successful tests goes into every case, so
    // only the three checked ids can change.
    std::map<std::string, std::string> reports = {{"facts.json", c.facts}, {"network.txt", network(kDefaultRoute, "success")}};
    // Without readOnlyLog the journal is just its header, which the checks read as a log with
    // nothing to say.
    std::string journal = kTs + "-- Logs begin at Mon 2026-12-07 09:00:00 UTC. --\n";
    if (c.readOnlyLog)
      for (int i = 0; i < 12; ++i)
        journal += "Dec 07 10:00:0" + std::to_string(i % 10) +
                   " lichost Halvermoorixd[4242]: cannot write /var/log/quorbelin/server.log: Read-only file system\n";
    reports["journalctl.log"] = journal;
    EXPECT_EQ(of(findingsOf(reports), ids), c.expected) << c.what;
  }
}

// Without the facts the checks say why they could not be evaluated.
TEST(HostStateChecks, WithoutTheFactsAreNotEvaluated) {
  // Only network.txt is given: no facts.json, journal or systemctl.log exist for these checks to
  // read.
  json findings = findingsOf({{"network.txt", network(kDefaultRoute, "success")}});
  // Each of these checks must emit a not-evaluated finding of its own, not just stay silent.
  for (const char* id : {"interface-down", "daemon-near-fd-limit", "filesystem-read-only", "daemon-oom-killed"}) {
    bool notEvaluated = false;
    // |= keeps the flag once any finding matches, whatever order the findings come in.
    for (const auto& f : findings) notEvaluated |= f["id"] == id && f["severity"] == "not-evaluated";
    EXPECT_TRUE(notEvaluated) << id;
  }
}

}  // namespace
}  // namespace grindle::inspect
