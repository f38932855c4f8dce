#include "network/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "network/fake_proc.h"
#include "network/owners.h"
#include "network/owners_reference.h"
#include "privacy/obfuscate.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::FakeProc;
using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::writeFile;

// listTable skips the first line of every table without reading it, so these headings only have to
// hold that place; the udp tables reuse the TCP one.
const std::string kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
const std::string kTcp6Heading =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A table line as the kernel writes it.
std::string tableLine(const std::string& slot, const std::string& local,
                      const std::string& remote, const std::string& state,
                      const std::string& inode) {
  // The fields after the state (queues, timer, retransmits, uid, timeout) put the inode at field
  // index 9 once split on whitespace, where parseSocketLine reads it.
  return "   " + slot + ": " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000     0        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(SocketLine, KernelLinesDecode) {
  std::optional<SocketRow> v4 = parseSocketLine(
      tableLine("0", "0100007F:0016", "0101A8C0:D431", "01", "15234"), AddressFamily::IPv4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->localAddress, "127.0.0.1");
  EXPECT_EQ(v4->localPort, "22");
  EXPECT_EQ(v4->remoteAddress, "192.168.1.1");
  EXPECT_EQ(v4->remotePort, "54321");
  EXPECT_EQ(v4->state, "01");
  EXPECT_EQ(v4->inode, "15234");

  // Only four fields here, so fields.size() > 9 fails and the inode stays absent. An all-zero port
  // is shown as "*", and the last word "01000000" of the local field decodes to ::1.
  std::optional<SocketRow> v6 = parseSocketLine(
      "\t12:\t00000000000000000000000001000000:0277\t00000000000000000000000000000000:0000\t07",
      AddressFamily::IPv6);  // tabs separate too; no inode field
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->localAddress, "::1");
  EXPECT_EQ(v6->localPort, "631");
  EXPECT_EQ(v6->remoteAddress, "::");
  EXPECT_EQ(v6->remotePort, "*");
  EXPECT_EQ(v6->inode, std::nullopt);
}

TEST(SocketLine, FieldsThatDoNotDecodeGiveNoRow) {
  const std::string good = "0100007F:0016", any = "00000000:0000";
  // In order: no fields, one field, two, three; an address field one character short, its colon
  // one place late, a port of three and of five digits, a non-hex digit in an address and in a
  // port; states that are not hex, too short and too long; inodes with a letter and with a sign;
  // then fields whose length belongs to the other family (13 versus 37 characters) or is one digit
  // short.
  const std::vector<std::pair<std::string, AddressFamily>> bad = {
      {"", AddressFamily::IPv4},
      {"   0:\n", AddressFamily::IPv4},
      {"   0: " + good + "\n", AddressFamily::IPv4},
      {"   0: " + good + " " + any + "\n", AddressFamily::IPv4},
      {tableLine("0", "0100007:0016", any, "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", "0100007F0:016", any, "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", "0100007F:016", any, "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", "0100007F:00016", any, "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", "0100007G:0016", any, "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", good, "00000000:00x0", "0A", "1"), AddressFamily::IPv4},
      {tableLine("0", good, any, "0Z", "1"), AddressFamily::IPv4},
      {tableLine("0", good, any, "A", "1"), AddressFamily::IPv4},
      {tableLine("0", good, any, "0A0", "1"), AddressFamily::IPv4},
      {tableLine("0", good, any, "0A", "12x45"), AddressFamily::IPv4},
      {tableLine("0", good, any, "0A", "-1"), AddressFamily::IPv4},
      // An IPv4 field in the IPv6 table and the other way round.
      {tableLine("0", good, any, "0A", "1"), AddressFamily::IPv6},
      {tableLine("0", std::string(32, '0') + ":0016", std::string(32, '0') + ":0000", "0A", "1"),
       AddressFamily::IPv4},
      {tableLine("0", std::string(31, '0') + ":0016", std::string(32, '0') + ":0000", "0A", "1"),
       AddressFamily::IPv6},
  };
  for (const auto& [line, family] : bad)
    EXPECT_EQ(parseSocketLine(line, family), std::nullopt) << line;
}

