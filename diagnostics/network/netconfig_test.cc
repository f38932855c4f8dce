/*
 * Tests the three netconfig sections against fixture files in a temporary directory, comparing the
 * whole section text up to and including the separator. The ifcfg test builds its expectation from
 * the directory's own listing order, since that order is not sorted. The route tests feed
 * hand-written route tables to check which lines decode and how the columns line up.
 */
#include "network/netconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::makeDirs;
using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::writeFile;

// The separator every section ends with, as it appears in the report.
const char kSeparator[] = "\n---------------------\n\n";

TEST(Ifcfg, CopiesRegularFilesWhoseNameHoldsIfcfgInDirectoryOrder) {
  ScopedTempDir tmp;
  std::string dir = tmp / "network-scripts/";
  makeDirs(dir + "ifcfg.d");
  std::string longLine(300, 'L');
  writeFile(dir + "ifcfg-eth0", "DEVICE=eth0\n" + longLine + "\n");
  writeFile(dir + "ifcfg-eth0.bak", "DEVICE=eth0\nONBOOT=no\n");
  writeFile(dir + "old-ifcfg", "DEVICE=old\n");
  writeFile(dir + "ifcfg-empty", "");
  writeFile(dir + "ifcfg-nonl", "DEVICE=nonl");
  writeFile(dir + "route-eth0", "10.0.0.0/8 via 10.0.0.1\n");
  // ifcfg-lo is a symbolic link, so it is left out even though its target is copied under its own
  // name. The subdirectory ifcfg.d is left out as well, and route-eth0 lacks ifcfg in its name.
  ASSERT_EQ(symlink("ifcfg-eth0", (dir + "ifcfg-lo").c_str()), 0);

  // Each script's text is followed by one newline, so a script that ends in a newline shows a
  // blank line after it, and the empty script shows a lone newline. old-ifcfg counts because ifcfg
  // may appear anywhere in the name.
  std::map<std::string, std::string> blocks = {
      {"ifcfg-eth0", "DEVICE=eth0\n" + longLine + "\n\n"},
      {"ifcfg-eth0.bak", "DEVICE=eth0\nONBOOT=no\n\n"},
      {"old-ifcfg", "DEVICE=old\n\n"},
      {"ifcfg-empty", "\n"},
      {"ifcfg-nonl", "DEVICE=nonl\n"},
  };
  // The scripts come in the order the directory gives them.
  std::string expected = "ifcfg scripts:\n\n";
  std::optional<std::vector<DirEntry>> order = listDirectory(dir, Order::AsRead);
  ASSERT_TRUE(order);
  for (const DirEntry& e : *order) {
    auto block = blocks.find(e.name);
    if (block != blocks.end()) expected += dir + e.name + "\n" + block->second;
  }
  expected += kSeparator;

  MemoryReport mem;
  // The descriptor count must match after the call, so the held directory and every opened script
  // are closed.
  int fds = testing::countOpenFds();
  ifcfg(mem.report(), dir);
  EXPECT_EQ(testing::countOpenFds(), fds);
  EXPECT_EQ(mem.text(), expected);
}

// The error line takes the place of the scripts, and the separator still follows.
TEST(Ifcfg, MissingDirectory) {
  ScopedTempDir tmp;
  MemoryReport mem;
  ifcfg(mem.report(), tmp / "none/");
  EXPECT_EQ(mem.text(), "ifcfg scripts:\n\ndirectory open error for " + (tmp / "none/") +
                            ", continuing...\n" + kSeparator);
}

// The rules text has no final newline and none is added before the separator. A missing file
// leaves its path line followed by the error.
TEST(UdevRules, CopiedWholeOrSaidMissing) {
  ScopedTempDir tmp;
  std::string rules = std::string(250, '#') + "\nSUBSYSTEM==\"net\", NAME=\"eth0\"";
  writeFile(tmp / "70-persistent-net.rules", rules);
  {
    MemoryReport mem;
    udevRules(mem.report(), tmp / "70-persistent-net.rules");
    EXPECT_EQ(mem.text(),
              "udev rules:\n\n" + (tmp / "70-persistent-net.rules") + "\n" + rules + kSeparator);
  }
  MemoryReport mem;
  udevRules(mem.report(), tmp / "missing.rules");
  EXPECT_EQ(mem.text(), "udev rules:\n\n" + (tmp / "missing.rules") + "\nfile open error for " +
                            (tmp / "missing.rules") + ", continuing...\n" + kSeparator);
}

// A heading like the kernel's, with trailing padding. routes discards the first line whatever it
// holds.
const char kRouteHeading[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n";
const char kTableHeading[] =
    "routes:\n\nKernel IP routing table\nDestination\tGateway\t\tGenmask\t\tIface\n";

// Writes the table to a temporary file and returns the whole section routes makes from it.
std::string routeReport(const std::string& table) {
  ScopedTempDir tmp;
  writeFile(tmp / "route", table);
  MemoryReport mem;
  routes(mem.report(), tmp / "route");
  return mem.text();
}

TEST(Routes, ColumnsOfDecodedAddresses) {
  std::string table = std::string(kRouteHeading) +
                      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      "veth-long-name\t0302010A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n";
  EXPECT_EQ(routeReport(table), std::string(kTableHeading) +
                                    "0.0.0.0\t\t192.168.1.1\t0.0.0.0\t\teth0\n"
                                    "192.168.1.0\t0.0.0.0\t\t255.255.255.0\teth0\n"
                                    "10.1.2.3\t0.0.0.0\t\t255.255.255.255\tveth-long-name\n" +
                                    kSeparator);
}

TEST(Routes, LinesThatDoNotDecodeAreSkippedAndTheRestReported) {
  // Cut into pieces of 179 characters, this line would split inside its
  // destination field and make up routes from the halves.
  std::string longLead(175, ' ');
  std::string table = std::string(kRouteHeading) +
                      "\n"                                                     // empty
                      "eth0\n"                                                 // one field
                      "eth0\t00000000\t0101A8C0\t0003\n"                       // no mask
                      "eth0\t0000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n"     // short field
                      "eth0\t0000000G\t0101A8C0\t0003\t0\t0\t0\t00000000\n"    // not hex
                      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t000000000\n" +  // too long
                      longLead + "eth1\t0000FEA9\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n" +
                      "eth2\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0";  // no newline
  // Only eth1 and eth2 remain. The leading spaces do not shift eth1's fields, and eth2's last line
  // counts without a newline.
  EXPECT_EQ(routeReport(table), std::string(kTableHeading) +
                                    "169.254.0.0\t0.0.0.0\t\t255.255.0.0\teth1\n"
                                    "10.0.0.0\t0.0.0.0\t\t255.0.0.0\teth2\n" + kSeparator);
}

// A heading-only table and an empty file both give the table heading and no rows. A missing file
// gives only the error, which has no newline of its own, so the separator's leading newline ends
// it.
TEST(Routes, HeadingOnlyEmptyAndMissingTables) {
  EXPECT_EQ(routeReport(kRouteHeading), std::string(kTableHeading) + kSeparator);
  EXPECT_EQ(routeReport(""), std::string(kTableHeading) + kSeparator);
  MemoryReport mem;
  routes(mem.report(), "/nonexistent/route");
  EXPECT_EQ(mem.text(), "routes:\n\nfile open error for /nonexistent/route, continuing...\n"
                        "---------------------\n\n");
}

}  // namespace
}  // namespace grindle
