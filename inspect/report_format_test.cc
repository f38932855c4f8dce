// The collector's writers and the inspector's parsers, end to end: each
// report is written by the collector's own code (fixture inputs, no real
// host) and read back by the parser of that report. A heading, separator or
// field layout changed on one side only fails here.
#include "report_format.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/daemon_info.h"
#include "host/disk_pid.h"
#include "host/search.h"
#include "host/web.h"
#include "network/connection.h"
#include "network/interfaces.h"
#include "network/netconfig.h"
#include "network/sockets.h"
#include "parse.h"
#include "report/test_support.h"

namespace grindle::inspect {
namespace {

using grindle::testing::MemoryReport;
using grindle::testing::ScopedTempDir;
using grindle::testing::makeDirs;
using grindle::testing::readFile;
using grindle::testing::writeFile;

// Each field is the slice of the line between two literal parts. In the first case "continuing..."
// appears twice, and the field runs to the last occurrence, because the final literal is matched
// at the line's end. In the padded cases the blanks stay inside the fields.
TEST(ReportFormat, MatchFormatTakesTheFieldsBetweenLiterals) {
  struct Case {
    const char* line;
    const char* format;
    std::vector<std::string_view> fields;  // empty: no match
  } cases[] = {
      {"failure to open /a, b, continuing..., continuing...", msg::kFailureToOpen, {"/a, b, continuing..."}},
      {"error stat-ing /var, continuing...", msg::kErrorStating, {"/var"}},
      {"error stat-ing /var", msg::kErrorStating, {}},
      {"timed out after 60 s: disk space, continuing...", msg::kTimedOut, {"60", "disk space"}},
      {"/var:\t123 bytes", layout::kDiskSpaceLine, {"/var", "123"}},
      {"connection to port  80 of    quorbelin.com success", layout::kConnectionLine,
       {" 80", "   quorbelin.com", "success"}},
      {"connection to port 443 of a-very-long-host.example.com failure", layout::kConnectionLine,
       {"443", "a-very-long-host.example.com", "failure"}},
      {"connection to port 80", layout::kConnectionLine, {}},
  };
  for (const Case& c : cases) {
    auto got = matchFormat(c.line, c.format);
    // An empty list means no match is expected, so no case here can expect a successful match with
    // zero fields.
    if (c.fields.empty()) {
      EXPECT_FALSE(got) << c.line;
      continue;
    }
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(*got, c.fields) << c.line;
  }
}

// headingLine drops each format's trailing newline. The raw format, conversions included, then
// stands in for a written line, so each must be recognized by its literal text alone.
TEST(ReportFormat, EveryNoteOfTheCollectorIsACollectionNote) {
  for (const char* format : {msg::kFileOpenError, msg::kFailureToOpen, msg::kFailureToCopy, msg::kCantOpenFile,
                             msg::kCantOpenDirectory, msg::kCantOpenDir, msg::kUnableToOpen,
                             msg::kDirectoryOpenError, msg::kErrorStating, msg::kErrorRunning, msg::kCannotStat,
                             msg::kCannotStatTool, msg::kUnameError, msg::kGetnameinfoError, msg::kSeenTableFull,
                             msg::kGetInterfacesError, msg::kTimedOut, msg::kSectionCrashed, msg::kCapped,
                             msg::kCappedForSpace, msg::kSearchedOnlyPart, msg::kPathTooLong}) {
    std::string line(headingLine(format));
    EXPECT_TRUE(isCollectionNote(line)) << format;
  }
  // A log line that merely holds the word "continuing" must not count as a note.
  EXPECT_FALSE(isCollectionNote("Dec 07 09:00:01 host Halvermoorixd[51]: continuing with 3 seats"));
}

// The host reports, written under fixture roots.
TEST(ReportFormat, HostReportsReadBackAsWritten) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/out/";
  makeDirs(out);
  OutputDir dir(out);

  // The first directory exists and the second does not. The first is expected to carry a numeric
  // free value and the second a null one.
  diskSpace(dir, {tmp.path(), tmp / "missing"});
  json disk = parseDiskSpace(readFile(out + "diskspace.txt"));
  ASSERT_EQ(disk["dirs"].size(), 2u) << disk.dump();
  EXPECT_EQ(disk["dirs"][0]["dir"], tmp.path());
  EXPECT_TRUE(disk["dirs"][0]["free"].is_number());
  EXPECT_EQ(disk["dirs"][1]["dir"], tmp / "missing");
  EXPECT_TRUE(disk["dirs"][1]["free"].is_null());

