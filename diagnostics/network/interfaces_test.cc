/*
 * Tests the interface section by passing hand-built IfaceEntry lists to writeInterfaceBlocks and
 * comparing the exact report text and the captured standard output. This pins down which entries
 * open a block, which join it and which are passed over, without needing a live host. Small
 * builders make link-layer, address and address-less entries, and blocks() runs the writer with a
 * fresh or a given SeenTable. Further tests cover the SeenTable limits, the section frame around
 * the blocks, the replaced-address mode, and a read of this host's real list checked against the
 * loopback counters in /sys.
 */
#include "network/interfaces.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <fstream>

#include "privacy/obfuscate.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;

// Builds a link-layer entry as the platform list would hold it. The MAC defaults to all zeros,
// which the expected blocks show as mac: [00:00:00:00:00:00] when no MAC is given.
IfaceEntry link(const std::string& name, std::optional<LinkCounters> counters,
                std::array<unsigned char, 6> mac = {}) {
  IfaceEntry e;
  e.name = name;
  e.hasAddress = true;
  e.family = AF_PACKET;
  e.counters = counters;
  e.mac = mac;
  return e;
}

// Builds an address entry. A nullopt host stands for an address whose conversion to text failed.
IfaceEntry addr(const std::string& name, int family, std::optional<std::string> host) {
  IfaceEntry e;
  e.name = name;
  e.hasAddress = true;
  e.family = family;
  e.host = std::move(host);
  return e;
}

IfaceEntry ip4(const std::string& name, const std::string& host) {
  return addr(name, AF_INET, host);
}
IfaceEntry ip6(const std::string& name, const std::string& host) {
  return addr(name, AF_INET6, host);
}

// An entry with hasAddress false adds no line: the eth0 one in the first test leaves its block
// unchanged.
IfaceEntry noAddress(const std::string& name) {
  IfaceEntry e;
  e.name = name;
  return e;
}

// What one writer call produced: the report text, and whatever it printed to standard output,
// where conversion failures go.
struct Written {
  std::string report;
  std::string stdoutText;
};

// The table is shared so a test can prefill it. Standard output is flushed before the capture ends
// so that buffered text is not lost.
Written blocks(const std::vector<IfaceEntry>& list, SeenTable& seen) {
  MemoryReport mem;
  ::testing::internal::CaptureStdout();
  writeInterfaceBlocks(mem.report(), list, seen);
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {mem.text(), out};
}

// The usual start of a run, with an empty table.
Written blocks(const std::vector<IfaceEntry>& list) {
  SeenTable seen;
  return blocks(list, seen);
}

// The two counter lines of a block whose counters are all zero. The caller supplies the tabs
// before the first line, since their number depends on the name's length.
const char kCounters0[] =
    "tx_packets =          0; rx_packets =          0\n"
    "\t\ttx_bytes   =          0; rx_bytes   =          0\n";

TEST(Interfaces, BlocksInListOrderWithCountersMacAndAddresses) {
  // The platform lists every link-layer entry first, then the addresses.
  std::vector<IfaceEntry> list = {
      link("lo", LinkCounters{7, 8, 900, 1000}),
      link("eth0", LinkCounters{1, 2, 3, 4}, {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef}),
      noAddress("eth0"),
      link("seven77", LinkCounters{}),
      link("eight888", LinkCounters{}),
      ip4("lo", "127.0.0.1"),
      ip4("eth0", "10.1.2.3"),
      ip4("eth0", "10.1.2.4"),
      ip6("lo", "::1"),
      ip6("eth0", "fe80::5054:ff:feab:cdef%eth0"),
      ip6("eth0", "2001:db8::5"),
  };
  Written w = blocks(list);
  // Blocks show tx before rx, although LinkCounters holds rx first, so lo's {7, 8, 900, 1000}
  // shows tx_packets 8 and rx_packets 7. The name is followed by two tabs up to seven characters
  // (seven77) and one from eight (eight888). The %eth0 scope suffix is cut from the link-local
  // address. Address entries listed later land in the block their name's link entry opened.
  EXPECT_EQ(w.report,
            "\nlo:\t\ttx_packets =          8; rx_packets =          7\n"
            "\t\ttx_bytes   =       1000; rx_bytes   =        900\n"
            "\t\tmac: [00:00:00:00:00:00]\n"
            "\t\tip4: [127.0.0.1]\n"
            "\t\tip6: [::1]\n"
            "\neth0:\t\ttx_packets =          2; rx_packets =          1\n"
            "\t\ttx_bytes   =          4; rx_bytes   =          3\n"
            "\t\tmac: [52:54:00:ab:cd:ef]\n"
            "\t\tip4: [10.1.2.3]\n"
            "\t\tip4: [10.1.2.4]\n"
            "\t\tip6: [fe80::5054:ff:feab:cdef]\n"
            "\t\tip6: [2001:db8::5]\n"
            "\nseven77:\t\t" +
                std::string(kCounters0) +
                "\t\tmac: [00:00:00:00:00:00]\n"
                "\neight888:\t" +
                kCounters0 + "\t\tmac: [00:00:00:00:00:00]\n");
  // Every host converted, so nothing is said on standard output.
  EXPECT_EQ(w.stdoutText, "");
}