// The address columns line up with tabs: one more for short texts (and one
// more again for very short IPv6 texts); long IPv6 addresses are cut.
TEST(SocketLine, Columns) {
  struct Case {
    AddressFamily family;
    std::string local, state, want;
  };
  const std::string v4any = "00000000:0000", v6any = std::string(32, '0') + ":0000";
  const std::vector<Case> cases = {
      {AddressFamily::IPv4, "00000000:0016", "0A", "tcp\t0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\t"},
      {AddressFamily::IPv4, "C864A8C0:FFFF", "01", "tcp\t192.168.100.200:65535\t0.0.0.0:*\t\tESTABLISHED\t"},
      {AddressFamily::IPv4, "0101A8C0:01BB", "06", "tcp\t192.168.1.1:443\t\t0.0.0.0:*\t\tTIME_WAIT\t"},
      {AddressFamily::IPv4, "0101A8C0:1F90", "07", "tcp\t192.168.1.1:8080\t0.0.0.0:*\t\tCLOSE\t\t"},
      {AddressFamily::IPv6, "00000000000000000000000001000000:0277", "0A",
       "tcp\t::1:631\t\t\t:::*\t\t\tLISTEN\t\t"},
      {AddressFamily::IPv6, "00000000000000000000000001000000:1F90", "0a",
       "tcp\t::1:8080\t\t:::*\t\t\tLISTEN\t\t"},
      {AddressFamily::IPv6, "0000000000000000FFFF00000100007F:0001", "1a",
       "tcp\t::ffff:7f00:1:1\t\t:::*\t\t\tLISTEN\t\t"},
      {AddressFamily::IPv6, "0000000000000000FFFF00000100007F:0050", "0C",
       "tcp\t::ffff:7f00:1:80\t:::*\t\t\tNEW_SYN_RECV\t"},
      {AddressFamily::IPv6, "B80D01200000A3852E8A000034737003:01BB", "0D",
       "tcp\t2001:0db8:85a3:::443\t:::*\t\t\t\t\t"},
  };
  for (const Case& c : cases) {
    const std::string& remote = c.family == AddressFamily::IPv4 ? v4any : v6any;
    std::optional<SocketRow> row =
        parseSocketLine(tableLine("0", c.local, remote, c.state, "1"), c.family);
    ASSERT_TRUE(row) << c.local;
    EXPECT_EQ(rowColumns("tcp\t", *row), c.want);
  }
}

// An address and port as the kernel's table writes them: each 32-bit word
// of the address in host order, then the port, in upper-case hex.
std::string kernelField(const std::string& address, unsigned port) {
  // Writes each four-byte word from its last byte to its first, the same order in which
  // tableSpelling reads a table field, so parseSocketLine decodes the field back to `address`.
  unsigned char bytes[16];
  const bool v4 = address.find(':') == std::string::npos;
  EXPECT_EQ(inet_pton(v4 ? AF_INET : AF_INET6, address.c_str(), bytes), 1) << address;
  std::string hex;
  char two[3];
  for (int word = 0; word < (v4 ? 1 : 4); ++word)
    for (int i = 3; i >= 0; --i) {
      std::snprintf(two, sizeof two, "%02X", bytes[4 * word + i]);
      hex += two;
    }
  char tail[6];
  // A port of at most 65535 takes four hex digits, so ":%04X" fills at most five characters plus
  // the terminator.
  std::snprintf(tail, sizeof tail, ":%04X", port);
  return hex + tail;
}

