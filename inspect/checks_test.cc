/*
 * Checks the whole check table end to end against a healthy bundle taken as baseline. Each test
 * copies healthy(), edits one report with find-and-replace or adds and erases members, then runs
 * archive packing, fact parsing and runChecks. Results are compared as "id@report:line" strings
 * and as severity, message, reason, evidence and decided fields. hostState condenses a run's
 * findings into one word such as "ok", "critical" or "incomplete". manifest.json and facts.json
 * are added only where a case needs them, so their absence is the default.
 */
#include "checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "parse.h"
#include "test_archive.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

// A healthy host's reports; each test changes what it needs.
std::map<std::string, std::string> healthy() {
  const std::string ts = "Sat Dec 12 13:23:25 2026\n\n";
  const std::string host = "Linux lichost 6.1.0 #1 SMP x86_64\n\n";
  return {
      {"daemon.txt", ts + host + "File Info\n=====================\n/etc/quorbelin:\n"
                     "-rw-r--r--  root root                   65  Mon Dec 07 2026  server.lic\n\n"},
      {"license/server.lic", "LICENSE"},
      {"webpage.txt", ts + "\n/etc/redhat-release\nRHEL 9\n\n---------------------\n\n" + host +
                          "html info:\n\nFile Info\n=====================\n/var/www:\n\n---------------------\n\n"},
      {"diskspace.txt", ts + "Free space available for selected directories:\n\n/etc:\t12637806592 bytes\n"
                             "/var:\t12637806592 bytes\n\n"},
      {"pidlist.txt", ts + "/var/run/*pid:\n-rw-r--r--  root root                    5  Mon Dec 07 2026  Halvermoorixd.pid\n"},
      {"proclist.txt", ts + "UID: root\tPID: 51\tCMD: /etc/quorbelin/bin/Halvermoorixd\n" + ts},
      {"network.txt", ts + host + "Devices\n=====================\n\n"
                      "lo:\t\ttx_packets =          0; rx_packets =          0\n\n---------------------\n\n"
                      "connection tests:\n\n"
                      "connection to port  80 of     203.0.113.80 success\n"
                      "connection to port  80 of    quorbelin.com success\n\n---------------------\n\n"
                      "netstat:\n\nActive Internet connections (only servers)\n"
                      "Proto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name\n"
                      "tcp\t0.0.0.0:27000\t\t0.0.0.0:*\t\tLISTEN\t\t51/Halvermoorixd\n\n---------------------\n\n"},
      {"systemctl.log", ts + "# systemctl -l status quordaemon\n   Active: active (running)\n"},
      {"journalctl.log", ts + "# journalctl -x -u quordaemon\n-- Logs begin at Mon 2026-12-07 09:00:00 UTC. --\n"},
      {"Halvermoorixd.conf", "port=27000\n"},
      {"syslog.txt", ts},
      {"daemonControl.txt", ts + "quorControl info\n=====================\n"
                            "Attempting to start daemon:\n# systemctl start quordaemon\n# systemctl status quordaemon\n"
                            "   Active: active (running)\n---------------------\n\n"
                            "Attempting to contact daemon for time:\nDaemon time: 2026-12-12 13:24:00 UTC\n"
                            "---------------------\n\n"
                            "Attempting to contact daemon for license status:\nLicense status: valid until 2027-12-31\n"
                            "---------------------\n\n"
                            "Attempting to contact daemon for license usage:\nSeats in use: 3 of 25\n"
                            "---------------------\n\n"},
  };
}

// Same packing as the daemon-state tests: names in map order under the bundle's top directory,
// checks run on facts and bundle.
json findingsOf(const std::map<std::string, std::string>& reports) {
  std::vector<testing::Entry> entries;
  for (const auto& [name, text] : reports) entries.push_back({"QuorbelinDiagnostic/" + name, text});
  Bundle b = readBundleFromMemory("t.tgz", testing::makeArchive(entries));
  return runChecks(parseBundleFacts(b), b);
}

// The findings as "id@report:line"; the checks that could not be evaluated
// only when asked for.
std::vector<std::string> ids(const json& findings, bool withNotEvaluated = false) {
  // The line is printed even when it is 0, which marks a finding drawn from a member as a whole,
  // such as facts.json or manifest.json.
  std::vector<std::string> out;
  for (const auto& f : findings)
    if (withNotEvaluated || f["severity"] != "not-evaluated")
      out.push_back(f["id"].get<std::string>() + "@" + f["report"].get<std::string>() + ":" +
                                               std::to_string(f["line"].get<int>()));
  return out;
}

// Every other expectation in this file assumes this baseline is quiet, so any check that starts
// firing on healthy() breaks all of them.
TEST(ChecksTest, AHealthyHostHasNoFindings) { EXPECT_EQ(ids(findingsOf(healthy())), std::vector<std::string>{}); }

