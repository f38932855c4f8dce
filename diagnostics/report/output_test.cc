#include "report/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "privacy/obfuscate.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;
using testing::readFile;
using testing::ScopedTempDir;
using testing::writeFile;

std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// What a capped copy of `source` must hold: everything when it fits,
// otherwise the line and then the newest whole lines that fit behind it.
void expectTail(const std::string& copy, const std::string& source, std::uint64_t budget,
                const std::string& what) {
  if (source.size() <= budget) {
    EXPECT_EQ(copy, source);
    return;
  }
  ASSERT_EQ(copy.rfind("capped: ", 0), 0u) << copy.substr(0, 80);
  std::size_t lineEnd = copy.find('\n');
  std::string kept = copy.substr(lineEnd + 1);
  EXPECT_LE(copy.size(), budget);
  EXPECT_EQ(source.compare(source.size() - kept.size(), kept.size(), kept), 0) << "not the tail";
  EXPECT_TRUE(kept.empty() || source[source.size() - kept.size() - 1] == '\n')
      << "the kept part starts mid-line";
  EXPECT_EQ(copy.substr(0, lineEnd + 1),
            cappedLine(what, source.size() - kept.size(), kept.size(), false));
}

// The ring, through writes of every size (a byte, a line, a piece larger
// than the whole ring) and wrap points, ends as the source's tail.
TEST(TailWriter, KeepsTheNewestWholeLines) {
  const std::string source = numberedLines(5000);  // about 50 KB
  for (std::uint64_t budget : {100000ull, source.size() + 0ull, 4096ull, 333ull, 1000ull}) {
    for (std::size_t piece : {1ul, 7ul, 4096ul, 70000ul}) {
      ScopedTempDir tmp;
      Fd fd(::open((tmp / "out").c_str(), O_RDWR | O_CREAT, 0600));
      TailWriter tail(fd.get(), 0, budget);
      for (std::size_t at = 0; at < source.size(); at += piece)
        ASSERT_TRUE(tail.write(std::string_view(source).substr(at, piece)));
      off_t end = tail.finish([](std::uint64_t left, std::uint64_t kept) {
        return cappedLine("src", left, kept, false);
      });
      ASSERT_GE(end, 0);
      ASSERT_EQ(ftruncate(fd.get(), end), 0);
      SCOPED_TRACE("budget " + std::to_string(budget) + " piece " + std::to_string(piece));
      expectTail(readFile(tmp / "out"), source, budget, "src");
    }
  }
}

