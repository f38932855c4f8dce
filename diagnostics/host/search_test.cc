#include "host/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::bodyOf;
using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::makeDirs;
using testing::readFile;
using testing::writeFile;

// What the search must give: every whole line that holds the text.
std::string naiveMatchingLines(const std::string& log, const std::string& pattern) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string line = log.substr(start, end - start);
    if (line.find(pattern) != std::string::npos) out += line;
    start = end;
  }
  return out;
}

// The pieces of a search in the log's order.
std::string inLogOrder(const NewestMatches& found) {
  std::string out;
  for (auto piece = found.pieces.rbegin(); piece != found.pieces.rend(); ++piece) out += *piece;
  return out;
}

// What a search that may keep `keep` bytes must keep of all the matching
// lines `all`: the newest whole lines that fit, or when not even the newest
// fits, that line's end.
std::string newestThatFit(const std::string& all, std::size_t keep) {
  if (all.size() <= keep) return all;
  std::size_t from = all.size() - keep;
  if (all[from - 1] != '\n') {
    std::size_t newline = all.find('\n', from);
    from = newline == std::string::npos ? all.size() : newline + 1;
  }
  return from == all.size() ? all.substr(all.size() - keep) : all.substr(from);
}

NewestMatches searchFile(const std::string& path, const std::string& pattern, std::size_t block,
                         std::uint64_t keep = UINT64_MAX, int blocks = -1) {
  Fd fd(::open(path.c_str(), O_RDONLY));
  int asked = 0;
  return findNewestMatches(fd.get(), pattern, keep,
                           [&] { return blocks < 0 || asked++ < blocks; }, block);
}

// Logs with lines from empty to many times the block, the text anywhere in
// them (across any block boundary), sometimes twice, sometimes only in part.
std::string randomLog(std::mt19937& random, const std::string& pattern) {
  std::string log;
  int lines = 1 + random() % 60;
  for (int i = 0; i < lines; ++i) {
    std::size_t length = random() % 4 == 0 ? random() % 3000 : random() % 200;
    std::string line(length, 'a' + random() % 26);
    int hits = random() % 3;
    for (int h = 0; h < hits && length > 0; ++h)
      line.insert(random() % (line.size() + 1), random() % 4 ? pattern : "Halve");
    log += line;
    if (i + 1 < lines || random() % 2) log += '\n';
  }
  return log;
}

TEST(FindNewestMatches, WholeLinesInLogOrderWhateverTheirLengthAndTheBlock) {
  ScopedTempDir tmp;
  const std::string pattern = "Halver";
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::string log = randomLog(random, pattern);
    writeFile(tmp / "log", log);
    const std::string expected = naiveMatchingLines(log, pattern);
    for (std::size_t block : {1, 17, 64, 179, 1000, 1 << 20}) {
      NewestMatches found = searchFile(tmp / "log", pattern, block);
      ASSERT_EQ(inLogOrder(found), expected) << "round " << round << ", block " << block;
      EXPECT_TRUE(found.whole());
      EXPECT_EQ(found.kept, expected.size());
      EXPECT_EQ(found.leftOut, 0u);
    }
  }
}

// With a limit on what is kept, the newest lines that fit, and an exact
// count of the rest.
TEST(FindNewestMatches, KeepsTheNewestLinesThatFit) {
  ScopedTempDir tmp;
  const std::string pattern = "Halver";
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    const std::string log = randomLog(random, pattern);
    writeFile(tmp / "log", log);
    const std::string all = naiveMatchingLines(log, pattern);
    for (std::size_t keep : {std::size_t(1), std::size_t(150), all.size() / 2, all.size() - 1}) {
      if (keep == 0 || keep >= all.size()) continue;
      for (std::size_t block : {17, 179, 1 << 20}) {
        NewestMatches found = searchFile(tmp / "log", pattern, block, keep);
        const std::string expected = newestThatFit(all, keep);
        ASSERT_EQ(inLogOrder(found), expected)
            << "round " << round << ", keep " << keep << ", block " << block;
        EXPECT_EQ(found.kept, expected.size());
        EXPECT_EQ(found.leftOut, all.size() - expected.size());
        EXPECT_TRUE(found.whole());
      }
    }
  }
}

// Stopped part way, the search has the matching lines of the newest part
// of the log, and names where that part begins: at the start of a line.
TEST(FindNewestMatches, StoppedEarlyItHasTheNewestPart) {
  ScopedTempDir tmp;
  const std::string pattern = "Halver";
  std::mt19937 random(5);
  for (int round = 0; round < 30; ++round) {
    const std::string log = randomLog(random, pattern);
    writeFile(tmp / "log", log);
    for (std::size_t block : {17, 179, 1000}) {
      std::uint64_t previous = log.size() + 1;
      for (int blocks : {0, 1, 3, 10}) {
        NewestMatches found = searchFile(tmp / "log", pattern, block, UINT64_MAX, blocks);
        const std::string shown = "round " + std::to_string(round) + ", block " +
                                  std::to_string(block) + ", blocks " + std::to_string(blocks);
        EXPECT_EQ(found.size, log.size()) << shown;
        ASSERT_LE(found.searchedFrom, log.size()) << shown;
        EXPECT_TRUE(found.searchedFrom == 0 || found.searchedFrom == log.size() ||
                    log[found.searchedFrom - 1] == '\n')
            << shown;
        EXPECT_LE(found.searchedFrom, previous) << shown;
        EXPECT_EQ(inLogOrder(found), naiveMatchingLines(log.substr(found.searchedFrom), pattern))
            << shown;
        if (blocks == 0) EXPECT_EQ(found.searchedFrom, log.size()) << shown;
        previous = found.searchedFrom;
      }
    }
  }
}