// Only the first occurrence of `from` is replaced, and ASSERT_NE stops a case whose `from` is no
// longer in the baseline.
TEST(ChecksTest, EachProblemIsFoundAtItsLine) {
  struct Case {
    const char* what;
    const char* report;
    std::string from, to;
    std::vector<std::string> expected;
  } cases[] = {
      {"unit failed", "systemctl.log", "active (running)", "failed (Result: signal)",
       {"daemon-not-running@systemctl.log:4"}},
      {"no restart", "daemonControl.txt", "active (running)", "inactive (dead)",
       {"daemon-did-not-restart@daemonControl.txt:8"}},
      {"name lookup", "network.txt", "quorbelin.com success", "quorbelin.com failure",
       {"name-resolution-failed@network.txt:15"}},
      {"no route", "network.txt", "success\nconnection to port  80 of    quorbelin.com success",
       "failure\nconnection to port  80 of    quorbelin.com failure",
       {"connection-test-failed@network.txt:14", "connection-test-failed@network.txt:15"}},
      {"not listening, another program on the port", "network.txt", "LISTEN\t\t51/Halvermoorixd", "LISTEN\t\t99/sshd",
       {"daemon-not-listening@network.txt:23"}},
      {"not listening, the port free", "network.txt", "0.0.0.0:27000\t\t0.0.0.0:*\t\tLISTEN\t\t51/Halvermoorixd",
       "0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\t99/sshd", {"daemon-not-listening@network.txt:22"}},
      {"other port", "network.txt", "0.0.0.0:27000", "0.0.0.0:27001", {"daemon-unexpected-port@network.txt:23"}},
      {"exited", "systemctl.log", "active (running)", "active (exited)", {"daemon-not-running@systemctl.log:4"}},
      {"second", "proclist.txt", "Halvermoorixd\n", "Halvermoorixd\nUID: root\tPID: 77\tCMD: Halvermoorixd -c x\n",
       {"daemon-second-instance@proclist.txt:4"}},
      {"expired", "daemonControl.txt", "valid until 2027-12-31", "EXPIRED on 2025-06-30",
       {"licence-expired@daemonControl.txt:16"}},
      {"refused", "daemonControl.txt", "Daemon time: 2026-12-12 13:24:00 UTC", "quorControl: Invalid credentials",
       {"control-credentials-refused@daemonControl.txt:12"}},
      {"words in a label", "daemonControl.txt", "Seats in use: 3 of 25", "Denied checkouts today: 0\nServer: failover01",
       {}},
      {"date form", "daemonControl.txt", "Daemon time: 2026-12-12 13:24:00 UTC", "Sat Dec 12 12:00:00 UTC 2026",
       {"clock-skew@daemonControl.txt:12"}},
      {"disk", "diskspace.txt", "/var:\t12637806592", "/var:\t1073741823", {"disk-nearly-full@diskspace.txt:6"}},
      {"stale", "proclist.txt", "UID: root\tPID: 51\tCMD: /etc/quorbelin/bin/Halvermoorixd\n", "",
       {"daemon-not-running@proclist.txt:1", "daemon-was-down-before-run@proclist.txt:1",
        "stale-pid-file@pidlist.txt:4"}},
      {"skew", "daemonControl.txt", "13:24:00", "13:30:00", {"clock-skew@daemonControl.txt:12"}},
      {"query", "daemonControl.txt", "Daemon time: 2026-12-12 13:24:00 UTC", "Error: connection refused",
       {"control-query-failed@daemonControl.txt:12"}},
      {"errors", "network.txt", "rx_packets =          0\n", "rx_packets =          0\n\t\trx_errors =          20\n",
       {"interface-errors@network.txt:8"}},
      {"timed out", "journalctl.log", "quordaemon\n", "quordaemon\ntimed out after 30 s: journalctl, continuing...\n",
       {"collection-incomplete@journalctl.log:4"}},
  };
  // Findings are compared in order, so a case with two lines, such as both failed connection
  // tests, also checks their order.
  for (const auto& c : cases) {
    auto reports = healthy();
    std::string& text = reports[c.report];
    std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    // "stale" empties the process list and also drops the unit's report, so only the process list
    // and pid file can say the daemon is down.
    if (std::string(c.what) == "stale") reports.erase("systemctl.log");
    auto got = ids(findingsOf(reports));
    // The erased systemctl.log gives a collection-incomplete finding of its own. This line assumes
    // it comes last and removes it.
    if (std::string(c.what) == "stale") got.erase(got.end() - 1);  // the missing systemctl.log itself
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// The licence copy is removed and the listing renamed, so the licence directory names no licence
// file at all.
TEST(ChecksTest, LicencesAndMissingReports) {
  auto reports = healthy();
  reports.erase("license/server.lic");
  // "readme.txt" is as long as "server.lic", both 10 characters, so the listing's layout does not
  // change.
  reports["daemon.txt"].replace(reports["daemon.txt"].find("server.lic"), 10, "readme.txt");
  reports.erase("daemonControl.txt");
  reports.erase("network.txt");
  json findings = findingsOf(reports);
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"licence-files-missing@daemon.txt:7",
                                                     "collection-incomplete@network.txt:0",
                                                     "collection-incomplete@daemonControl.txt:0"}));
  // Most severe first: the licence is critical, the password-less run a note.
  EXPECT_EQ(findings[0]["severity"], "critical");
  // network.txt missing is a warning, daemonControl.txt missing only info, and the order of
  // findings follows severity.
  EXPECT_EQ(findings[1]["severity"], "warning");
  EXPECT_EQ(findings[2]["severity"], "info");
  // One critical finding makes the whole host critical.
  EXPECT_EQ(hostState(findings), "critical");
}