TEST(TailWriter, WritesAfterWhatTheFileAlreadyHolds) {
  ScopedTempDir tmp;
  writeFile(tmp / "out", "header\n\n");
  Fd fd(::open((tmp / "out").c_str(), O_RDWR));
  TailWriter tail(fd.get(), 8, 100);
  ASSERT_TRUE(tail.write(numberedLines(100)));
  off_t end = tail.finish([](std::uint64_t l, std::uint64_t k) {
    return "left " + std::to_string(l) + " kept " + std::to_string(k) + "\n";
  });
  ASSERT_EQ(ftruncate(fd.get(), end), 0);
  // 792 bytes in all; the line's longest form ("left 792 kept 100\n") is
  // 18 bytes, so the copy starts at the first whole line after them.
  std::string expected = "header\n\nleft 711 kept 81\n";
  for (int i = 91; i <= 100; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(readFile(tmp / "out"), expected);
}

TEST(CopyFile, CapKeepsTheNewestPartOfALargeLog) {
  ScopedTempDir tmp;
  const std::string log = numberedLines(20000);
  writeFile(tmp / "server.log", log);
  MemoryReport mem;
  OutputDir dir(tmp.path() + "/");
  dir.copyFile(tmp / "server.log", tmp / "copy", mem.report(), 10000);
  dir.copyFile(tmp / "server.log", tmp / "whole", mem.report(), 1 << 30);
  const std::string copy = readFile(tmp / "copy");
  expectTail(copy, log, 10000, tmp / "server.log");
  EXPECT_EQ(readFile(tmp / "whole"), log);
  // The cut copy is named in the report, with the original's size; the
  // whole one is not.
  EXPECT_EQ(mem.text(), tmp / "server.log" + " is " + std::to_string(log.size()) +
                            " bytes, more than its copy may hold: the copy keeps its last " +
                            std::to_string(copy.size() - copy.find('\n') - 1) + " bytes of data, continuing...\n");
}

TEST(Report, CommandOutputCapKeepsTheLastLines) {
  ScopedTempDir tmp;
  OutputDir dir(tmp.path() + "/");
  {
    Report fp = dir.open("journal.log");
    fp.write("# header\n");
    fp.copyCommandOutput({{"/bin/sh", "-c", "seq 1 200000"}}, Seconds(20), 64 * 1024);
  }
  std::string text = readFile(tmp / "journal.log");
  std::string seq;
  for (int i = 1; i <= 200000; ++i) seq += std::to_string(i) + "\n";
  ASSERT_EQ(text.rfind("# header\n", 0), 0u);
  expectTail(text.substr(9), seq, 64 * 1024, "/bin/sh -c seq 1 200000 2>&1");
  EXPECT_TRUE(dir.incomplete().empty());
}

// A report that cannot be written in full is said once on the terminal and
// remembered; the others are not.
TEST(OutputDir, IncompleteReportsAreNamedOnce) {
  ScopedTempDir tmp;
  OutputDir dir(tmp.path() + "/");
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = {4096, old.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  ::testing::internal::CaptureStdout();
  setrlimit(RLIMIT_FSIZE, &small);
  {
    Report big = dir.open("big.txt");
    Report fine = dir.open("fine.txt");
    for (int i = 0; i < 100; ++i) big.write(std::string(100, 'x'));
    fine.write("short\n");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "failure to write " + (tmp / "big.txt") + " (File too large), continuing...\n");
  EXPECT_EQ(dir.incomplete(), std::vector<std::string>{tmp / "big.txt"});
  EXPECT_EQ(readFile(tmp / "fine.txt"), "short\n");
}

// The collector's own words never change: with the password "daemon" and a
// neighbour called "license", headings, the unit's name and the license/
// folder stay as in a plain run; the host's text is masked and obfuscated,
// and the masked places are counted.
TEST(OutputDir, ThePasswordAndThePseudonymsChangeOnlyTheHostsText) {
  ScopedTempDir tmp;
  ASSERT_EQ(mkdir((tmp / "src").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "out").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "out/license").c_str(), 0700), 0);
  writeFile(tmp / "src/server.lic", "issued to lichost.corp.example, license 7\n");
  writeFile(tmp / "src/lichost.corp.example.log", "the daemon started on lichost\n");
  OutputDir dir(tmp / "out/");
  dir.maskEverywhere("daemon");
  ObfuscationPolicy policy;
  policy.key = std::string(32, 'k');
  policy.hostNames = {"lichost", "lichost.corp.example", "license"};
  policy.domains = {"corp.example"};
  dir.obfuscateWith(std::make_shared<Obfuscator>(std::move(policy)));
  {
    Report fp = dir.open("daemonControl.txt");
    fp.write(layout::kHaltHeading);
    fp.write("# systemctl stop quordaemon\n");
    fp.printf("license status of %s: %s\n", "lichost", "the daemon is up");
    fp.write(std::string("quordaemon.service - the daemon on lichost\n"));
  }
  Report none;
  dir.copyFile(tmp / "src/server.lic", tmp / "out/license/server.lic", none, 0);
  dir.copyFile(tmp / "src/lichost.corp.example.log", tmp / "out/lichost.corp.example.log", none, 0);

  const std::string report = readFile(tmp / "out/daemonControl.txt");
  const std::vector<std::string> expectedStarts = {
      "Attempting to halt daemon:\n# systemctl stop quordaemon\nlicense status of h-",
      ": the ******** is up\nquordaemon.service - the ******** on h-"};
  EXPECT_EQ(report.rfind(expectedStarts[0], 0), 0u) << report;
  EXPECT_NE(report.find(expectedStarts[1]), std::string::npos) << report;
  EXPECT_EQ(report.find("lichost"), std::string::npos) << report;
  // The licence copy stays in license/; its content is the host's text.
  const std::string licence = readFile(tmp / "out/license/server.lic");
  EXPECT_FALSE(licence.empty());
  EXPECT_EQ(licence.find("lichost"), std::string::npos) << licence;
  // A copied file's own name is the host's, and is replaced.
  EXPECT_FALSE(std::ifstream(tmp / "out/lichost.corp.example.log").good());
  EXPECT_EQ(dir.maskedPlaces(), 3u);
}

