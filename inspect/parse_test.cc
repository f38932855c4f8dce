/*
 * Checks the report parsers against small texts and archives built inline: the listing and host
 * lines, the network report, the daemon control steps and answers, a bundle's typed summary and
 * its JSON document, the licence record, process and disk reports, the UTF-8 and time helpers, log
 * excerpts and the cap on incomplete-collection notes. Each test calls one parse entry point and
 * asserts on the typed result, often on the report line numbers it carries. The network fixture is
 * laid out to reach the awkward paths: an empty script beside an unreadable one, a glued
 * open-error note, an owner pushed onto its own line and an IPv6 address with a port.
 */
#include "parse.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "report_format.h"
#include "test_archive.h"
#include "text.h"

namespace grindle::inspect {
namespace {

// A null mode marks a line that must be rejected. The other rows cover a size past 32 bits, owners
// that are names or bare numbers, and names holding single, doubled and trailing blanks, which
// must come back exactly as written.
TEST(ParseTest, ListingLines) {
  struct Case {
    const char* line;
    const char* mode;  // nullptr: not a listing line
    const char* owner;
    std::uint64_t size;
    const char* name;
  } cases[] = {
      {"-rw-r--r--  root root                   46  Mon Dec 07 2026  Halvermoorixd.conf", "-rw-r--r--", "root", 46,
       "Halvermoorixd.conf"},
      {"-rw-r--r--  root root            5000000000  Tue Jun 01 2100  big.dat", "-rw-r--r--", "root", 5000000000ull,
       "big.dat"},
      {"-rw-r--r--  www-data www-data           19  Mon Dec 07 2026  about us.html", "-rw-r--r--", "www-data", 19,
       "about us.html"},
      {"-rwxr-xr-x  4242 4242                   21  Mon Dec 07 2026  ghost.txt", "-rwxr-xr-x", "4242", 21, "ghost.txt"},
      {"drwxr-xr-x  root root                   60  Sat Dec 12 2026  name  with  blanks ", "drwxr-xr-x", "root", 60,
       "name  with  blanks "},
      {"/etc/quorbelin:", nullptr, nullptr, 0, nullptr},
      {"-rw-r--r--  root root", nullptr, nullptr, 0, nullptr},
      {"xrw-r--r--  root root                   46  Mon Dec 07 2026  x", nullptr, nullptr, 0, nullptr},
  };
  // The three rejected lines are a directory heading, a row cut off after its owners and a row
  // whose first mode character is not a known file type.
  for (const auto& c : cases) {
    std::optional<ListingEntry> e = parseListingLine(c.line);
    if (!c.mode) {
      EXPECT_FALSE(e) << c.line;
      continue;
    }
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->mode, c.mode);
    EXPECT_EQ(e->owner, c.owner);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->name, c.name);
  }
  // A link is listed as itself: its name, and its target apart.
  std::optional<ListingEntry> link =
      parseListingLine("lrwxrwxrwx  root root                   10  Mon Dec 07 2026  current.lic -> server.lic");
  // The size is the link's own, and the text after the arrow goes to the target field, not into
  // the name.
  ASSERT_TRUE(link);
  EXPECT_EQ(link->mode, "lrwxrwxrwx");
  EXPECT_EQ(link->size, 10u);
  EXPECT_EQ(link->name, "current.lic");
  EXPECT_EQ(link->linkTarget, "server.lic");
  // A row of question marks still gives an entry: the name is kept and the mode is left absent
  // rather than the row being dropped.
  std::optional<ListingEntry> unknown = parseListingLine("????  previous.lmd");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->mode);
  EXPECT_EQ(unknown->name, "previous.lmd");
}

TEST(ParseTest, HostLineKeepsTheBlanksOfTheKernelVersion) {
  // The release is the third word and the machine the last; everything in between, blanks
  // included, is the version.
  std::optional<HostLine> h =
      parseHostLine("Linux lichost 5.14.0-427.el9.x86_64 #1 SMP PREEMPT_DYNAMIC Fri May 10 2024 x86_64");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->nodename, "lichost");
  EXPECT_EQ(h->release, "5.14.0-427.el9.x86_64");
  EXPECT_EQ(h->version, "#1 SMP PREEMPT_DYNAMIC Fri May 10 2024");
  EXPECT_EQ(h->machine, "x86_64");
  // A collection note or an empty line in place of the host line gives no host at all.
  EXPECT_FALSE(parseHostLine("uname error, continuing..."));
  EXPECT_FALSE(parseHostLine(""));
}

