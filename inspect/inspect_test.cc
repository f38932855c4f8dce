// The whole program over a run of bundles: no bundle stops the others, and
// the exit status tells a script what it asked.
#include "inspect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "report/test_support.h"
#include "test_archive.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

const std::string kTs = "Sat Dec 12 13:23:25 2026\n\n";

// A bundle of `more`, with a daemon.txt naming `host` unless `more` has one.
std::string bundleOf(const std::string& host, const std::vector<testing::Entry>& more = {}) {
  std::vector<testing::Entry> entries = more;
  bool hasDaemonInfo = false;
  for (const testing::Entry& e : more) hasDaemonInfo |= e.path == "QuorbelinDiagnostic/daemon.txt";
  if (!hasDaemonInfo)
    entries.push_back({"QuorbelinDiagnostic/daemon.txt", kTs + "Linux " + host + " 6.1.0 #1 SMP x86_64\n\n"});
  return testing::makeArchive(entries);
}

struct Outcome {
  int status;
  std::string out, err;
};
Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = runInspect(args, out, err, false);
  return {status, out.str(), err.str()};
}

// Three bundles: a plain one, one whose records hold every number that
// once stopped the run (1e400, 2^64, nesting past the limit) and a file
// that is no bundle. The first two are shown, the third is one unreadable
// row, the page is written, and the exit status says a bundle was unreadable.
TEST(InspectTest, APoisonedBundleAmongGoodOnesStopsNothing) {
  grindle::testing::ScopedTempDir tmp;
  std::ofstream(tmp / "a.tgz", std::ios::binary) << bundleOf("alpha");
  std::ofstream(tmp / "b.tgz", std::ios::binary)
      << bundleOf("bravo", {{"QuorbelinDiagnostic/facts.json",
                             R"({"collectedAt": 1e400, "fileSystems": {"/var": {"freeBytes": 18446744073709551616}}})"},
                            {"QuorbelinDiagnostic/manifest.json", std::string(5000, '[')}});
  std::ofstream(tmp / "c.tgz", std::ios::binary) << "not a bundle";
  const std::vector<std::string> bundles = {tmp / "a.tgz", tmp / "b.tgz", tmp / "c.tgz"};

  std::vector<std::string> args = {"--json"};
  args.insert(args.end(), bundles.begin(), bundles.end());
  Outcome r = run(args);
  EXPECT_EQ(r.status, 1) << r.err;
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["hosts"].size(), 2u);
  EXPECT_EQ(doc["hosts"][0]["host"], "alpha");
  EXPECT_EQ(doc["hosts"][1]["host"], "bravo");
  ASSERT_EQ(doc["unreadable"].size(), 1u);
  EXPECT_EQ(doc["unreadable"][0]["bundle"], tmp / "c.tgz");
  std::string notes = doc["hosts"][1]["facts"]["incomplete"].dump();
  for (const char* said : {"collectedAt = 1e400", "freeBytes = 18446744073709551616", "manifest.json nests deeper"})
    EXPECT_NE(notes.find(said), std::string::npos) << said << " in " << notes;

  args = {"--html", tmp / "page.html"};
  args.insert(args.end(), bundles.begin(), bundles.end());
  r = run(args);
  EXPECT_EQ(r.status, 1) << r.err;
  std::string page = grindle::testing::readFile(tmp / "page.html");
  for (const char* shown : {"alpha", "bravo", "c.tgz"}) EXPECT_NE(page.find(shown), std::string::npos) << shown;
  EXPECT_NE(r.out.find("c.tgz: unreadable: "), std::string::npos) << r.out;
}

// --fail-on: status 3 when a host reached the severity (whatever else),
// else the usual status; a word it does not know is a usage error.
TEST(InspectTest, FailOnGivesItsOwnStatus) {
  grindle::testing::ScopedTempDir tmp;
  // Only daemon.txt: reports missing are warnings, no licence is critical.
  std::ofstream(tmp / "warning.tgz", std::ios::binary)
      << bundleOf("w", {{"QuorbelinDiagnostic/daemon.txt", kTs + "Linux w 6.1.0 #1 SMP x86_64\n\nFile Info\n"
                                                                  "=====================\n/etc/quorbelin:\n"
                                                                  "-rw-r--r--  root root  65  Mon Dec 07 2026  a.lic\n"},
                        {"QuorbelinDiagnostic/license/a.lic", "LICENSE"}});
  std::ofstream(tmp / "critical.tgz", std::ios::binary)
      << bundleOf("c", {{"QuorbelinDiagnostic/daemon.txt",
                         kTs + "Linux c 6.1.0 #1 SMP x86_64\n\nFile Info\n=====================\n/etc/quorbelin:\n"}});
  std::ofstream(tmp / "bad.tgz", std::ios::binary) << "not a bundle";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"warning.tgz"}, 0},
      {{"--fail-on", "critical", "warning.tgz"}, 0},
      {{"--fail-on", "warning", "warning.tgz"}, kFailOnStatus},
      {{"--fail-on=critical", "warning.tgz", "critical.tgz"}, kFailOnStatus},
      {{"--fail-on", "critical", "--json", "critical.tgz"}, kFailOnStatus},
      {{"--fail-on", "critical", "warning.tgz", "bad.tgz"}, 1},
      {{"--fail-on", "critical", "critical.tgz", "bad.tgz"}, kFailOnStatus},
      {{"--fail-on", "info", "warning.tgz"}, 2},
      {{"--fail-on"}, 2},
  };
  for (Case& c : cases) {
    for (std::string& a : c.args)
      if (a.find(".tgz") != std::string::npos) a = tmp / a;
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.out << r.err;
  }
}

}  // namespace
}  // namespace grindle::inspect