// A licence that is a link is listed (with its target's mode) but not
// copied: a note, not the critical "no licence" of an empty directory.
TEST(ChecksTest, ALicenceThatIsALinkIsOnlyNoted) {
  auto reports = healthy();
  reports.erase("license/server.lic");
  json findings = findingsOf(reports);
  ASSERT_EQ(ids(findings), std::vector<std::string>{"licence-files-missing@daemon.txt:8"});
  EXPECT_EQ(findings[0]["severity"], "info");
  EXPECT_EQ(hostState(findings), "ok");
}

// Without the password nothing is asked of the daemon: the checks that need
// its answers say so, and the host is incomplete rather than ok.
TEST(ChecksTest, ChecksWithoutTheirInputAreNotEvaluated) {
  // No control report and no daemon configuration: the checks that need them must say why they
  // were skipped.
  auto reports = healthy();
  reports.erase("daemonControl.txt");
  reports.erase("Halvermoorixd.conf");
  json findings = findingsOf(reports);
  std::map<std::string, std::string> reasons;
  for (const auto& f : findings)
    if (f["severity"] == "not-evaluated") reasons[f["id"].get<std::string>()] = f["reason"].get<std::string>();
  for (const char* id : {"licence-expired", "daemon-did-not-restart", "control-credentials-refused",
                         "control-query-failed", "clock-skew", "daemon-config-missing", "interface-errors"})
    EXPECT_TRUE(reasons.count(id)) << id;
  EXPECT_NE(reasons["licence-expired"].find("password"), std::string::npos);
  // Not-evaluated checks make the host incomplete even though nothing failed.
  EXPECT_EQ(hostState(findings), "incomplete");

  // A licence that expires within 30 days of the collection is a warning.
  reports = healthy();
  std::string& control = reports["daemonControl.txt"];
  // Expiry moves to 18 days after the collection's timestamp of 12 December, inside the 30-day
  // window, so the finding is a warning and "decided" holds that date.
  control.replace(control.find("2027-12-31"), 10, "2026-12-30");
  findings = findingsOf(reports);
  ASSERT_EQ(ids(findings), std::vector<std::string>{"licence-expired@daemonControl.txt:16"});
  EXPECT_EQ(findings[0]["severity"], "warning");
  EXPECT_EQ(findings[0]["decided"], "2026-12-30");
}