const char* const kNetwork =
    "Sat Dec 12 13:23:25 2026\n\n"
    "Linux lichost 6.1.0 #1 SMP x86_64\n\n"
    "Devices\n=====================\n\n"
    "eth0:\t\ttx_packets =         10; rx_packets =         20\n"
    "\t\ttx_bytes   =       1000; rx_bytes   =       2000\n"
    "\t\trx_errors  =          3; tx_dropped =          0\n"
    "\t\tmac: [52:54:00:12:34:56]\n"
    "\t\tip4: [10.0.0.5]\n"
    "\t\tip6: [fe80::1]\n"
    "\ntun0:\t\tip4: [10.8.0.1]\n"
    "\n---------------------\n\n"
    "ifcfg scripts:\n\n"
    "/etc/sysconfig/network-scripts/ifcfg-eth0\nDEVICE=eth0\n\n"
    "/etc/sysconfig/network-scripts/ifcfg-nonl\nDEVICE=x\n"
    "/etc/sysconfig/network-scripts/ifcfg-unreadable\n"
    "/etc/sysconfig/network-scripts/ifcfg-empty\n\n"
    "\n---------------------\n\n"
    "udev rules:\n\n/etc/udev/rules.d/70-persistent-net.rules\nfile open error for /etc/udev/rules.d/70-persistent-net.rules, continuing...\n"
    "\n---------------------\n\n"
    "routes:\n\nKernel IP routing table\nDestination\tGateway\t\tGenmask\t\tIface\n"
    "0.0.0.0\t\t192.168.1.1\t0.0.0.0\t\teth0\n"
    "\n---------------------\n\n"
    "connection tests:\n\n"
    "connection to port  80 of     203.0.113.80 success\n"
    "connection to port  80 of    quorbelin.com failure\n"
    "\n---------------------\n\n"
    "netstat:\n\n"
    "Active Internet connections (only servers)\n"
    "Proto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name\n"
    "tcp\t0.0.0.0:27000\t\t0.0.0.0:*\t\tLISTEN\t\tcan't open directory /proc/77/fd, continuing...\n"
    "4242/Halvermoorixd\n"
    "tcp\t10.0.0.5:22\t\t10.0.0.9:5123\t\tESTABLISHED\t-\n"
    "file open error for /proc/net/tcp6, continuing...udp\t0.0.0.0:68\t\t0.0.0.0:*\t\tCLOSE\t\t12/-\n"
    "udp6\t2001:0db8:85a3:::443\t:::*\t\t\t\t\t--\n"
    "\n---------------------\n\n";