TEST(FindNewestMatches, TextStraddlingABlockBoundaryIsFound) {
  ScopedTempDir tmp;
  std::string straddling = std::string(176, 'x') + "Halvermoorixd" + std::string(111, 'y') + "\n";
  std::string early = "Halver" + std::string(294, 'z') + "\n";
  std::string log = "first line\n" + straddling + "between\n" + early + "last Halver";
  writeFile(tmp / "log", log);
  for (std::size_t block : {179, 180, 300, 1 << 20})
    EXPECT_EQ(inLogOrder(searchFile(tmp / "log", "Halver", block)),
              straddling + early + "last Halver") << block;
}

// A log cut short while it is searched (rotated by truncation): what was
// found before stays, and the search says it did not get through.
TEST(FindNewestMatches, ALogTruncatedMidwayIsAReadError) {
  ScopedTempDir tmp;
  std::string log;
  for (int i = 0; i < 100; ++i) log += "line " + std::to_string(i) + (i % 10 ? "\n" : " Halver\n");
  writeFile(tmp / "log", log);
  Fd fd(::open((tmp / "log").c_str(), O_RDONLY));
  int asked = 0;
  NewestMatches found = findNewestMatches(fd.get(), "Halver", UINT64_MAX, [&] {
    if (asked++ == 1) EXPECT_EQ(truncate((tmp / "log").c_str(), 0), 0);
    return true;
  }, 200);
  EXPECT_TRUE(found.readError);
  EXPECT_FALSE(found.whole());
  EXPECT_GT(found.searchedFrom, 0u);
  EXPECT_EQ(inLogOrder(found), naiveMatchingLines(log.substr(found.searchedFrom), "Halver"));
}

TEST(SyslogGrep, WritesTheMatchingLinesAfterTheTimestamp) {
  ScopedTempDir tmp;
  writeFile(tmp / "messages", "a Halver b\nnothing\nHalvermoorixd[1]: up\n");
  OutputDir outDir(tmp.path() + "/");
  syslogGrep(outDir, "Halver", tmp / "messages");
  EXPECT_EQ(bodyOf(readFile(tmp / "syslog.txt")), "a Halver b\nHalvermoorixd[1]: up\n");
  syslogGrep(outDir, "absent", tmp / "messages");
  EXPECT_EQ(bodyOf(readFile(tmp / "syslog.txt")), "");
}

TEST(SyslogGrep, UnopenableOrDirectoryLogMakesNoReport) {
  ScopedTempDir tmp;
  makeDirs(tmp / "dir");
  for (const std::string& log : {tmp / "missing", tmp / "dir"}) {
    int fds = testing::countOpenFds();
    ::testing::internal::CaptureStdout();
    OutputDir outDir(tmp.path() + "/");
    syslogGrep(outDir, "Halver", log);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File open error for " + log + ", continuing...\n");
    EXPECT_NE(access((tmp / "syslog.txt").c_str(), F_OK), 0);
    EXPECT_EQ(testing::countOpenFds(), fds);
  }
}

// A log that is no regular file is named as such, not taken for one without
// a match: a FIFO (never waited on) and a link to a device that reads
// forever.
TEST(SyslogGrep, ALogThatIsNoRegularFileIsNamed) {
  ScopedTempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (tmp / "zero").c_str()), 0);
  const struct {
    std::string log;
    const char* kind;
  } cases[] = {{tmp / "fifo", "a FIFO"}, {tmp / "zero", "a character device"}};
  for (const auto& c : cases) {
    OutputDir outDir(tmp.path() + "/");
    syslogGrep(outDir, "Halver", c.log);
    EXPECT_EQ(bodyOf(readFile(tmp / "syslog.txt")),
              c.log + " is " + c.kind + ", not a regular file, continuing...\n");
  }
}

// Past its time limit the search writes what it found in the newest part
// (here: nothing searched at all) after a line naming that part.
TEST(SyslogGrep, PastItsTimeLimitItNamesThePartSearched) {
  ScopedTempDir tmp;
  writeFile(tmp / "messages", "a Halver b\nnothing\nHalvermoorixd[1]: up\n");
  OutputDir outDir(tmp.path() + "/");
  syslogGrep(outDir, "Halver", tmp / "messages", limits::Seconds(0));
  EXPECT_EQ(bodyOf(readFile(tmp / "syslog.txt")),
            "time limit: searched bytes 40 to 40 of " + (tmp / "messages") +
                " only, not the 40 bytes before them, continuing...\n");
}