// What the collector records beside its reports decides where the reports
// cannot: file-system sizes, interface counters, the run's user and steps.
TEST(ChecksTest, ManifestAndFactsDecide) {
  // A finished network section, reused as the healthy step in the manifests below.
  const json ok = {{"kind", "section"}, {"name", "network"}, {"startMs", 5}, {"durationMs", 40},
                   {"outcome", "ok"}, {"bytesWritten", 100}, {"bytesLeftOut", 0}};
  // Total bytes are derived from used plus free, and the inode figures are fixed at 5 free of 10
  // so only byte counts vary.
  auto fs = [](std::uint64_t used, std::uint64_t free) {
    return json{{"totalBytes", used + free}, {"usedBytes", used}, {"freeBytes", free}, {"totalInodes", 10},
                {"freeInodes", 5}};
  };
  struct Case {
    const char* what;
    json manifest;  // null: no manifest.json
    json facts;     // null: no facts.json
    std::string diskVar;  // diskspace.txt's free bytes for /var
    std::string journalLine;  // added to journalctl.log
    std::vector<std::string> expected;
    std::string detailHas;  // in the first finding's message
  } cases[] = {
      {"healthy with both members", {{"uid", 0}, {"steps", {ok}}},
       {{"interfaces", {{"eth0", {{"rx_errors", 0}, {"tx_dropped", 0}}}}},
        {"fileSystems", {{"/var", fs(50, 12637806592)}, {"/etc", nullptr}}}},
       "12637806592", "", {}, ""},
      {"/var 95% used", nullptr, {{"fileSystems", {{"/var", fs(95ull << 30, 5ull << 30)}}}}, "5368709120", "",
       {"disk-nearly-full@facts.json:0"}, "/var is 95% used"},
      {"both disk rules, one finding", nullptr, {{"fileSystems", {{"/var", fs(950, 50)}}}}, "50", "",
       {"disk-nearly-full@diskspace.txt:6"}, "50 bytes free, 95% used"},
      {"interface errors", nullptr, {{"interfaces", {{"eth0", {{"rx_errors", 30}, {"rx_packets", 900}}}}}},
       "12637806592", "", {"interface-errors@facts.json:0"}, "eth0 rx_errors = 30 of 900 packets"},
      {"one drop among thousands", nullptr, {{"interfaces", {{"eth0", {{"rx_dropped", 1}, {"rx_packets", 4000}}}}}},
       "12637806592", "", {}, ""},
      {"time-out with its line", {{"steps", {ok, {{"kind", "command"}, {"name", "journalctl"}, {"startMs", 9},
                                                  {"durationMs", 30004}, {"outcome", "timed-out"},
                                                  {"bytesWritten", 12}, {"bytesLeftOut", 0}}}}},
       nullptr, "12637806592", "timed out after 30 s: journalctl, continuing...\n",
       {"collection-incomplete@journalctl.log:5"}, "timed-out after 30004 ms: 12 bytes written"},
      {"cap without a line", {{"steps", {{{"kind", "command"}, {"name", "log copy"}, {"startMs", 9},
                                          {"durationMs", 80}, {"outcome", "capped"}, {"bytesWritten", 10},
                                          {"bytesLeftOut", 4096}}}}},
       nullptr, "12637806592", "", {"collection-incomplete@manifest.json:0"}, "4096 left out"},
  };
  for (const Case& c : cases) {
    auto reports = healthy();
    std::string& disk = reports["diskspace.txt"];
    // 17 is the length of "/var:\t12637806592", so exactly the /var figure is swapped.
    disk.replace(disk.find("/var:\t12637806592"), 17, "/var:\t" + c.diskVar);
    reports["journalctl.log"] += c.journalLine;
    // A null field leaves the member out of the bundle, which is not the same as an empty member.
    if (!c.manifest.is_null()) reports["manifest.json"] = c.manifest.dump();
    if (!c.facts.is_null()) reports["facts.json"] = c.facts.dump();
    json findings = findingsOf(reports);
    EXPECT_EQ(ids(findings), c.expected) << c.what;
    // Only the first finding's message is checked, and only when the case names text to look for.
    if (!c.detailHas.empty() && !findings.empty()) {
      EXPECT_NE(findings[0]["message"].get<std::string>().find(c.detailHas), std::string::npos)
          << c.what << ": " << findings[0]["message"];
    }
  }
}

// Run without root's rights, the socket table has no owners: the daemon's
// listening is not judged, and the host is incomplete, not critical.
TEST(ChecksTest, ARunWithoutRootDoesNotSayTheDaemonIsNotListening) {
  // A non-root run: the socket table loses its owner column, the manifest gives uid 1000, and four
  // /proc directories could not be opened.
  auto reports = healthy();
  std::string& net = reports["network.txt"];
  net.replace(net.find("\t\t51/Halvermoorixd"), 17, "\t\t-");
  reports["manifest.json"] = json{{"uid", 1000}, {"steps", json::array()}}.dump();
  // What such a run could not open is one note with the advice, not a
  // warning per /proc entry.
  for (int pid : {100, 101, 102, 103}) {
    reports["proclist.txt"] += "can't open directory /proc/" + std::to_string(pid) + "/fd, continuing...\n";
  }
  json findings = findingsOf(reports);
  // The four lines that could not be opened fold into the one info note, which counts them as "4
  // lines".
  EXPECT_EQ(ids(findings), std::vector<std::string>{"collected-without-root@manifest.json:0"});
  EXPECT_EQ(findings[0]["severity"], "info");
  EXPECT_NE(findings[0]["message"].get<std::string>().find("4 lines"), std::string::npos) << findings[0]["message"];
  bool notEvaluated = false;
  for (const auto& f : findings)
    notEvaluated |= f["id"] == "daemon-not-listening" && f["severity"] == "not-evaluated" &&
                    f["reason"].get<std::string>().find("uid 1000") != std::string::npos;
  EXPECT_TRUE(notEvaluated) << findings.dump(1);
  EXPECT_EQ(hostState(findings), "incomplete");
  reports.erase("manifest.json");
  EXPECT_EQ(ids(findingsOf(reports)),
            (std::vector<std::string>{"daemon-not-listening@network.txt:23", "collection-incomplete@proclist.txt:6",
                                      "collection-incomplete@proclist.txt:7", "collection-incomplete@proclist.txt:8",
                                      "collection-incomplete@proclist.txt:9"}));
}

// A damaged member is read as far as it goes, never thrown on.
TEST(ChecksTest, DamagedMembersAreReadAsFarAsTheyGo) {
  // Non-object JSON, fields of the wrong type and text that is not JSON at all; the same text goes
  // into both members.
  for (const char* text : {"[1,2]", "{\"uid\": \"root\", \"steps\": 3}", "{\"steps\": [1, {\"outcome\": 5}]}",
                           "{\"options\": {\"obfuscated\": \"yes\"}}", "not json"}) {
    auto reports = healthy();
    reports["manifest.json"] = text;
    reports["facts.json"] = text;
    // Only the absence of a throw is asserted here; which findings come out is not.
    EXPECT_NO_THROW(findingsOf(reports)) << text;
  }
}