TEST(ParseTest, NetworkReportSections) {
  Network n = parseNetwork(kNetwork);
  ASSERT_EQ(n.interfaces.size(), 2u);
  const Interface& eth0 = n.interfaces[0];
  EXPECT_EQ(eth0.name, "eth0");
  // The first section has no line offset, so eth0 keeps its own line in the whole text.
  EXPECT_EQ(eth0.line, 8);
  // Counter columns are padded with blanks on both sides of the equals sign; the names and numbers
  // are trimmed, so "rx_bytes   =       2000" gives rx_bytes 2000.
  EXPECT_EQ(eth0.counters.at("rx_bytes"), 2000u);
  EXPECT_EQ(eth0.counters.at("rx_errors"), 3u);
  EXPECT_EQ(eth0.mac, "52:54:00:12:34:56");
  EXPECT_EQ(eth0.ip6, std::vector<std::string>{"fe80::1"});
  // tun0 carries its address on the block's first line, after the name, rather than on an indented
  // line of its own.
  EXPECT_EQ(n.interfaces[1].ip4, std::vector<std::string>{"10.8.0.1"});

  ASSERT_TRUE(n.ifcfg);
  const std::vector<IfcfgScript>& scripts = *n.ifcfg;
  ASSERT_EQ(scripts.size(), 4u);
  // Each script's text runs up to the next path less one newline: "DEVICE=eth0\n\n" keeps one
  // newline, "DEVICE=x\n" keeps none.
  EXPECT_EQ(scripts[0].text, "DEVICE=eth0\n");
  EXPECT_EQ(scripts[1].text, "DEVICE=x");  // the file had no final newline
  // The unreadable script's path is followed straight by the next path, so its text is absent,
  // while the empty script's path has just the section's newline after it and gives an empty text.
  EXPECT_FALSE(scripts[2].text);           // could not be opened
  EXPECT_EQ(scripts[3].text, "");
  // The rules file's path is followed by its open-error note, so there are no rules rather than
  // rules of that note's text.
  EXPECT_FALSE(n.udevRules);

  ASSERT_TRUE(n.routes);
  ASSERT_EQ(n.routes->size(), 1u);
  // Empty fields between doubled tabs are skipped, so the row splits into exactly four columns.
  EXPECT_EQ((*n.routes)[0].gateway, "192.168.1.1");
  EXPECT_EQ((*n.routes)[0].iface, "eth0");

  ASSERT_TRUE(n.connectionTests);
  const std::vector<ConnectionTest>& tests = *n.connectionTests;
  ASSERT_EQ(tests.size(), 2u);
  // The endpoint counts as numeric only when it holds nothing but digits and dots; the host name
  // in the second test does not.
  EXPECT_TRUE(tests[0].numeric);
  EXPECT_FALSE(tests[1].success);
  EXPECT_EQ(tests[1].endpoint, "quorbelin.com");

  ASSERT_TRUE(n.sockets);
  const std::vector<Socket>& s = *n.sockets;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].local.port, "27000");
  // The first row's owner field is a directory note, so the owner is read from the next report
  // line, and that row's line number is the owner's line.
  EXPECT_EQ(s[0].program, "Halvermoorixd");  // after the owner lookup's note
  EXPECT_EQ(s[0].pid, "4242");
  EXPECT_EQ(s[1].remote.address, "10.0.0.9");
  EXPECT_FALSE(s[1].pid);
  // The open-error note glued to the front of this row is cut away up to its "continuing..."
  // before the protocol is read.
  EXPECT_EQ(s[2].proto, "udp");  // behind the glued open-error note
  // The owner "12/-" gives pid 12, and the dash after the slash stands for no program.
  EXPECT_EQ(s[2].pid, "12");
  EXPECT_FALSE(s[2].program);
  // The port is taken after the last colon, so "2001:0db8:85a3:::443" splits into the address with
  // its trailing double colon and port 443.
  EXPECT_EQ(s[3].local.address, "2001:0db8:85a3::");
  // Only tabs and "--" follow the remote column; "--" is not a state word, so the row has no
  // state.
  EXPECT_FALSE(s[3].state);

  std::vector<CollectionNote> notes = collectionNotes("network.txt", kNetwork);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].line, 35);
}

TEST(ParseTest, DaemonControlStepsAndAnswers) {
  const char* text =
      "Sat Dec 12 13:23:25 2026\n\nquorControl info\n=====================\n"
      "Attempting to halt daemon:\n# systemctl stop quordaemon\n# systemctl status quordaemon\n"
      "   Active: inactive (dead)\n---------------------\n\n"
      "Attempting to start daemon:\n# systemctl start quordaemon\n# systemctl status quordaemon\n"
      "   Active: failed (Result: exit-code)\n---------------------\n\n"
      "Attempting to contact daemon for version:\nHalvermoorixd version 7.2.1\n---------------------\n\n"
      "Attempting to contact daemon for time:\n---------------------\n\n"
      "Attempting to contact daemon for license usage:\nSeats: 3\nmore\n---------------------\n\n"
      "failure to open /etc/httpd/logs/error_log, continuing...\n";
  DaemonControl c = parseDaemonControl(text);
  EXPECT_EQ(c.before, "inactive");
  EXPECT_EQ(c.after, "failed");
  // An answer's text is whatever stands between its heading and the separator, with its line
  // number kept beside it.
  ASSERT_TRUE(c.answers.version);
  EXPECT_EQ(c.answers.version->text, "Halvermoorixd version 7.2.1");
  EXPECT_EQ(c.answers.version->line, 17);
  ASSERT_TRUE(c.answers.time);
  // A heading followed at once by the separator is an answer with empty text, not a missing one;
  // only an unasked question, such as the pid here, is absent.
  EXPECT_EQ(c.answers.time->text, "");
  ASSERT_TRUE(c.answers.licenseUsage);
  EXPECT_EQ(c.answers.licenseUsage->text, "Seats: 3\nmore");
  EXPECT_FALSE(c.answers.pid);
  ASSERT_EQ(c.copyFailures.size(), 1u);
  // A "failure to open ..., continuing..." line after the steps is kept as a copy failure with the
  // path between the two.
  EXPECT_EQ(c.copyFailures[0].path, "/etc/httpd/logs/error_log");

  DaemonControl missing = parseDaemonControl(
      "Sat Dec 12 13:23:25 2026\n\nquorControl info\n=====================\n"
      "cannot stat /etc/quorbelin/bin/quorControl, continuing...\n\n");
  // A "cannot stat" note on the control tool in place of any step marks the tool as not found.
  EXPECT_FALSE(missing.toolFound);
}