// With --obfuscate the addresses of a row are replaced as addresses before
// the row is formatted: an IPv6 address keeps its port whatever its number
// of digits, and the map gives the plain row back. A v4-mapped address
// gets its IPv4 host's pseudonym; loopback and wildcard addresses stay.
TEST(SocketLine, ObfuscatedRowsReplaceEachAddressAsAnAddress) {
  // The key is fixed, so pseudonyms do not change from one run to the next.
  ObfuscationPolicy policy;
  policy.key = std::string(32, 'k');
  Obfuscator obfuscator(std::move(policy));
  struct Case {
    AddressFamily family;
    std::string address;
    unsigned port;
    bool kept;
  } cases[] = {
      {AddressFamily::IPv4, "10.20.30.41", 27000, false},
      {AddressFamily::IPv4, "10.20.30.41", 8080, false},
      {AddressFamily::IPv4, "198.51.100.77", 443, false},
      {AddressFamily::IPv6, "2001:db8:77::41", 27000, false},
      {AddressFamily::IPv6, "2001:db8:77::41", 8080, false},
      {AddressFamily::IPv6, "fd00::5", 65535, false},
      {AddressFamily::IPv6, "::ffff:10.20.30.41", 27000, false},
      {AddressFamily::IPv6, "::ffff:10.20.30.41", 8080, false},
      {AddressFamily::IPv4, "127.0.0.1", 27000, true},
      {AddressFamily::IPv4, "0.0.0.0", 22, true},
      {AddressFamily::IPv6, "::1", 27000, true},
      {AddressFamily::IPv6, "::", 8080, true},
      {AddressFamily::IPv6, "::ffff:127.0.0.1", 27000, true},
  };
  std::string v4Pseudonym;
  for (const Case& c : cases) {
    const bool v6 = c.family == AddressFamily::IPv6;
    const std::string remote = v6 ? std::string(32, '0') + ":0000" : "00000000:0000";
    std::optional<SocketRow> row =
        parseSocketLine(tableLine("0", kernelField(c.address, c.port), remote, "0A", "1"), c.family);
    ASSERT_TRUE(row) << c.address;
    const std::string plain = rowColumns("tcp\t", *row);
    const std::string shown = rowColumns("tcp\t", *row, &obfuscator);
    const std::string port = ":" + std::to_string(c.port) + "\t";
    EXPECT_EQ(shown.rfind("tcp\t", 0), 0u) << shown;
    EXPECT_NE(shown.find(port), std::string::npos) << c.address << " lost its port: " << shown;
    // Everything from the port to the end of the row has the plain row's length: the port, the
    // tabs after it, the remote column and the state are left as they were.
    EXPECT_TRUE(shown.size() - shown.find(port) == plain.size() - plain.find(port)) << shown;
    if (c.kept) {
      EXPECT_EQ(shown, plain);
      continue;
    }
    EXPECT_NE(shown.find(v6 ? "\t:::*\t" : "\t0.0.0.0:*\t"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(row->localAddress), std::string::npos) << shown;
    EXPECT_EQ(shown.find("10.20.30.41"), std::string::npos) << shown;
    // The map holds the way back, and --reveal finds the address before a
    // port of any length on a socket table's line.
    const std::string address = shown.substr(4, shown.find(port) - 4);
    auto back = obfuscator.mapping().find(address);
    ASSERT_NE(back, obfuscator.mapping().end()) << address;
    EXPECT_EQ(back->second, row->localAddress);
    EXPECT_EQ(reveal(shown, obfuscator.mapping()), plain);
    // One host, one pseudonym: the v4-mapped address is the IPv4 row's.
    unsigned char bytes[16];
    if (c.address == "10.20.30.41") v4Pseudonym = address;
    // Compared only when the pseudonym parses as an IPv6 address; its last four bytes are the
    // embedded IPv4 part.
    if (c.address == "::ffff:10.20.30.41" && inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
      char dotted[INET_ADDRSTRLEN];
      ASSERT_TRUE(inet_ntop(AF_INET, bytes + 12, dotted, sizeof dotted));
      EXPECT_EQ(dotted, v4Pseudonym) << address;
    }
  }
}

// A long IPv6 address is replaced whole, then cut to its column: the cut
// holds the pseudonym's first groups, none of the original's.
TEST(SocketLine, ObfuscatedLongAddressesAreCutAfterTheyAreReplaced) {
  ObfuscationPolicy policy;
  policy.key = std::string(32, 'k');
  Obfuscator obfuscator(std::move(policy));
  const std::string address = "2001:db8:85a3:1:2:3:4:5";
  std::optional<SocketRow> row = parseSocketLine(
      tableLine("0", kernelField(address, 27000), std::string(32, '0') + ":0000", "01", "1"),
      AddressFamily::IPv6);
  ASSERT_TRUE(row);
  const std::string shown = rowColumns("tcp6\t", *row, &obfuscator);
  const std::string pseudonym = obfuscator.apply(row->localAddress);  // 2001:0db8:...
  // Skips the five characters of "tcp6\t"; what is left before the port is the cut address, which
  // must be a prefix of the whole pseudonym.
  const std::string cut = shown.substr(5, shown.find(":27000\t") - 5);
  EXPECT_FALSE(cut.empty()) << shown;
  EXPECT_EQ(pseudonym.rfind(cut, 0), 0u) << cut << " is not the start of " << pseudonym;
  // hex2ip6 spells groups with leading zeros, as the Columns test shows, so the original's first
  // groups would appear in this form.
  EXPECT_EQ(shown.find("2001:0db8"), std::string::npos) << shown;
}

TEST(SocketLine, StateText) {
  // Only the second character selects the text, so "1a" reads as LISTEN, while "0", "" and digits
  // without a name fall to the default tabs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01", "ESTABLISHED\t"}, {"02", "SYN_SENT\t"},  {"03", "SYN_RECV\t"},
      {"04", "FIN_WAIT1\t"},   {"05", "FIN_WAIT2\t"}, {"06", "TIME_WAIT\t"},
      {"07", "CLOSE\t\t"},     {"08", "CLOSE_WAIT\t"}, {"09", "LAST_ACK\t"},
      {"0A", "LISTEN\t\t"},    {"1a", "LISTEN\t\t"},  {"0B", "CLOSING\t\t"},
      {"0c", "NEW_SYN_RECV\t"}, {"0D", "\t\t"},       {"00", "\t\t"},
      {"0", "\t\t"},           {"", "\t\t"},
  };
  for (const auto& [state, want] : cases) EXPECT_EQ(stateText(state), want) << state;
}

