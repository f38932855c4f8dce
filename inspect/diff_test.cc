#include "diff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/test_support.h"
#include "test_archive.h"

namespace grindle::inspect {
namespace {

using testing::Entry;
using testing::makeArchive;

// A bundle of the given reports (names below QuorbelinDiagnostic/).
Bundle bundleOf(const std::vector<std::pair<std::string, std::string>>& reports) {
  std::vector<Entry> entries;
  for (const auto& [name, text] : reports) entries.push_back({"QuorbelinDiagnostic/" + name, text});
  return readBundleFromMemory("b.tgz", makeArchive(entries), diffReadLimits());
}

// "change fact old-line new-line" per difference of one group.
std::vector<std::string> summary(const DiffReport& r, const std::string& group) {
  std::vector<std::string> out;
  for (const Difference& d : r.differences)
    if (d.group == group)
      out.push_back(d.change + " " + d.fact + " " + (d.before ? std::to_string(d.before->line) : "-") + " " +
                    (d.after ? std::to_string(d.after->line) : "-"));
  return out;
}

// Changed lines of a configuration file keep their own line numbers on
// each side: an insertion does not make every later line a change, and a
// run of changed lines pairs up in order.
TEST(DiffTest, ConfigurationFilesGiveChangedLinesWithTheirNumbers) {
  struct Case {
    const char* what;
    std::string before, after;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"unchanged", "port=27000\nlog=/x\n", "port=27000\nlog=/x\n", {}},
      {"a setting changed", "port=27000\nlog=/x\n", "port=27010\nlog=/x\n",
       {"changed Halvermoorixd.conf: port 1 1"}},
      {"a line inserted in the middle", "a=1\nb=2\nc=3\n", "a=1\nnew=0\nb=2\nc=3\n",
       {"added Halvermoorixd.conf: new - 2"}},
      {"a line removed", "a=1\nb=2\nc=3\n", "a=1\nc=3\n", {"removed Halvermoorixd.conf: b 2 -"}},
      {"two lines became one", "# x\na=1\nb=2\nz=9\n", "# x\na=5\nz=9\n",
       {"changed Halvermoorixd.conf: a 2 2", "removed Halvermoorixd.conf: b 3 -"}},
      {"a changed line that is no setting", "# one\n", "# two\n", {"changed Halvermoorixd.conf 1 1"}},
      {"a line moved to the end", "a=1\nb=2\nc=3\n", "b=2\nc=3\na=1\n",
       {"removed Halvermoorixd.conf: a 1 -", "added Halvermoorixd.conf: a - 3"}},
  };
  for (const Case& c : cases) {
    Bundle a = bundleOf({{"Halvermoorixd.conf", c.before}});
    Bundle b = bundleOf({{"Halvermoorixd.conf", c.after}});
    EXPECT_EQ(summary(diffBundles(a, b), "configuration"), c.expected) << c.what;
  }
}

TEST(DiffTest, AConfigurationFileOnOneSideOnlyIsOneDifference) {
  Bundle a = bundleOf({{"license/server.lic", "LICENSE x 31-dec-2027\n"}});
  Bundle b = bundleOf({{"license/new.lic", "LICENSE y\n"}, {"license/server.lic", "LICENSE x 31-dec-2027\n"}});
  EXPECT_EQ(summary(diffBundles(a, b), "configuration"), std::vector<std::string>{"added license/new.lic - 1"});
}

// Free space moves by itself; only a move of more than a few percent of
// the larger figure is a difference.
TEST(DiffTest, FreeSpaceWithinAFewPercentIsNoDifference) {
  struct Case {
    const char* before;
    const char* after;
    bool differs;
  } cases[] = {
      {"1000000000", "1000000000", false}, {"1000000000", "970000000", false}, {"1000000000", "1040000000", false},
      {"1000000000", "900000000", true},   {"1000000000", "2000000000", true}, {"0", "0", false},
      {"0", "100", true},
  };
  for (const auto& c : cases) {
    auto report = [](const char* free) {
      return std::string("Sat Dec 12 18:24:25 2026\n\nFree space available for selected directories:\n\n/var:\t") +
             free + " bytes\n";
    };
    DiffReport r = diffBundles(bundleOf({{"diskspace.txt", report(c.before)}}),
                               bundleOf({{"diskspace.txt", report(c.after)}}));
    EXPECT_EQ(summary(r, "disk").size(), c.differs ? 1u : 0u) << c.before << " -> " << c.after;
  }
}

// Two findings of one check that differ in a port are two facts: a failure
// that moved from port 80 to port 443 is one gone and one new.
TEST(DiffTest, FindingsOfOneCheckOnOtherPortsAreOtherFacts) {
  auto network = [](const char* port80, const char* port443) {
    return std::string("Sat Dec 12 18:24:25 2026\n\nLinux vm 6.1 #1 SMP x86_64\n\nDevices\n=====================\n") +
           "\n---------------------\n\nconnection tests:\n\n" + "connection to port  80 of     203.0.113.80 " + port80 +
           "\nconnection to port 443 of     203.0.113.80 " + port443 + "\n\n---------------------\n\n";
  };
  DiffReport r = diffBundles(bundleOf({{"network.txt", network("failure", "success")}}),
                             bundleOf({{"network.txt", network("success", "failure")}}));
  std::vector<std::string> findings;
  for (const Difference& d : r.differences)
    if (d.group == "findings" && d.fact.rfind("connection-test-failed", 0) == 0) findings.push_back(d.change + " " + d.fact);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_NE(findings[0].find("port 443"), std::string::npos);
  EXPECT_NE(findings[1].find("port 80"), std::string::npos);
  EXPECT_EQ(findings[0].substr(0, 5), "added");
  EXPECT_EQ(findings[1].substr(0, 7), "removed");
}

// The comparison keeps what its facts are made of and passes over the
// copied logs, however large.
TEST(DiffTest, ReadsTheReportsAndConfigurationButNotTheCopiedLogs) {
  Bundle b = bundleOf({{"network.txt", "n\n"},
                       {"server.log", std::string(1 << 20, 'x')},
                       {"error_log", "e\n"},
                       {"Halvermoorixd.conf", "port=1\n"},
                       {"postgresql.conf", "p\n"},
                       {"license/server.lic", "L\n"},
                       {"daemonControl.txt", "d\n"}});
  ASSERT_TRUE(b.readable()) << b.error;
  std::vector<std::string> names;
  for (const Member& m : b.members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"network.txt", "Halvermoorixd.conf", "postgresql.conf",
                                             "license/server.lic", "daemonControl.txt"}));
}