// What the stop or start itself said stands between its command line and
// the status's: it is not the unit's status.
TEST(ParseTest, DaemonControlStepWithTheServiceManagersWords) {
  DaemonControl c = parseDaemonControl(
      "Attempting to start daemon:\n# systemctl start quordaemon\n"
      "Job for quordaemon.service failed. Active: active\n"
      "The daemon's start did not succeed (systemctl exit status 1): check the unit quordaemon "
      "now (systemctl status quordaemon).\n"
      "# systemctl status quordaemon\n   Active: failed (Result: exit-code)\n"
      "---------------------\n\n");
  EXPECT_EQ(c.after, "failed");
  ASSERT_EQ(c.afterStatus.size(), 1u);
  EXPECT_EQ(c.afterStatus[0].line, 6);
}

// A unit still coming up after its start has its status read twice, around
// the collector's wait: the state judged is the second one.
TEST(ParseTest, DaemonControlStartWaitedForWhileActivating) {
  DaemonControl c = parseDaemonControl(
      "Attempting to start daemon:\n# systemctl start quordaemon\n"
      "# systemctl status quordaemon\n   Active: activating (start)\n"
      "The daemon is still starting (activating): waiting up to 120 s before judging its state.\n"
      "# systemctl status quordaemon\n   Active: active (running)\n"
      "---------------------\n\n");
  EXPECT_EQ(c.after, "active");
  EXPECT_EQ(c.afterSub, "running");
  ASSERT_EQ(c.afterStatus.size(), 1u);
  EXPECT_EQ(c.afterStatus[0].line, 7);
}

// The answers are typed fields, filled by the question's key from the
// collector's own list: every question it asks has its field, and the JSON
// document names the answers by those keys.
TEST(ParseTest, EveryQuestionOfTheCollectorHasItsAnswerField) {
  std::string text = "Sat Dec 12 13:23:25 2026\n\nquorControl info\n=====================\n";
  std::set<std::string> keys;
  // One report holds every query's heading with an answer naming its key, so each field can be
  // checked against its own text.
  for (const layout::DaemonQuery& q : layout::kDaemonQueries) {
    text += std::string(q.heading) + "answer to " + q.key + "\n---------------------\n\n";
    keys.insert(q.key);
  }
  // The answer type's field table must have exactly one entry per distinct query key, no more and
  // no fewer.
  EXPECT_EQ(std::size(PerQuery<int>::fields), keys.size());
  DaemonControl c = parseDaemonControl(text);
  for (const layout::DaemonQuery& q : layout::kDaemonQueries) {
    // find gives a pointer to the field for a key and null for an unknown one, so the first
    // assertion catches a query without a field.
    const std::optional<Answer>* answer = c.answers.find(q.key);
    ASSERT_TRUE(answer) << q.key << " has no field";
    ASSERT_TRUE(*answer) << q.key;
    EXPECT_EQ((*answer)->text, std::string("answer to ") + q.key);
  }
  EXPECT_EQ(c.answers.licenseStatus->text, "answer to licenseStatus");
  std::set<std::string> written;
  const json doc = c;
  // The JSON document must name the answers by the same keys as the query list.
  for (const auto& [key, answer] : doc["answers"].items()) written.insert(key);
  EXPECT_EQ(written, keys);
}

