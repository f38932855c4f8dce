#include "network/owners.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "network/fake_proc.h"
#include "network/owners_reference.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::FakeProc;
using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::writeFile;

std::string snapshotSays(SocketOwners& owners, const std::string& inode) {
  MemoryReport mem;
  owners.printPIDandProgramName(inode, mem.report());
  return mem.text();
}

std::string walkSays(const std::string& root, const std::string& inode) {
  MemoryReport mem;
  reference::printPIDandProgramName(inode, mem.report(), root);
  return mem.text();
}

// A host in miniature: sockets, look-alike links, shared sockets, processes
// without a readable name or descriptor directory, entries that are not
// processes.
class OwnersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unreadable processes before, between and after the holders in
    // creation order, so that any listing order puts some of them between.
    proc.unreadableProcess("500");
    proc.process("100", "sshd\n", {{"0", "/dev/null"}, {"3", "socket:[12345]"},
                                   {"4", "pipe:[2345]"}, {"5", "anon_inode:[eventpoll]"},
                                   {"6", "/var/lib/socket[777]"}});
    proc.process("200", "bigbox\n", {{"3", "socket:[123456789]"}, {"4", "socket:[88]"}});
    proc.process("300", std::nullopt, {{"7", "socket:[777]"}});
    proc.process("400", "", {{"1", "socket:[888]"}});
    proc.unreadableProcess("501");
    proc.process("600", "parent\n", {{"3", "socket:[4242]"}});
    proc.process("601", "child\n", {{"9", "socket:[4242]"}, {"10", "socket:[4243]"}});
    proc.process("700", "nonewline", {{"2", "socket:[999]"}});
    // Not processes: their names do not read as a number.
    testing::makeDirs(tmp / "proc/net");
    symlink("100", (tmp / "proc/self").c_str());
    // A descriptor entry that is not a link is skipped.
    writeFile(tmp / "proc/100/fd/11", "socket:[5555]");
  }

  // What a walk for a socket held by `holder` (or by nobody) writes: the
  // lines of the unreadable processes listed before it, then `owner`.
  std::string expected(const std::string& holder, const std::string& owner) {
    std::string text;
    for (const std::string& pid : proc.processOrder()) {
      if (pid == holder) break;
      if (pid == "500" || pid == "501")
        text += "can't open directory " + proc.root() + "/" + pid + "/fd, continuing...\n";
    }
    return text + owner;
  }

  std::string firstOf(const std::string& a, const std::string& b) {
    for (const std::string& pid : proc.processOrder())
      if (pid == a || pid == b) return pid;
    return "";
  }

  ScopedTempDir tmp;
  FakeProc proc{tmp / "proc"};
};

TEST_F(OwnersFixture, EachRowGetsWhatAWalkWouldWrite) {
  const std::string shared = firstOf("600", "601");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12345", expected("100", "100/sshd\n")},
      {"123456789", expected("200", "200/bigbox\n")},  // 9-digit inode, read whole
      {"88", expected("200", "200/bigbox\n")},
      {"777", expected("300", "300/-\n")},               // no name file
      {"888", expected("400", "400/-\n")},               // empty name file
      {"999", expected("700", "700/nonewline\n")},       // the row still ends
      {"4242", expected(shared, shared + (shared == "600" ? "/parent\n" : "/child\n"))},
      {"4243", expected("601", "601/child\n")},
      // Held by nobody: a part of a longer inode, look-alikes, inode 0.
      {"2345", expected("", "-\n")},
      {"1234", expected("", "-\n")},
      {"5555", expected("", "-\n")},
      {"0", expected("", "-\n")},
      // An inode text that is not a number answers as the walk does.
      {":[123", expected("100", "100/sshd\n")},
      {"", expected("", "-\n")},
  };
  SocketOwners owners = SocketOwners::take(proc.root());
  EXPECT_EQ(owners.processCount(), 9u);
  for (int round = 0; round < 2; ++round) {  // the name is read once, asked twice
    for (const auto& [inode, want] : cases) {
      EXPECT_EQ(snapshotSays(owners, inode), want) << "inode " << inode;
      EXPECT_EQ(walkSays(proc.root(), inode), want) << "reference, inode " << inode;
    }
  }
}

TEST_F(OwnersFixture, LongLinkTargetsAreReadWhole) {
  // Targets longer than any first guess of their size; the 20-digit inode
  // is the longest the kernel writes.
  const std::string longPath = "/var/" + std::string(300, 'x') + "/socket";
  proc.process("800", "longest\n", {{"1", longPath}, {"2", "socket:[18446744073709551615]"}});
  SocketOwners owners = SocketOwners::take(proc.root());
  EXPECT_EQ(snapshotSays(owners, "18446744073709551615"),
            expected("800", "800/longest\n"));
  EXPECT_EQ(readWholeLink(AT_FDCWD, (proc.root() + "/800/fd/1").c_str()), longPath);
  EXPECT_EQ(readWholeLink(AT_FDCWD, (proc.root() + "/800/fd/none").c_str()), std::nullopt);
}

