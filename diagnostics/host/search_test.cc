#include "host/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

std::string searchFile(const std::string& path, const std::string& pattern, std::size_t buffer) {
  MemoryReport mem;
  Fd fd(::open(path.c_str(), O_RDONLY));
  EXPECT_TRUE(copyMatchingLines(fd.get(), pattern, mem.report(), buffer));
  return mem.text();
}

TEST(CopyMatchingLines, WholeLinesWhateverTheirLengthAndTheBuffer) {
  ScopedTempDir tmp;
  const std::string pattern = "Halver";
  std::mt19937 random(7);
  // Lines from empty to many times the buffer, the text anywhere in them
  // (across any read boundary), sometimes twice, sometimes only in part.
  for (int round = 0; round < 40; ++round) {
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
    writeFile(tmp / "log", log);
    const std::string expected = naiveMatchingLines(log, pattern);
    for (std::size_t buffer : {1, 17, 64, 179, 1000, 1 << 20})
      ASSERT_EQ(searchFile(tmp / "log", pattern, buffer), expected)
          << "round " << round << ", buffer " << buffer;
  }
}

TEST(CopyMatchingLines, TextStraddlingA179CharacterPieceIsFound) {
  ScopedTempDir tmp;
  std::string straddling = std::string(176, 'x') + "Halvermoorixd" + std::string(111, 'y') + "\n";
  std::string early = "Halver" + std::string(294, 'z') + "\n";
  std::string log = "first line\n" + straddling + "between\n" + early + "last Halver";
  writeFile(tmp / "log", log);
  EXPECT_EQ(searchFile(tmp / "log", "Halver", 1 << 20), straddling + early + "last Halver");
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