// A small bundle read into its typed summary; its document keeps the keys
// the shipped schema names.
TEST(ParseTest, ABundleGivesItsTypedSummaryAndTheSameDocument) {
  const std::string stamp = "Sat Dec 12 13:23:25 2026\n\n";
  Bundle b = readBundleFromMemory(
      "t.tgz",
      testing::makeArchive({
          {"QuorbelinDiagnostic/daemon.txt", stamp + "Linux lichost 6.1.0 #1 SMP x86_64\n"},
          {"QuorbelinDiagnostic/proclist.txt",
           stamp + "UID: root\tPID: 51\tCMD: /etc/quorbelin/bin/Halvermoorixd -d\n"
                   "UID: root\tPID: 52\tCMD: /etc/quorbelin/bin/Halvermoorixd-worker\n"},
          {"QuorbelinDiagnostic/daemonControl.txt",
           stamp + "quorControl info\n=====================\n"
                   "Attempting to contact daemon for version:\n  Halvermoorixd version 7.2.1  \n"
                   "---------------------\n\n"},
          {"QuorbelinDiagnostic/systemctl.log", stamp + "# systemctl status quordaemon\n   Active: active (running)\n"},
          {"QuorbelinDiagnostic/Halvermoorixd.conf", "# port\nport = 27001\n"},
          {"QuorbelinDiagnostic/license/server.lic", "x"},
      }));
  BundleFacts f = parseBundleFacts(b);
  ASSERT_TRUE(f.host);
  EXPECT_EQ(f.host->nodename, "lichost");
  // The kernel is the release word of the host line in daemon.txt.
  EXPECT_EQ(f.kernel, "6.1.0");
  // The blanks around the version answer are trimmed away.
  EXPECT_EQ(f.daemon.version, "Halvermoorixd version 7.2.1");
  EXPECT_FALSE(f.daemon.time);
  EXPECT_FALSE(f.unit.before);
  EXPECT_EQ(f.unit.after, "active");  // no restart step: the final state stands in
  ASSERT_TRUE(f.daemonProcesses);
  // Only the process whose command runs the daemon program itself counts; "-worker" makes another
  // program.
  ASSERT_EQ(f.daemonProcesses->size(), 1u);  // the worker is another program
  EXPECT_EQ((*f.daemonProcesses)[0].pid, "51");
  ASSERT_TRUE(f.config && f.config->settings);
  EXPECT_EQ(f.config->settings->port, 27001u);
  // The port setting's line is 2 because the comment line comes first in the config file.
  EXPECT_EQ(f.config->settings->line, 2);
  EXPECT_EQ(f.licences.copied, std::vector<std::string>{"server.lic"});
  EXPECT_FALSE(f.network);
  EXPECT_FALSE(f.manifest);

  json doc = f.toJson();
  std::set<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"daemonInfo", "webpage", "diskSpace", "pidFiles", "processes", "syslog",
                                         "systemctl", "journal", "daemonControl", "network", "host", "kernel",
                                         "distribution", "unit", "daemon", "licences", "daemonProcesses", "config", "duplicateMembers",
                                         "manifest", "collected", "members", "incomplete", "bundleNotes", "errorBursts",
                                         "hostState"}));
  // With no network.txt in the archive the network key is still written, as null.
  EXPECT_TRUE(doc["network"].is_null());
  EXPECT_EQ(doc["config"], json::parse(R"({"present":true,"report":"Halvermoorixd.conf",
                                          "settings":{"port":27001,"line":2}})"));
  EXPECT_EQ(doc["daemonProcesses"], json::parse(R"([{"pid":"51","line":3}])"));
  // The version answer is written with a count of its lines; a one-line answer gives 1.
  EXPECT_EQ(doc["daemonControl"]["answers"]["version"]["lines"], 1);
}