// A bundle whose reading stopped part way (here: damage after its first
// member; the time limit and the caps stop it the same way) cannot show
// that nothing changed: the comparison says it is incomplete, with exit
// status 3, in every output.
TEST(DiffTest, ABundleNotReadWholeMakesTheComparisonIncomplete) {
  const std::string network = "Sat Dec 12 13:23:25 2026\n\nLinux lichost 6.1.0 #1 SMP x86_64\n\n";
  std::string noise;  // does not compress, so the cut falls inside it
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string whole = makeArchive({{"QuorbelinDiagnostic/network.txt", network},
                                         {"QuorbelinDiagnostic/daemon.txt", noise}});
  grindle::testing::ScopedTempDir tmp;
  std::ofstream(tmp / "old.tgz", std::ios::binary) << whole;
  std::ofstream(tmp / "new.tgz", std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"--json"}}) {
    std::vector<std::string> args = options;
    args.push_back(tmp / "old.tgz");
    args.push_back(tmp / "old.tgz");
    std::ostringstream out, err;
    EXPECT_EQ(runDiff(args, out, err, false), 0) << "the same bundle twice: " << out.str() << err.str();
    args.back() = tmp / "new.tgz";
    std::ostringstream cutOut, cutErr;
    EXPECT_EQ(runDiff(args, cutOut, cutErr, false), 3) << cutOut.str() << cutErr.str();
    EXPECT_EQ(cutOut.str().find("no differences"), std::string::npos) << cutOut.str();
    EXPECT_NE(cutOut.str().find("new.tgz: damaged or truncated archive after "), std::string::npos)
        << cutOut.str();
  }
}

}  // namespace
}  // namespace grindle::inspect