// A host with a socket of each kind, and tables holding what the kernel
// does not write: damaged lines, and a line longer than any fixed buffer.
class SocketSection : public ::testing::Test {
 protected:
  // The table paths are replaced before any row is written. The default paths point at the live
  // /proc, so leaving one unset would read this machine's sockets.
  void SetUp() override {
    paths.tcp = tmp / "tcp";
    paths.tcp6 = tmp / "tcp6";
    paths.udp = tmp / "udp";
    paths.udp6 = tmp / "udp6";
    paths.proc = proc.root();
    // Holders of every inode in the tables except 0, which nobody holds, so that row ends in "-".
    proc.process("1234", "sshd\n", {{"3", "socket:[15234]"}, {"4", "socket:[15235]"}});
    proc.process("77", "quorbelind\n", {{"5", "socket:[20001]"}, {"6", "socket:[20002]"},
                                        {"7", "socket:[123456789]"}});

    const std::string v4any = "00000000:0000", v6any = std::string(32, '0') + ":0000";
    // The rest of this line, past its 179th character, looks like a row of
    // its own; read whole, it is only the line's trailing fields.
    std::string longLine = tableLine("1", std::string(32, '0') + ":0016", v6any, "0A", "15235");
    // The newline is dropped so that the padding and the look-alike row become part of the same
    // line.
    longLine.pop_back();
    longLine += std::string(200 - longLine.size(), ' ') + "9: 00000000000000000000000001000000:0050 " +
                v6any + " 0A 0 0 0 0 0 666\n";
    // Of the tcp lines, only slots 0, 3, 4 and 5 decode. The short, non-hex and empty lines give
    // no row. Slot 4 decodes without an inode and so ends in "--", and slot 5's inode 0 ends in
    // "-".
    writeFile(paths.tcp,
              kTcpHeading + tableLine("0", "00000000:0016", v4any, "0A", "15234") +
                  "   1: 0100007F:0016\n" +                              // too few fields
                  tableLine("2", "0100007G:0016", v4any, "0A", "15234") +  // not hex
                  "\n" +
                  tableLine("3", "0100007F:1F90", "0100007F:D431", "01", "20001") +
                  "   4: 0100007F:D431 0100007F:1F90 01 00000000:00000000\n" +  // no inode
                  tableLine("5", "0100007F:C350", "0100007F:01BB", "06", "0"));
    // The long line's inode 15235 gives its only row; the IPv4-shaped line after it has
    // 13-character fields, which IPv6 rejects.
    writeFile(paths.tcp6, kTcp6Heading + longLine +
                              tableLine("2", "0100007F:0016", v4any, "0A", "1"));  // v4 in v6
    writeFile(paths.udp, kTcpHeading + tableLine("0", "0100007F:0035", v4any, "07", "20002"));
    writeFile(paths.udp6,
              kTcp6Heading + tableLine("0", "00000000000000000000000001000000:0035", v6any,
                                       "07", "123456789"));
  }