// license.json gives each licence original as the collector read it, the
// copies of an obfuscated bundle notwithstanding; a broken one is a note.
TEST(ParseTest, LicenceOriginalsComeFromTheirRecord) {
  auto parse = [](const std::string& record) {
    std::vector<testing::Entry> members = {{"QuorbelinDiagnostic/license/h-5a1f93c2.lic", "LICENSE x"}};
    // An empty record string leaves license.json out of the archive altogether.
    if (!record.empty()) members.push_back({"QuorbelinDiagnostic/license.json", record});
    return parseBundleFacts(readBundleFromMemory("t.tgz", testing::makeArchive(members)));
  };
  // The second licence has no name and is dropped; the third keeps its name though its size is not
  // a number.
  BundleFacts f = parse(R"({"licences": [
      {"name": "h-5a1f93c2.lic", "size": 133, "sha256": "b97c", "terms": [
        {"line": 1, "expiry": "31-dec-2027", "seats": "25"}, {"line": 3, "seats": 7}, {"line": -4, "seats": "5"}]},
      {"size": 1},
      {"name": "data.lmd", "size": "many"}]})");
  ASSERT_EQ(f.licences.originals.size(), 2u);
  const LicenceOriginal& lic = f.licences.originals[0];
  EXPECT_EQ(lic.name, "h-5a1f93c2.lic");
  EXPECT_EQ(lic.size, 133u);
  EXPECT_EQ(lic.sha256, "b97c");
  // The term with seats given as a number, not a string, is read as having neither term and
  // dropped; the one with line -4 stays.
  ASSERT_EQ(lic.terms.size(), 2u);  // a line with neither term is dropped
  EXPECT_EQ(lic.terms[0].expiry, "31-dec-2027");
  EXPECT_EQ(lic.terms[0].seats, "25");
  EXPECT_EQ(lic.terms[1].line, 0);  // no line number below 1
  // The third licence's size "many" is read as absent and shows as 0.
  EXPECT_EQ(f.licences.originals[1].size, 0u);
  EXPECT_EQ(f.licences.copied, std::vector<std::string>{"h-5a1f93c2.lic"});
  EXPECT_EQ(f.toJson()["licences"]["originals"][0]["terms"][0],
            json::parse(R"({"line":1,"expiry":"31-dec-2027","seats":"25"})"));
  // A size that is not a number is absent, and said so once.
  ASSERT_EQ(f.incomplete.size(), 1u);
  EXPECT_EQ(f.incomplete[0].text, "license.json: licences[2].size = \"many\" is not a number, read as absent");

  // Without a license.json there are no originals and no note about it.
  EXPECT_TRUE(parse("").licences.originals.empty());
  // A record that does not parse gives no originals and one note naming license.json.
  BundleFacts broken = parse("{\"licences\": [");
  EXPECT_TRUE(broken.licences.originals.empty());
  ASSERT_EQ(broken.incomplete.size(), 1u);
  EXPECT_EQ(broken.incomplete[0].report, "license.json");
}

TEST(ParseTest, ProcessSearchesAndDiskSpace) {
  // A new timestamp line begins another search block; the "can't open file" note in between gives
  // no process.
  ProcessList p = parseProcList(
      "Sat Dec 12 13:23:25 2026\n\nUID: root\tPID: 51\tCMD: /etc/quorbelin/bin/Halvermoorixd\n"
      "PID: 52\tCMD: Halver\twith tab\ncan't open file /proc/9/cmdline, continuing...\n"
      "Sat Dec 12 13:23:26 2026\n\nUID: daemon\tPID: 80\tCMD: postgres\n");
  ASSERT_EQ(p.processes.size(), 3u);
  EXPECT_EQ(p.processes[0].search, "Halver");
  EXPECT_FALSE(p.processes[1].user);
  EXPECT_EQ(p.processes[1].cmd, "Halver\twith tab");
  EXPECT_EQ(p.processes[2].search, "postgres");
  EXPECT_EQ(p.processes[2].line, 8);

  // The free space of /boot is past 32 bits; the "error stat-ing" note still gives a directory,
  // with no free space.
  DiskSpace d = parseDiskSpace("Sat Dec 12 13:23:25 2026\n\nFree space available for selected directories:\n\n"
                               "/boot:\t85170450432 bytes\nerror stat-ing /home, continuing...\n\n");
  ASSERT_EQ(d.dirs.size(), 2u);
  EXPECT_EQ(d.dirs[0].free, 85170450432ull);
  EXPECT_FALSE(d.dirs[1].free);
  EXPECT_EQ(d.dirs[1].dir, "/home");
}

TEST(TextTest, Utf8SafeReplacesOnlyInvalidSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {"a\xc3", "a\xef\xbf\xbd"},                            // cut sequence
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},              // overlong "/"
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // Valid multi-byte text passes through unchanged; each case of a cut, overlong or surrogate
  // sequence gives one substitute per byte.
  for (const auto& c : cases) EXPECT_EQ(utf8Safe(c.in), c.out);
}

TEST(TextTest, Times) {
  // The ctime form is read as UTC: the first second of 1970 gives 0, and the same moment in ISO
  // form gives the same value.
  EXPECT_EQ(parseCtime("Thu Jan  1 00:00:00 1970"), 0);
  EXPECT_EQ(parseCtime("Sat Dec 12 13:23:25 2026"), findIsoTime("at 2026-12-12 13:23:25 UTC"));
  // A three-digit year and a line of another format both give no time.
  EXPECT_FALSE(parseCtime("Sat Dec 12 13:23:25 202"));
  EXPECT_FALSE(parseCtime("UID: root\tPID: 1\tCMD: x"));
  EXPECT_FALSE(findIsoTime("no time here"));
}