  makeDirs(tmp / "run");
  writeFile(tmp / "run/Halvermoorixd.pid", "51\n");
  pidList(dir, tmp / "run/");
  json pids = parsePidList(readFile(out + "pidlist.txt"));
  ASSERT_EQ(pids["files"].size(), 1u) << pids.dump();
  EXPECT_EQ(pids["files"][0]["name"], "Halvermoorixd.pid");

  makeDirs(tmp / "quorbelin");
  writeFile(tmp / "quorbelin/server.lic", "LICENSE\n");
  daemonInfo(dir, tmp / "quorbelin");
  json info = parseDaemonInfo(readFile(out + "daemon.txt"));
  EXPECT_FALSE(info["host"].is_null()) << info.dump();
  ASSERT_EQ(info["files"].size(), 1u) << info.dump();
  EXPECT_EQ(info["files"][0]["path"], tmp / "quorbelin/server.lic");
  // The same report is rewritten by the second call, so what is read back describes the missing
  // directory.
  daemonInfo(dir, tmp / "no-such-dir");
  EXPECT_FALSE(parseDaemonInfo(readFile(out + "daemon.txt")).installDirReadable);

  writeFile(tmp / "release", "Rocky Linux release 8.9 (Green Obsidian)\n");
  makeDirs(tmp / "www/html");
  writeFile(tmp / "www/html/index.html", "<p>\n");
  htmlInfo(dir, tmp / "release", tmp / "www");
  json web = parseWebpage(readFile(out + "webpage.txt"));
  EXPECT_EQ(web["distribution"], "Rocky Linux release 8.9 (Green Obsidian)") << web.dump();
  EXPECT_FALSE(web["host"].is_null());
  EXPECT_FALSE(web["files"].empty());
  htmlInfo(dir, tmp / "no-release", tmp / "www");
  EXPECT_FALSE(parseWebpage(readFile(out + "webpage.txt")).release);

  makeDirs(tmp / "proc/51");
  // The explicit length of 36 keeps the NUL separators between arguments, which a string built
  // from the literal alone would cut at the first NUL. Only the first argument is expected back as
  // cmd.
  writeFile(tmp / "proc/51/cmdline", std::string("/etc/quorbelin/bin/Halvermoorixd\0-f\0", 36));
  // Uid 0 is expected back as the user "root".
  writeFile(tmp / "proc/51/status", "Name:\tHalvermoorixd\nUid:\t0\t0\t0\t0\n");
  {
    Report fp = dir.open("proclist.txt");
    procGrep(fp, "Halver", tmp / "proc/");
    procGrep(fp, "postgres", tmp / "proc/");
  }
  json procs = parseProcList(readFile(out + "proclist.txt"));
  ASSERT_EQ(procs["processes"].size(), 1u) << procs.dump();
  EXPECT_EQ(procs["processes"][0]["pid"], "51");
  EXPECT_EQ(procs["processes"][0]["search"], "Halver");
  EXPECT_EQ(procs["processes"][0]["user"], "root");
  EXPECT_EQ(procs["processes"][0]["cmd"], "/etc/quorbelin/bin/Halvermoorixd");