// The time answer is compared with the interval in which it was asked, in
// the zone the answer names; an answer in UTC from a host whose zone is not
// known cannot be judged.
TEST(ChecksTest, ClockSkewHonoursTheIntervalAndTheZone) {
  // The time answer is moved around. The journal header's zone word is replaced, setting the
  // host's zone. systemctl.log's header time is moved: 13:25:10 falls before the 13:26:00 written
  // there and passes, while 13:29:10 falls after it and fires.
  struct Case {
    const char* what;
    std::string answer, journalZone, systemctlTime;
    std::string expected;  // "" none, "skew", or "not-evaluated"
  } cases[] = {
      {"in the interval after a slow restart", "Daemon time: 2026-12-12 13:25:10 UTC", "UTC", "13:26:00", ""},
      {"after the interval", "Daemon time: 2026-12-12 13:29:10 UTC", "UTC", "13:26:00", "skew"},
      {"New York host, UTC answer", "Daemon time: 2026-12-12 18:24:00 UTC", "EST", "13:26:00", "not-evaluated"},
      {"same zone word as the host", "Daemon time: 2026-12-12 13:24:00 EST", "EST", "13:26:00", ""},
      {"numeric offset", "Daemon time: 2026-12-12T14:24:00+01:00", "UTC", "13:26:00", ""},
      {"no zone named: local time", "Daemon time: 2026-12-12 13:24:00", "EST", "13:26:00", ""},
      {"date(1) form", "Sat Dec 12 13:24:30 UTC 2026", "UTC", "13:26:00", ""},
      {"unreadable", "Daemon time: soon", "UTC", "13:26:00", "not-evaluated"},
  };
  for (const auto& c : cases) {
    auto reports = healthy();
    std::string& control = reports["daemonControl.txt"];
    // 36 is the length of "Daemon time: 2026-12-12 13:24:00 UTC", so the whole answer line is
    // swapped.
    control.replace(control.find("Daemon time: 2026-12-12 13:24:00 UTC"), 36, c.answer);
    std::string& journal = reports["journalctl.log"];
    // Only the three letters before the dot are replaced, turning the journal's "UTC." into the
    // case's zone.
    journal.replace(journal.find("UTC."), 3, c.journalZone);
    // Offset 11 and length 8 cover the clock time in "Sat Dec 12 13:23:25 2026", the first line of
    // systemctl.log.
    reports["systemctl.log"].replace(11, 8, c.systemctlTime);
    std::string got;
    for (const auto& f : findingsOf(reports))
      if (f["id"] == "clock-skew") got = f["severity"] == "not-evaluated" ? "not-evaluated" : "skew";
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// n journal lines "Dec 12 HH:MM:SS lichost PROGRAM: MESSAGE", `step` seconds
// apart from 12:00:00.
std::string journalLines(int n, int step, const std::string& programAndMessage) {
  // For example, i = 2 with step 60 gives t = 43320 and the stamp "Dec 12 12:02:00". With step 0
  // every line carries the same second.
  std::string out;
  for (int i = 0; i < n; ++i) {
    int t = 12 * 3600 + i * step;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "Dec 12 %02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
    out += std::string(stamp) + " lichost " + programAndMessage + "\n";
  }
  return out;
}

// Each newer check on its sick state and on a healthy twin that comes close:
// the sick one fires at its line with its severity, the twin stays quiet.
TEST(ChecksTest, SickStatesFireAndTheirHealthyTwinsStayQuiet) {
  // 90 GiB free of 100 GiB leaves no byte shortage, so only the inode counts can make the inode
  // check fire.
  auto fs = [](std::uint64_t inodes, std::uint64_t freeInodes) {
    return json{{"fileSystems",
                 {{"/var", {{"totalBytes", 100ull << 30}, {"usedBytes", 10ull << 30}, {"freeBytes", 90ull << 30},
                            {"totalInodes", inodes}, {"freeInodes", freeInodes}}}}}}.dump();
  };
  const std::string started = "systemd[1]: Started Quorbelin licensing daemon.";
  const std::string error = "Halvermoorixd[51]: ERROR: cannot open the licence table";
  struct Case {
    const char* what;
    const char* report;  // the report changed, or a member added when `from` is empty
    std::string from, to;
    const char* id;
    std::string expected;  // "severity@report:line", or "" when the check stays quiet
    std::string evidenceHas = "";
  } cases[] = {
      {"starts after the collection, no seat", "daemonControl.txt", "valid until 2027-12-31",
       "valid from 2027-03-01 until 2028-03-01, 0 seats", "licence-not-yet-valid", "critical@daemonControl.txt:16"},
      {"starts after the collection, seats usable", "daemonControl.txt", "valid until 2027-12-31",
       "valid from 2027-03-01", "licence-not-yet-valid", "warning@daemonControl.txt:16"},
      {"started before the collection", "daemonControl.txt", "valid until 2027-12-31",
       "valid from 2026-01-01 until 2027-12-31", "licence-not-yet-valid", ""},
      {"issued for another host", "daemonControl.txt", "License status: valid until 2027-12-31",
       "License status: INVALID - licence is for host ID 77AA-0000", "licence-wrong-host",
       "critical@daemonControl.txt:16", "77AA-0000"},
      {"issued for this host", "daemonControl.txt", "valid until 2027-12-31",
       "valid for host ID 5F3A-99B1 until 2027-12-31", "licence-wrong-host", ""},
      {"every seat taken", "daemonControl.txt", "Seats in use: 3 of 25",
       "Seats in use: 25 of 25\nDenied checkouts today: 12", "licence-seats-exhausted",
       "warning@daemonControl.txt:20"},
      {"one seat left", "daemonControl.txt", "Seats in use: 3 of 25",
       "Seats in use: 24 of 25\nDenied checkouts today: 0", "licence-seats-exhausted", ""},
      {"loopback only", "network.txt", "0.0.0.0:27000", "127.0.0.1:27000", "daemon-loopback-only",
       "warning@network.txt:23"},
      {"the host's own address", "network.txt", "0.0.0.0:27000", "10.0.0.5:27000", "daemon-loopback-only", ""},
      {"25 starts today", "journalctl.log", "UTC. --\n", "UTC. --\n" + journalLines(25, 60, started),
       "daemon-restart-loop", "critical@journalctl.log:29"},
      {"restart counter at 7", "journalctl.log", "UTC. --\n",
       "UTC. --\nDec 12 13:00:00 lichost systemd[1]: quordaemon.service: Scheduled restart job, restart counter is at 7.\n",
       "daemon-restart-loop", "warning@journalctl.log:5"},
      {"4 starts today", "journalctl.log", "UTC. --\n", "UTC. --\n" + journalLines(4, 3600, started),
       "daemon-restart-loop", ""},
      {"150 errors in a minute", "journalctl.log", "UTC. --\n", "UTC. --\n" + journalLines(150, 0, error),
       "log-error-burst", "warning@journalctl.log:154", "cannot open the licence table"},
      {"150 errors in 150 minutes", "journalctl.log", "UTC. --\n", "UTC. --\n" + journalLines(150, 60, error),
       "log-error-burst", ""},
      {"150 repeated lines, no error", "journalctl.log", "UTC. --\n",
       "UTC. --\n" + journalLines(150, 0, "Halvermoorixd[51]: heartbeat"), "log-error-burst", ""},
      {"a daemon log's burst", "server.log", "", "", "log-error-burst", "warning@server.log:120"},
      {"no inode free", "facts.json", "", fs(65536, 0), "disk-inodes-exhausted", "critical@facts.json:0",
       "freeInodes 0"},
      {"95% of inodes used", "facts.json", "", fs(1000, 50), "disk-inodes-exhausted", "warning@facts.json:0"},
      {"half the inodes used", "facts.json", "", fs(1000, 500), "disk-inodes-exhausted", ""},
  };
  // `cases` is iterated by reference, but each case only reads its fields.
  for (Case& c : cases) {
    auto reports = healthy();
    if (c.from.empty()) {
      // An empty `from` replaces or adds the member outright. server.log then gets its 120 lines
      // appended after `to`, which is empty here.
      reports[c.report] = c.to;
      if (std::string(c.report) == "server.log")
        for (int i = 0; i < 120; ++i) reports[c.report] += "2026-12-12 13:00:01 error: database connection refused\n";
    } else {
      std::string& text = reports[c.report];
      std::size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.what;
      text.replace(at, c.from.size(), c.to);
    }
    json findings = findingsOf(reports);
    std::string got;
    std::string evidence;
    for (const auto& f : findings)
      if (f["id"] == c.id && f["severity"] != "not-evaluated") {
        got = f["severity"].get<std::string>() + "@" + f["report"].get<std::string>() + ":" +
              std::to_string(f["line"].get<int>());
        // Evidence and message are joined so `evidenceHas` may match either one.
        evidence = f["evidence"].get<std::string>() + " | " + f["message"].get<std::string>();
      }
    EXPECT_EQ(got, c.expected) << c.what << "\n" << findings.dump(1);
    if (!c.evidenceHas.empty()) {
      EXPECT_NE(evidence.find(c.evidenceHas), std::string::npos) << c.what << ": " << evidence;
    }
  }
}

// A report's time-out line names the command with the shell's redirection,
// the manifest without: they are one time-out, told once with both.
TEST(ChecksTest, ATimeOutIsOneFindingWithBothSources) {
  // The manifest names the command without the shell's "2>&1"; the report line has it, and both
  // must still be matched as one time-out.
  const json step = {{"kind", "command"}, {"name", "/usr/bin/journalctl -x -u quordaemon"}, {"startMs", 9},
                     {"durationMs", 30004}, {"outcome", "timed-out"}, {"bytesWritten", 12}, {"bytesLeftOut", 0}};
  auto reports = healthy();
  reports["journalctl.log"] += "timed out after 30 s: /usr/bin/journalctl -x -u quordaemon 2>&1, continuing...\n";
  reports["manifest.json"] = json{{"uid", 0}, {"steps", {step}}}.dump();
  json findings = findingsOf(reports);
  ASSERT_EQ(ids(findings), std::vector<std::string>{"collection-incomplete@journalctl.log:5"});
  EXPECT_NE(findings[0]["message"].get<std::string>().find("timed-out after 30004 ms: 12 bytes written"),
            std::string::npos) << findings[0]["message"];

  // The control tool that did not answer in time failed its query too.
  reports = healthy();
  std::string& control = reports["daemonControl.txt"];
  control.replace(control.find("License status: valid until 2027-12-31"), 38,
                  "connecting to the daemon...\ntimed out after 30 s: /etc/quorbelin/bin/quorControl -u admin -p "
                  "******** --GetDaemonLicenseStatus 2>&1, continuing...");
  findings = findingsOf(reports);
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"control-query-failed@daemonControl.txt:17",
                                                     "collection-incomplete@daemonControl.txt:17"}));
}