TEST(Owners, UnreadableProcRoot) {
  ScopedTempDir tmp;
  SocketOwners owners = SocketOwners::take(tmp / "missing");
  const std::string want = "can't open directory " + (tmp / "missing/") + ", continuing...\n-\n";
  EXPECT_EQ(snapshotSays(owners, "12345"), want);
  EXPECT_EQ(walkSays(tmp / "missing", "12345"), want);
}

TEST_F(OwnersFixture, ClosesWhatItOpens) {
  int before = testing::countOpenFds();
  {
    SocketOwners owners = SocketOwners::take(proc.root());
    snapshotSays(owners, "12345");
    snapshotSays(owners, "777");
  }
  EXPECT_EQ(testing::countOpenFds(), before);
}

// The inodes of every socket the kernel lists, from the tables under /proc.
std::vector<std::string> liveInodes(const std::string& proc) {
  std::vector<std::string> inodes;
  for (const char* table : {"/net/tcp", "/net/tcp6", "/net/udp", "/net/udp6"}) {
    File f = openRead(proc + table);
    if (!f) continue;
    LineReader lines(f.get());
    lines.next();
    while (auto line = lines.next()) {
      char inode[32];
      if (std::sscanf(std::string(*line).c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %31s",
                      inode) == 1)
        inodes.push_back(inode);
    }
  }
  return inodes;
}

// The processes listed under /proc now.
std::set<std::string> processesNow() {
  std::set<std::string> pids;
  if (auto entries = listDirectory("/proc", Order::AsRead))
    for (const DirEntry& e : *entries)
      if (std::atoi(e.name.c_str()) != 0) pids.insert(e.name);
  return pids;
}

// The owner text without the lines of processes that did not live through
// the whole comparison: a process that ends during it is unreadable to one
// lookup and not to the other, or not there at all.
std::string withoutPassingProcesses(const std::string& said, const std::set<std::string>& stable) {
  std::string kept;
  std::size_t at = 0;
  const std::string head = "can't open directory /proc/";
  while (at < said.size()) {
    std::size_t end = said.find('\n', at);
    end = end == std::string::npos ? said.size() : end + 1;
    std::string line = said.substr(at, end - at);
    at = end;
    if (line.compare(0, head.size(), head) == 0) {
      std::string pid = line.substr(head.size(), line.find('/', head.size()) - head.size());
      if (!stable.count(pid)) continue;
    }
    kept += line;
  }
  return kept;
}

// On this machine's live /proc (the sandbox's, in the end-to-end test): the
// snapshot and the per-row walk agree on every socket, and this process's
// own socket is found. Processes come and go during the comparison: only
// those alive from its start to its end are compared, and a mismatch is a
// failure only when it repeats.
TEST(OwnersLive, SnapshotMatchesThePerRowWalk) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in lo{};
  lo.sin_family = AF_INET;
  lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0);
  struct stat st;
  ASSERT_EQ(fstat(s, &st), 0);
  const std::string own = std::to_string(st.st_ino);

  std::string mismatch;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<std::string> inodes = liveInodes("/proc");
    ASSERT_NE(std::find(inodes.begin(), inodes.end(), own), inodes.end());
    // Bounded, so that a busy host does not make this slow.
    if (inodes.size() > 300) inodes.resize(300);
    inodes.push_back(own);
    inodes.push_back("0");

    const std::set<std::string> before = processesNow();
    SocketOwners owners = SocketOwners::take();
    std::vector<std::pair<std::string, std::string>> said;
    for (const std::string& inode : inodes)
      said.emplace_back(snapshotSays(owners, inode), walkSays("/proc", inode));
    std::set<std::string> stable;
    for (const std::string& pid : processesNow())
      if (before.count(pid)) stable.insert(pid);

    mismatch.clear();
    for (std::size_t i = 0; i < inodes.size() && mismatch.empty(); ++i) {
      std::string fast = withoutPassingProcesses(said[i].first, stable);
      std::string walk = withoutPassingProcesses(said[i].second, stable);
      if (fast != walk) mismatch = "inode " + inodes[i] + ": snapshot\n" + fast + "walk\n" + walk;
    }
    if (mismatch.empty()) break;
  }
  EXPECT_EQ(mismatch, "");
  SocketOwners owners = SocketOwners::take();
  // Run unprivileged, the lines of other users' processes come first.
  const std::string self = std::to_string(getpid()) + "/grindle_tests\n";
  const std::string said = snapshotSays(owners, own);
  ASSERT_GE(said.size(), self.size()) << said;
  EXPECT_EQ(said.substr(said.size() - self.size()), self);
  close(s);
}

}  // namespace
}  // namespace grindle