// With --obfuscate each address and MAC is replaced as the value it is:
// the lines keep their length and layout, loopback stays, and the map
// gives the plain blocks back.
TEST(Interfaces, ObfuscatedBlocksReplaceEachAddressAndMacAsTheValueItIs) {
  const std::vector<IfaceEntry> list = {
      link("lo", LinkCounters{}),
      link("eth0", LinkCounters{1, 2, 3, 4}, {0x52, 0x54, 0x00, 0xc4, 0xa5, 0x01}),
      ip4("lo", "127.0.0.1"),
      ip4("eth0", "10.20.30.41"),
      ip6("lo", "::1"),
      ip6("eth0", "2001:db8:77::41"),
      ip6("eth0", "fe80::5054:ff:fec4:a501%eth0"),
      ip4("tun0", "198.51.100.77"),
  };
  // Each run gets its own table, because both runs add the names they report and the second must
  // start from the same empty state as the first.
  SeenTable plainSeen, shownSeen;
  MemoryReport plain, shown;
  ObfuscationPolicy policy;
  policy.key = std::string(32, 'k');
  Obfuscator obfuscator(std::move(policy));
  writeInterfaceBlocks(plain.report(), list, plainSeen);
  writeInterfaceBlocks(shown.report(), list, shownSeen, &obfuscator);
  const std::string before = plain.text(), after = shown.text();
  // Each non-loopback value, the MAC and the link-local address without its scope suffix included,
  // must appear in the plain text and nowhere in the replaced text.
  for (const char* value : {"52:54:00:c4:a5:01", "10.20.30.41", "2001:db8:77::41",
                            "fe80::5054:ff:fec4:a501", "198.51.100.77"}) {
    EXPECT_NE(before.find(value), std::string::npos) << value;
    EXPECT_EQ(after.find(value), std::string::npos) << value << " in\n" << after;
  }
  // Loopback's addresses and the zero MAC of lo are left as they are.
  for (const char* kept : {"mac: [00:00:00:00:00:00]", "ip4: [127.0.0.1]", "ip6: [::1]"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept << " in\n" << after;
  // Mapping each replacement back must give the plain report byte for byte.
  EXPECT_EQ(reveal(after, obfuscator.mapping()), before);
  // Compares the two texts line by line, so a replacement can never change a line's length. The
  // loop ends once either text has no further newline.
  std::size_t a = 0, b = 0;
  while (a != std::string::npos && b != std::string::npos) {
    std::size_t na = before.find('\n', a), nb = after.find('\n', b);
    EXPECT_EQ(na - a, nb - b) << before.substr(a, na - a) << " / " << after.substr(b, nb - b);
    a = na == std::string::npos ? na : na + 1;
    b = nb == std::string::npos ? nb : nb + 1;
  }
}

// The values straddle 2^32: rxPackets 4294967296 is one past the 32-bit range, and txBytes is the
// largest 64-bit value. Its 20 digits overflow the ten-character column and push the line wider
// instead of being cut.
TEST(Interfaces, CountersAreShownWhole64Bit) {
  // Past 4 GiB a 32-bit counter would wrap and show a busy link as idle.
  LinkCounters c{4294967296ULL, 4294967295ULL, 5000000000ULL, 18446744073709551615ULL};
  Written w = blocks({link("eth1", c)});
  EXPECT_EQ(w.report,
            "\neth1:\t\ttx_packets = 4294967295; rx_packets = 4294967296\n"
            "\t\ttx_bytes   = 18446744073709551615; rx_bytes   = 5000000000\n"
            "\t\tmac: [00:00:00:00:00:00]\n");
}

// Only the two eth1 link entries produce output. The second one opens a repeated block instead of
// merging into the first, so the result is the same zero-counter block twice.
TEST(Interfaces, EntriesTheLinkBlockCannotClaim) {
  std::vector<IfaceEntry> list = {
      ip4("eth1", "10.0.0.1"),                // before its link-layer entry: not reported
      link("eth1", LinkCounters{}),
      link("tun0", std::nullopt),             // no counters: left out, addresses too
      ip4("tun0", "10.8.0.1"),
      link("eth1", LinkCounters{}),           // a second link-layer entry: a second block
      addr("eth1", AF_UNIX, "not an address"),  // neither IPv4 nor IPv6
  };
  Written w = blocks(list);
  std::string eth1 = "\neth1:\t\t" + std::string(kCounters0) + "\t\tmac: [00:00:00:00:00:00]\n";
  EXPECT_EQ(w.report, eth1 + eth1);
}

// sit1 has no link entry, so its first address opens a block without counters or MAC. Its later
// addresses, including those listed after lo's, are gathered into that one block in list order,
// and %sit1 is cut as in link blocks.
TEST(Interfaces, InterfaceWithoutLinkEntryIsReportedOnceAtItsFirstAddress) {
  std::vector<IfaceEntry> list = {
      link("lo", LinkCounters{}),
      ip6("sit1", "2001:db8::1"),
      ip4("lo", "127.0.0.1"),
      ip4("sit1", "192.0.2.1"),
      ip6("sit1", "fe80::1%sit1"),
      ip4("gre-tunnel-long", "192.0.2.9"),
      addr("odd", 99, "text"),  // any family but IPv4 is labelled ip6
  };
  Written w = blocks(list);
  // gre-tunnel-long is 15 characters, so a single tab follows its colon.
  EXPECT_EQ(w.report,
            "\nlo:\t\t" + std::string(kCounters0) +
                "\t\tmac: [00:00:00:00:00:00]\n"
                "\t\tip4: [127.0.0.1]\n"
                "\nsit1:\t\tip6: [2001:db8::1]\n"
                "\t\tip4: [192.0.2.1]\n"
                "\t\tip6: [fe80::1]\n"
                "\ngre-tunnel-long:\tip4: [192.0.2.9]\n"
                "\nodd:\t\tip6: [text]\n");
}

// A failed conversion inside a link block drops only that line. When it is the first address of an
// address-only block, the block's name line is written and the name recorded before the failure.
TEST(Interfaces, ConversionFailuresAreSaidOnStandardOutput) {
  std::vector<IfaceEntry> list = {
      link("eth0", LinkCounters{}),
      addr("eth0", AF_INET6, std::nullopt),  // an address line that fails: skipped
      ip4("eth0", "10.0.0.1"),
      addr("sit1", AF_INET6, std::nullopt),  // first address of an address-only block
      ip4("sit1", "192.0.2.1"),              // passed over: sit1 is in the table now
      ip4("sit2", "192.0.2.2"),
  };
  Written w = blocks(list);
  EXPECT_EQ(w.report, "\neth0:\t\t" + std::string(kCounters0) +
                          "\t\tmac: [00:00:00:00:00:00]\n"
                          "\t\tip4: [10.0.0.1]\n"
                          "\nsit1:\t\t"  // left open; the next block's newline ends it
                          "\nsit2:\t\tip4: [192.0.2.2]\n");
  // One message per failed entry, each on its own line.
  EXPECT_EQ(w.stdoutText, "getnameinfo error, continuing...\ngetnameinfo error, continuing...\n");
}

// With all SNSZ slots taken, eth0 cannot be recorded. The error goes into the report between the
// name and the counters, and its address still joins its block. sit1 is never recorded, so each of
// its addresses opens a block that also collects the later ones: the first holds both addresses,
// and the second repeats 192.0.2.2.
TEST(Interfaces, FullTableOfSeenNames) {
  SeenTable seen;
  // Fills the table to exactly SNSZ names.
  for (int i = 0; i < static_cast<int>(SNSZ); ++i) ASSERT_TRUE(seen.add("if" + std::to_string(i)));
  std::vector<IfaceEntry> list = {
      link("eth0", LinkCounters{}),
      ip4("eth0", "10.0.0.1"),  // still claimed by the link-layer entry
      ip4("sit1", "192.0.2.1"),
      ip4("sit1", "192.0.2.2"),  // sit1 never got into the table: a block of its own
  };
  Written w = blocks(list, seen);
  EXPECT_EQ(w.report, "\neth0:\terror adding interface eth0 to list of seen, continuing...\n\t" +
                          std::string(kCounters0) +
                          "\t\tmac: [00:00:00:00:00:00]\n"
                          "\t\tip4: [10.0.0.1]\n"
                          "\nsit1:\t\tip4: [192.0.2.1]\n"
                          "\t\tip4: [192.0.2.2]\n"
                          "\nsit1:\t\tip4: [192.0.2.2]\n");
}

// The 70-character name matches any query of 63 x's or more, whatever follows, but not a query of
// 62. Shorter names must match whole, so eth and eth00 both miss eth0.
TEST(SeenTable, HoldsSixtyFourNamesComparedOnTheirFirst63Characters) {
  SeenTable seen;
  std::string longName(70, 'x');
  EXPECT_FALSE(seen.contains("eth0"));
  EXPECT_TRUE(seen.add("eth0"));
  EXPECT_TRUE(seen.add(longName));
  EXPECT_TRUE(seen.contains("eth0"));
  EXPECT_FALSE(seen.contains("eth"));
  EXPECT_FALSE(seen.contains("eth00"));
  EXPECT_TRUE(seen.contains(std::string(63, 'x')));
  EXPECT_TRUE(seen.contains(std::string(63, 'x') + "y"));
  EXPECT_FALSE(seen.contains(std::string(62, 'x')));
  // n2 to n63 bring the count to 64 with the two names added above, so the next add fails and
  // stores nothing.
  for (std::size_t i = 2; i < SNSZ; ++i) EXPECT_TRUE(seen.add("n" + std::to_string(i)));
  EXPECT_FALSE(seen.add("late"));
  EXPECT_FALSE(seen.contains("late"));
  EXPECT_TRUE(seen.contains("n63"));
}

// The section's first line: the uname fields joined by spaces, then a blank line. It is built from
// the same call so the expectation fits any host.
std::string hostLine() {
  struct utsname u;
  uname(&u);
  return std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
         u.machine + "\n\n";
}

// With no list the frame is the host line and the Devices heading only, and the failure is said on
// standard output. An empty list adds the closing separator with no block before it.
TEST(Interfaces, SectionFrame) {
  SeenTable seen;
  {
    MemoryReport mem;
    ::testing::internal::CaptureStdout();
    writeInterfaceSection(mem.report(), std::nullopt, seen);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "get interfaces error, continuing...\n");
    EXPECT_EQ(mem.text(), hostLine() + "Devices\n=====================\n");
  }
  MemoryReport mem;
  writeInterfaceSection(mem.report(), std::vector<IfaceEntry>{}, seen);
  EXPECT_EQ(mem.text(), hostLine() + "Devices\n=====================\n\n---------------------\n\n");
}

// One loopback counter read from sysfs, or 0 when the file cannot be read.
std::uint64_t sysCounter(const std::string& name) {
  std::ifstream in("/sys/class/net/lo/statistics/" + name);
  std::uint64_t value = 0;
  in >> value;
  return value;
}

// The kernel's counters move while the test runs, so lo's counters only have to lie between a read
// just before readInterfaceList and one just after. The open descriptor count must not change, so
// the read leaves nothing open.
TEST(Interfaces, ReadsThisHostsLoopbackWithKernelCounters) {
  int fds = testing::countOpenFds();
  LinkCounters before{sysCounter("rx_packets"), sysCounter("tx_packets"),
                      sysCounter("rx_bytes"), sysCounter("tx_bytes")};
  std::optional<std::vector<IfaceEntry>> list = readInterfaceList();
  LinkCounters after{sysCounter("rx_packets"), sysCounter("tx_packets"), sysCounter("rx_bytes"),
                     sysCounter("tx_bytes")};
  EXPECT_EQ(testing::countOpenFds(), fds);
  ASSERT_TRUE(list);
  const IfaceEntry* lo = nullptr;
  bool loopbackAddress = false;
  for (const IfaceEntry& e : *list) {
    if (e.name == "lo" && e.family == AF_PACKET) lo = &e;
    if (e.name == "lo" && e.family == AF_INET && e.host == "127.0.0.1") loopbackAddress = true;
  }
  ASSERT_NE(lo, nullptr);
  ASSERT_TRUE(lo->counters);
  EXPECT_TRUE(loopbackAddress);
  auto within = [](std::uint64_t low, std::uint64_t value, std::uint64_t high) {
    return low <= value && value <= high;
  };
  EXPECT_TRUE(within(before.rxPackets, lo->counters->rxPackets, after.rxPackets));
  EXPECT_TRUE(within(before.txPackets, lo->counters->txPackets, after.txPackets));
  EXPECT_TRUE(within(before.rxBytes, lo->counters->rxBytes, after.rxBytes));
  EXPECT_TRUE(within(before.txBytes, lo->counters->txBytes, after.txBytes));
}

}  // namespace
}  // namespace grindle