// A manifest or facts member that cannot be read, or that contradicts the
// reports, is one note naming the file and what is wrong.
TEST(ChecksTest, UnreadableOrContradictingRecordsAreNoted) {
  struct Case {
    const char* what;
    const char* member;
    std::string text;
    std::string noteHas;
  } cases[] = {
      {"malformed facts", "facts.json", "{\"interfaces\": {", "facts.json is not valid JSON"},
      {"too deep manifest", "manifest.json", std::string(40, '[') + std::string(40, ']'),
       "manifest.json nests deeper than 32 levels"},
      {"not an object", "facts.json", "[1, 2]", "facts.json is not a JSON object"},
      {"password contradicted", "manifest.json", R"({"uid": 0, "options": {"passwordGiven": false}, "steps": []})",
       "manifest.json says the password was not given, but the bundle holds daemonControl.txt"},
      {"free space contradicted", "facts.json",
       R"({"fileSystems": {"/var": {"totalBytes": 20000000000, "usedBytes": 19000000000, "freeBytes": 1000000000,
                                     "totalInodes": 10, "freeInodes": 5}}})",
       "facts.json says /var has 1000000000 bytes free, but diskspace.txt:6 says 12637806592"},
  };
  for (const Case& c : cases) {
    auto reports = healthy();
    reports[c.member] = c.text;
    std::vector<std::string> notes;
    for (const auto& f : findingsOf(reports))
      if (f["id"] == "collection-incomplete" && f["report"] == c.member) notes.push_back(f["message"].get<std::string>() + " | " + f["evidence"].get<std::string>());
    ASSERT_EQ(notes.size(), 1u) << c.what;
    EXPECT_NE(notes[0].find(c.noteHas), std::string::npos) << c.what << ": " << notes[0];
  }
  // A facts.json that cannot be read is not "no facts.json".
  auto reports = healthy();
  // Even "{" alone must give a reason saying the facts could not be read, telling a broken member
  // apart from a missing one.
  reports["facts.json"] = "{";
  for (const auto& f : findingsOf(reports))
    if (f["id"] == "interface-errors") {
      EXPECT_NE(f["reason"].get<std::string>().find("could not be read"), std::string::npos);
    }
}