// Logs give facts of bounded size whatever their length: the count, the
// first and the most recent lines with their numbers, long lines cut. The
// journal's zone word (read by the clock check) survives.
TEST(ParseTest, LogsAreKeptAsACountAndAnExcerpt) {
  std::string journal = "Sat Dec 12 13:23:25 2026\n\n# journalctl -x -u quordaemon\n"
                        "-- Logs begin at Mon 2026-12-07 09:00:00 EST. --\n";
  std::string syslog = "Sat Dec 12 13:23:25 2026\n\n";
  std::size_t longLine = 0;
  for (int i = 1; i <= 5000; ++i) {
    std::string line = "Dec 07 09:00:04 lichost Halvermoorixd[4242]: entry " + std::to_string(i);
    if (i == 3) longLine = (line += std::string(10000, 'x')).size();
    journal += line + "\n";
    syslog += line + "\n";
  }
  Journal j = parseJournal(journal);
  ASSERT_TRUE(j.zone);
  EXPECT_EQ(j.zone->zone, "EST");
  // The 5000 entries and the "-- Logs begin" line make 5001.
  EXPECT_EQ(j.entryCount, 5001u);  // the "-- Logs begin" line is one
  EXPECT_EQ(j.entriesLeftOut, 5001u - kExcerptHead - kExcerptTail);
  ASSERT_EQ(j.entries.size(), kExcerptHead + kExcerptTail);
  EXPECT_EQ(j.entries[0].line, 4);
  EXPECT_EQ(j.entries.back().line, 5004);
  EXPECT_TRUE(endsWith(j.entries.back().text, "entry 5000"));
  // entries[3] is entry 3, the long one: it is cut below the byte cap and ends with its full
  // length in bytes.
  std::string cut = j.entries[3].text;
  EXPECT_LT(cut.size(), kExcerptLineBytes + 40);
  EXPECT_TRUE(endsWith(cut, "... (" + std::to_string(longLine) + " bytes)")) << cut.substr(cut.size() - 30);

  Syslog s = parseSyslog(syslog);
  EXPECT_EQ(s.matchCount, 5000u);
  ASSERT_EQ(s.matches.size(), kExcerptHead + kExcerptTail);
  // The syslog's lines run from 3 to 5002, so the first line of the tail excerpt is 5002 minus the
  // tail size plus one.
  EXPECT_EQ(s.matches[kExcerptHead].line, static_cast<int>(5002 - kExcerptTail + 1));

  // A short log is kept whole, and reads as it always did in the JSON.
  Syslog small = parseSyslog("Sat Dec 12 13:23:25 2026\n\na\nb\n");
  // Under the excerpt sizes nothing is left out and the count matches the lines kept.
  EXPECT_EQ(json(small), json::parse(R"({"matches":[{"line":3,"text":"a"},{"line":4,"text":"b"}],
                                         "matchCount":2,"matchesLeftOut":0})"));
}

// A report made of nothing but "continuing..." lines gives a few findings'
// worth of them and one note with the count, not one fact per line.
TEST(ParseTest, IncompleteCollectionLinesAreCappedPerReport) {
  std::string daemon = "Sat Dec 12 13:23:25 2026\n\n";
  // Three thousand "failure to copy" lines build a report made of nothing but
  // incomplete-collection notes.
  for (int i = 0; i < 3000; ++i) daemon += "failure to copy /etc/quorbelin/x" + std::to_string(i) + ".lic, continuing...\n";
  Bundle b = readBundleFromMemory("t.tgz", testing::makeArchive({{"QuorbelinDiagnostic/daemon.txt", daemon}}));
  json facts = parseBundle(b);
  // Fifty notes are kept, and one bundle note counts the other 2950 (3000 minus 50).
  EXPECT_EQ(facts["incomplete"].size(), 50u);
  ASSERT_EQ(facts["bundleNotes"].size(), 1u);
  EXPECT_EQ(facts["bundleNotes"][0],
            "capped: 2950 more lines of daemon.txt that say the collection was incomplete left out");
}

}  // namespace
}  // namespace grindle::inspect