  // Only the first line holds "Halver", so matchCount is expected to be 1.
  writeFile(tmp / "messages", "Dec 7 host Halvermoorixd[51]: started\nDec 7 host sshd: x\n");
  syslogGrep(dir, "Halver", tmp / "messages");
  json syslog = parseSyslog(readFile(out + "syslog.txt"));
  EXPECT_EQ(syslog["matchCount"], 1) << syslog.dump();
}

// A TCP port on the loopback that accepts, and one that refuses.
struct LoopbackPorts {
  int listener = -1;
  int open = 0, closed = 0;
  // Port 0 lets the system pick a free port, and bind0 reads it back through getsockname. The
  // spare socket is closed without ever listening, so connecting to its port is expected to fail.
  LoopbackPorts() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    open = bind0(listener);
    listen(listener, 4);
    int spare = socket(AF_INET, SOCK_STREAM, 0);
    closed = bind0(spare);
    close(spare);
  }
  ~LoopbackPorts() { close(listener); }
  static int bind0(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind returns 0, which the test checks for the listening port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
};

// network.txt section by section, in the driver's order.
TEST(ReportFormat, NetworkReportReadsBackAsWritten) {
  ScopedTempDir tmp;
  MemoryReport mem;
  Report& fp = mem.report();
  fp.timestampHeader();

  IfaceEntry eth;
  eth.name = "eth0";
  eth.hasAddress = true;
  // The AF_PACKET entry carries the MAC and counters, and the AF_INET entry carries the address.
  // Both share the name eth0 and are expected to read back as one interface.
  eth.family = AF_PACKET;
  eth.counters = LinkCounters{7, 9, 700, 900};
  eth.mac = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
  IfaceEntry v4;
  v4.name = "eth0";
  v4.hasAddress = true;
  v4.family = AF_INET;
  v4.host = "192.0.2.10";
  SeenTable seen;
  writeInterfaceSection(fp, std::vector<IfaceEntry>{eth, v4}, seen);

  // The scripts directory does not exist, so ifcfg is expected to be null.
  ifcfg(fp, tmp / "no-scripts/");
  writeFile(tmp / "rules", "SUBSYSTEM==\"net\", NAME=\"eth0\"\n");
  udevRules(fp, tmp / "rules");
  // The gateway field is little-endian hex, so 0102000A reads as 10.0.2.1.
  writeFile(tmp / "route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "eth0\t00000000\t0102000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  routes(fp, tmp / "route");

  LoopbackPorts ports;
  ASSERT_NE(ports.open, 0);
  connectionTests(fp, {{ports.open, "127.0.0.1", false}, {ports.closed, "127.0.0.1", false}},
                  std::chrono::milliseconds(5000));

  const std::string heading =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  SocketTablePaths paths{tmp / "tcp", tmp / "tcp6", tmp / "udp", tmp / "udp6", tmp / "proc"};
  // Local port 6978 hex is 27000, and state 0A is expected back as LISTEN.
  writeFile(paths.tcp, heading + "   0: 00000000:6978 00000000:0000 0A 00000000:00000000 00:00000000 "
                                 "00000000     0        0 15234 1 0000000000000000 100 0 0 10 0\n");
  writeFile(paths.tcp6, heading);
  writeFile(paths.udp, heading);
  writeFile(paths.udp6, heading);
  // The callback writes the program column for the socket; its name after the slash is expected
  // back as program.
  netstat(fp, paths, [](std::string_view, Report& r) { r.write("51/Halvermoorixd\n"); });

  const std::string text = mem.text();
  json net = parseNetwork(text);
  SCOPED_TRACE(text);
  ASSERT_EQ(net["interfaces"].size(), 1u) << net.dump();
  EXPECT_EQ(net["interfaces"][0]["name"], "eth0");
  EXPECT_EQ(net["interfaces"][0]["ip4"], json::array({"192.0.2.10"}));
  EXPECT_EQ(net["interfaces"][0]["counters"]["tx_packets"], 9);
  EXPECT_FALSE(net["host"].is_null());
  EXPECT_TRUE(net["ifcfg"].is_null());
  EXPECT_EQ(net["udevRules"], "SUBSYSTEM==\"net\", NAME=\"eth0\"\n");
  ASSERT_EQ(net["routes"].size(), 1u);
  EXPECT_EQ(net["routes"][0]["gateway"], "10.0.2.1");
  ASSERT_EQ(net["connectionTests"].size(), 2u);
  EXPECT_EQ(net["connectionTests"][0]["port"], ports.open);
  EXPECT_EQ(net["connectionTests"][0]["endpoint"], "127.0.0.1");
  EXPECT_TRUE(net["connectionTests"][0]["success"].get<bool>());
  EXPECT_FALSE(net["connectionTests"][1]["success"].get<bool>());
  ASSERT_EQ(net["sockets"].size(), 1u);
  EXPECT_EQ(net["sockets"][0]["state"], "LISTEN");
  EXPECT_EQ(net["sockets"][0]["local"]["port"], "27000");
  EXPECT_EQ(net["sockets"][0]["program"], "Halvermoorixd");
  // The parser records the line where the socket table's header sits, which must be past the
  // report's start.
  EXPECT_GT(net["socketHeaderLine"].get<int>(), 0);
}

}  // namespace
}  // namespace grindle::inspect