// Counts at the 64-bit edges are exact and shares do not overflow; a
// figure facts.json does not hold as a number is absent, never 0.
TEST(ChecksTest, SixtyFourBitCountsAreExact) {
  // 2^64 − 1, the largest unsigned 64-bit value.
  const std::string max = "18446744073709551615";
  struct Case {
    const char* what;
    std::string facts;
    std::vector<std::string> expected;
  } cases[] = {
      {"0 of 2^64-1 inodes free is 100% used",
       R"({"fileSystems": {"/var": {"totalInodes": )" + max + R"(, "freeInodes": 0}}})",
       {"disk-inodes-exhausted@facts.json:0"}},
      {"1 of 2^64-1 inodes free", R"({"fileSystems": {"/var": {"totalInodes": )" + max + R"(, "freeInodes": 1}}})",
       {"disk-inodes-exhausted@facts.json:0"}},
      {"half of 2^64-1 inodes free", R"({"fileSystems": {"/var": {"totalInodes": )" + max +
                                          R"(, "freeInodes": 9223372036854775807}}})",
       {}},
      {"errors equal to packets at 2^64-1",
       R"({"interfaces": {"eth0": {"rx_errors": )" + max + R"(, "rx_packets": )" + max + "}}}",
       {"interface-errors@facts.json:0"}},
      {"few errors among 2^64-1 packets", R"({"interfaces": {"eth0": {"rx_errors": 10, "rx_packets": )" + max + "}}}",
       {}},
      // /tmp: diskspace.txt has no figure of it to contradict.
      {"2^64-1 used of 2^64-1 each", R"({"fileSystems": {"/tmp": {"usedBytes": )" + max + R"(, "freeBytes": )" + max +
                                         "}}}",
       {}},
      {"2^64-1 used, 0 free", R"({"fileSystems": {"/tmp": {"usedBytes": )" + max + R"(, "freeBytes": 0}}})",
       {"disk-nearly-full@facts.json:0"}},
      {"free bytes 2^64 are absent, not 0",
       R"({"fileSystems": {"/var": {"usedBytes": 5, "freeBytes": 18446744073709551616}}})",
       {"collection-incomplete@facts.json:0"}},
  };
  // facts.json is the only change from the baseline, so any other finding would come from these
  // figures alone.
  for (const Case& c : cases) {
    auto reports = healthy();
    reports["facts.json"] = c.facts;
    EXPECT_EQ(ids(findingsOf(reports)), c.expected) << c.what;
  }
}