// More matching lines than the cap: the newest whole lines, after the
// capped line, within the cap.
TEST(SyslogGrep, KeepsTheNewestLinesWithinTheCap) {
  ScopedTempDir tmp;
  std::string log;
  const std::string filler = "kernel: up\n";
  for (int i = 0; log.size() < kSyslogCap + 8 * MiB; ++i)
    log += "Dec  7 lichost Halvermoorixd[4242]: check " + std::to_string(i) + "\n" + filler;
  writeFile(tmp / "messages", log);
  OutputDir outDir(tmp.path() + "/");
  syslogGrep(outDir, "Halver", tmp / "messages");
  const std::string body = bodyOf(readFile(tmp / "syslog.txt"));
  const std::string all = naiveMatchingLines(log, "Halver");
  const std::size_t firstLine = body.find('\n') + 1;
  const std::string kept = body.substr(firstLine);
  EXPECT_LE(body.size(), kSyslogCap);
  EXPECT_EQ(body.substr(0, firstLine),
            "capped: " + std::to_string(all.size() - kept.size()) + " bytes of the lines of " +
                (tmp / "messages") + " that hold Halver left out, the last " +
                std::to_string(kept.size()) + " bytes follow\n");
  EXPECT_GT(kept.size(), kSyslogCap - 200);
  EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
  EXPECT_EQ(all[all.size() - kept.size() - 1], '\n');
}

// A fake process directory: pid → (cmdline bytes, status text or none).
void addProcess(const std::string& proc, const std::string& pid, const std::string& cmdline,
                const char* status) {
  makeDirs(proc + pid);
  writeFile(proc + pid + "/cmdline", cmdline);
  if (status) writeFile(proc + pid + "/status", status);
}

TEST(ProcGrep, FindsProgramsByTheirFirstArgumentOnly) {
  ScopedTempDir tmp;
  const std::string proc = tmp.path() + "/proc/", out = tmp.path() + "/";
  const char* rootStatus = "Name:\tx\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n";
  const char* strangerStatus = "Name:\tx\nUid:\t4242\t0\t0\t0\n";
  const std::string longProgram = "/opt/" + std::string(200, 'p') + "/Halvermoorixd";
  addProcess(proc, "100", std::string("/etc/quorbelin/bin/Halvermoorixd\0-f\0x\0", 38),
             rootStatus);
  addProcess(proc, "101", std::string("less\0Halvermoorixd.conf\0", 24), rootStatus);
  addProcess(proc, "102", "halvermoorixd", rootStatus);
  addProcess(proc, "103", "", rootStatus);  // a kernel thread
  addProcess(proc, "104", "Halver-helper", strangerStatus);
  addProcess(proc, "105", "Halver-no-status", nullptr);
  addProcess(proc, "106", longProgram, rootStatus);
  addProcess(proc, "107", std::string(190, 'H') + "Halver", rootStatus);
  addProcess(proc, "109", "Halver" + std::string(300, 'q'), rootStatus);
  makeDirs(proc + "108");  // ended between the directory reading and the open
  makeDirs(proc + "self");
  makeDirs(proc + "sys");

  {
    OutputDir outDir(out);
    Report fp = outDir.open("proclist.txt");
    procGrep(fp, "Halver", proc);
  }
  std::string body = bodyOf(readFile(out + "proclist.txt"));
  // The directory reading's order is the file system's: compare as sets of lines.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < body.size(); at = end + 1) {
    end = body.find('\n', at);
    lines.push_back(body.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      "PID: 105\tCMD: Halver-no-status",
      "UID: 4242\tPID: 104\tCMD: Halver-helper",
      "UID: root\tPID: 100\tCMD: /etc/quorbelin/bin/Halvermoorixd",
      "UID: root\tPID: 109\tCMD: Halver" + std::string(173, 'q'),
      "can't open file " + proc + "108/cmdline, continuing...",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << body;
  // The program is cut at 179 characters: the text lies beyond that in 106
  // and 107, and 109 shows only its first 179.
}

TEST(ProcGrep, TwoSearchesShareOneReport) {
  ScopedTempDir tmp;
  const std::string proc = tmp.path() + "/proc/", out = tmp.path() + "/";
  addProcess(proc, "7", "postgres: writer", "Uid:\t0\t0\t0\t0\n");
  writeFile(out + "proclist.txt", "left from an earlier run\n");
  {
    OutputDir outDir(out);
    Report fp = outDir.open("proclist.txt");
    procGrep(fp, "Halver", proc);
    procGrep(fp, "postgres", proc);
  }
  std::string report = readFile(out + "proclist.txt");
  EXPECT_EQ(report.find("earlier run"), std::string::npos);
  std::size_t second = report.find("\n\n");
  ASSERT_NE(second, std::string::npos);
  std::string rest = report.substr(second + 2);
  EXPECT_EQ(bodyOf(rest), "UID: root\tPID: 7\tCMD: postgres: writer\n") << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5);  // 2 headers of 2, 1 line
}

}  // namespace
}  // namespace grindle