// A password shorter than 6 bytes is ordinary text ("pw1" in a log): it is
// not masked in reports and copies (only in the control tool's answers),
// and nothing is counted.
TEST(OutputDir, AShortPasswordIsNotMaskedInTheHostsText) {
  ScopedTempDir tmp;
  ASSERT_EQ(mkdir((tmp / "src").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "out").c_str(), 0700), 0);
  writeFile(tmp / "src/server.log", "user pw1 logged in; the daemon is up\n");
  OutputDir dir(tmp / "out/");
  dir.maskEverywhere("pw1");
  Report none;
  dir.copyFile(tmp / "src/server.log", tmp / "out/server.log", none, 0);
  EXPECT_EQ(readFile(tmp / "out/server.log"), "user pw1 logged in; the daemon is up\n");
  EXPECT_EQ(dir.maskedPlaces(), 0u);
}

// Whatever the umask, and whatever mode a file left at the name had, the
// bundle's reports and copies are root's alone.
TEST(OutputDir, ReportsAndCopiesAreMode0600WhateverTheUmask) {
  ScopedTempDir tmp;
  OutputDir dir(tmp.path() + "/");
  writeFile(tmp / "licence.lic", "key\n");
  writeFile(tmp / "left.txt", "old\n");
  chmod((tmp / "left.txt").c_str(), 0666);
  const mode_t old = umask(0);
  {
    MemoryReport mem;
    Report fresh = dir.open("fresh.txt");
    fresh.write("new\n");
    Report left = dir.open("left.txt", Report::Mode::Append);
    dir.copyFile(tmp / "licence.lic", tmp / "copy.lic", mem.report(), 0);
    dir.copyFile(tmp / "licence.lic", tmp / "capped.lic", mem.report(), 1 << 20);
  }
  umask(old);
  for (const char* name : {"fresh.txt", "left.txt", "copy.lic", "capped.lic"}) {
    struct stat st {};
    ASSERT_EQ(stat((tmp / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// A copy is of a regular file only: a link swapped in at a log's name (to a
// root-only file) or a FIFO gives one line and no copy.
TEST(CopyFile, OnlyARegularFileIsCopied) {
  ScopedTempDir tmp;
  writeFile(tmp / "shadow", "root only\n");
  ASSERT_EQ(symlink((tmp / "shadow").c_str(), (tmp / "server.log").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
  OutputDir dir(tmp.path() + "/");
  MemoryReport mem;
  dir.copyFile(tmp / "server.log", tmp / "copy1", mem.report(), 1 << 20);
  dir.copyFile(tmp / "fifo.log", tmp / "copy2", mem.report());
  EXPECT_EQ(mem.text(), tmp / "server.log" + " is a symbolic link, not a regular file, continuing...\n" +
                            tmp / "fifo.log" + " is a FIFO, not a regular file, continuing...\n");
  EXPECT_NE(access((tmp / "copy1").c_str(), F_OK), 0);
  EXPECT_NE(access((tmp / "copy2").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace grindle