// A member twice in the bundle: the last copy decides (the one tar -x
// leaves), and a warning names the member and whether the copies differ.
TEST(ChecksTest, ADuplicateMemberIsReadFromItsLastCopyAndNamed) {
  // The altered daemonControl.txt is appended after all healthy members, so the archive holds two
  // copies and the altered one comes last.
  auto withCopies = [](const std::string& later) {
    std::vector<testing::Entry> entries;
    for (const auto& [name, text] : healthy()) entries.push_back({"QuorbelinDiagnostic/" + name, text});
    std::string control = healthy()["daemonControl.txt"];
    // 22 is the length of "valid until 2027-12-31".
    control.replace(control.find("valid until 2027-12-31"), 22, later);
    entries.push_back({"QuorbelinDiagnostic/daemonControl.txt", control});
    Bundle b = readBundleFromMemory("t.tgz", testing::makeArchive(entries));
    return runChecks(parseBundleFacts(b), b);
  };
  json findings = withCopies("expired 2026-01-01");
  EXPECT_EQ(ids(findings), (std::vector<std::string>{"licence-expired@daemonControl.txt:16",
                                                     "bundle-duplicate-member@daemonControl.txt:0"}));
  EXPECT_NE(findings[1]["message"].get<std::string>().find("daemonControl.txt is in the bundle 2 times; the last copy is read, and the copies differ"),
            std::string::npos) << findings[1]["message"];
  // An identical second copy leaves only the duplicate warning, worded to say the copies are the
  // same.
  findings = withCopies("valid until 2027-12-31");
  ASSERT_EQ(ids(findings), std::vector<std::string>{"bundle-duplicate-member@daemonControl.txt:0"});
  EXPECT_NE(findings[0]["message"].get<std::string>().find("the copies are the same"), std::string::npos);
}

// Failed queries of one cause are one finding naming them all; another
// cause is another finding.
TEST(ChecksTest, FailedQueriesOfOneCauseAreOneFinding) {
  // The time and status queries time out and the usage query gets an error: two causes across
  // three queries.
  auto reports = healthy();
  std::string& control = reports["daemonControl.txt"];
  auto timedOut = [](const char* option) {
    return std::string("timed out after 30 s: /etc/quorbelin/bin/quorControl -u admin -p ******** --") + option +
           " 2>&1, continuing...";
  };
  control.replace(control.find("Daemon time: 2026-12-12 13:24:00 UTC"), 36, timedOut("GetDaemonTime"));
  control.replace(control.find("License status: valid until 2027-12-31"), 38, timedOut("GetDaemonLicenseStatus"));
  // 21 is the length of "Seats in use: 3 of 25".
  control.replace(control.find("Seats in use: 3 of 25"), 21, "Error: daemon busy");
  std::vector<std::string> messages, timeOuts;
  for (const auto& f : findingsOf(reports)) {
    if (f["id"] == "control-query-failed") messages.push_back(f["message"].get<std::string>());
    if (f["id"] == "collection-incomplete" && f["report"] == "daemonControl.txt")
      timeOuts.push_back(f["message"].get<std::string>());
  }
  // The time-out lines of one report are one finding too.
  ASSERT_EQ(timeOuts.size(), 1u);
  EXPECT_NE(timeOuts[0].find("GetDaemonTime 2>&1, continuing... (and 1 more time-out in daemonControl.txt, at line 16)"),
            std::string::npos)
      << timeOuts[0];
  // One finding per cause: the two time-outs together, names in sorted order, then the errored
  // usage query alone.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "A control-tool query got no proper answer: 2 queries, the control tool did not answer in "
                          "time: licenseStatus, time",
                          "A control-tool query got no proper answer: licenseUsage"}));
}

TEST(ChecksTest, EveryRowHasItsTexts) {
  // Every row of checkTable must carry a message and advice, since findings are built from them.
  for (const Check& c : checkTable()) {
    EXPECT_NE(std::string(c.message), "") << c.id;
    EXPECT_NE(std::string(c.advice), "") << c.id;
  }
  // The table holds 33 rows, so adding or removing a check means updating this count.
  EXPECT_EQ(checkTable().size(), 33u);
}

}  // namespace
}  // namespace grindle::inspect