  // Uses the overload that builds its own SocketOwners from paths.proc, so every call takes a
  // fresh snapshot of the FakeProc tree.
  std::string section() {
    MemoryReport mem;
    netstat(mem.report(), paths);
    return mem.text();
  }

  // Declared before `proc`, so the temporary directory exists before FakeProc builds its tree
  // under it.
  ScopedTempDir tmp;
  FakeProc proc{tmp / "proc"};
  SocketTablePaths paths;
};

TEST_F(SocketSection, EveryTableEveryRow) {
  // The title and column headings come only with the tcp table, whose listTable call is the only
  // one passing headings true.
  EXPECT_EQ(section(),
            "netstat:\n\n"
            "Active Internet connections (only servers)\n"
            "Proto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name\n"
            "tcp\t0.0.0.0:22\t\t0.0.0.0:*\t\tLISTEN\t\t1234/sshd\n"
            "tcp\t127.0.0.1:8080\t\t127.0.0.1:54321\t\tESTABLISHED\t77/quorbelind\n"
            "tcp\t127.0.0.1:54321\t\t127.0.0.1:8080\t\tESTABLISHED\t--\n"
            "tcp\t127.0.0.1:50000\t\t127.0.0.1:443\t\tTIME_WAIT\t-\n"
            "tcp6\t:::22\t\t\t:::*\t\t\tLISTEN\t\t1234/sshd\n"
            "udp\t127.0.0.1:53\t\t0.0.0.0:*\t\tCLOSE\t\t77/quorbelind\n"
            "udp6\t::1:53\t\t\t:::*\t\t\tCLOSE\t\t77/quorbelind\n"
            "\n---------------------\n\n");
}

TEST_F(SocketSection, SameAsThePerRowWalk) {
  // Added before either lookup runs, so both must write this process's "can't open directory" line
  // at the same rows.
  proc.unreadableProcess("999");
  MemoryReport walk;
  // The reference walk is given through the OwnerLookup overload, so both outputs share everything
  // but the owner text.
  netstat(walk.report(), paths, [this](std::string_view inode, Report& fp) {
    reference::printPIDandProgramName(inode, fp, proc.root());
  });
  EXPECT_EQ(section(), walk.text());
}

TEST_F(SocketSection, MissingAndEmptyTables) {
  std::remove(paths.tcp.c_str());
  writeFile(paths.udp, kTcpHeading);
  writeFile(paths.udp6, "");
  // The open error has no newline, so the tcp6 row follows on the same line. No heading is
  // written, because listTable returns before printing it. The udp table with only a heading, and
  // the empty udp6, give no rows.
  EXPECT_EQ(section(),
            "netstat:\n\nfile open error for " + paths.tcp + ", continuing..."
            "tcp6\t:::22\t\t\t:::*\t\t\tLISTEN\t\t1234/sshd\n"
            "\n---------------------\n\n");

  writeFile(paths.tcp, "");  // opens, but not even a heading line
  std::remove(paths.tcp6.c_str());
  // An empty tcp table still opens, so the headings are written even though lines.next() finds no
  // heading line.
  EXPECT_EQ(section(),
            "netstat:\n\n"
            "Active Internet connections (only servers)\n"
            "Proto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name\n"
            "file open error for " + paths.tcp6 + ", continuing..."
            "\n---------------------\n\n");

  for (const std::string* p : {&paths.tcp, &paths.udp, &paths.udp6}) std::remove(p->c_str());
  // Even with no table readable, the title and the separator are still written.
  EXPECT_EQ(section(), "netstat:\n\n"
                       "file open error for " + paths.tcp + ", continuing..."
                       "file open error for " + paths.tcp6 + ", continuing..."
                       "file open error for " + paths.udp + ", continuing..."
                       "file open error for " + paths.udp6 + ", continuing..."
                       "\n---------------------\n\n");
}

TEST_F(SocketSection, ClosesWhatItOpens) {
  // Counts descriptors across a whole section, the owner snapshot's walk included.
  int before = testing::countOpenFds();
  section();
  EXPECT_EQ(testing::countOpenFds(), before);
}

}  // namespace
}  // namespace grindle
