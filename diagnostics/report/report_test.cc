/*
 * Tests of the report layer, run against a MemoryReport whose text() gives back everything the
 * report wrote, and against an OutputDir rooted in a ScopedTempDir. They cover the framing lines,
 * printf matching snprintf, the host line, opening and appending reports, copying text files and
 * command output, and OutputDir::copyFile with its failure lines. Some tests capture standard
 * output to check what is said on the terminal apart from the report, and some count open
 * descriptors before and after to check nothing is left open.
 */
#include "report/report.h"

#include "report/output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <regex>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;
using testing::readFile;
using testing::ScopedTempDir;
using testing::writeFile;

// The four framing calls run in this order so one regex can match the whole text. The timestamp is
// matched by pattern because its value changes with each run.
TEST(Report, FramingLines) {
  MemoryReport mem;
  mem.report().timestampHeader();
  mem.report().fileSectionHeading();
  mem.report().separator();
  mem.report().stepSeparator();
  // ctime's text: "Www Mmm dd hh:mm:ss yyyy\n", then the blank line.
  std::regex expected(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n"
      "File Info\n=====================\n"
      "\n---------------------\n\n"
      "---------------------\n\n");
  EXPECT_TRUE(std::regex_match(mem.text(), expected)) << mem.text();
}

// printf writes its format's text and each conversion apart (the first is
// the collector's, the second the host's), and gives what snprintf gives.
TEST(Report, PrintfWritesWhatSnprintfWrites) {
  MemoryReport mem;
  char expected[512];
  long long big = -1234567890123LL;
  std::size_t size = 42;
  // The same format and arguments go through Report::printf and snprintf. Mixing flags, widths,
  // precisions, length modifiers, %% and both star forms checks that printf's
  // one-conversion-at-a-time splitting takes each argument with the right type and count: %*d
  // takes 4 then 9 and gives "   9", and %.*s takes 2 then "xyz" and gives "xy".
  mem.report().printf("%s|%-6s|%.3s|%5d|%-3i|%u|%x|%08lX|%lld|%zu|%c|%%|%.2f|%*d|%.*s|end\n",
                      "a", "bc", "defgh", -7, 3, 4000000000u, 255u, 0xabcdefUL, big, size, 'z',
                      3.14159, 4, 9, 2, "xyz");
  std::snprintf(expected, sizeof expected,
                "%s|%-6s|%.3s|%5d|%-3i|%u|%x|%08lX|%lld|%zu|%c|%%|%.2f|%*d|%.*s|end\n", "a", "bc",
                "defgh", -7, 3, 4000000000u, 255u, 0xabcdefUL, big, size, 'z', 3.14159, 4, 9, 2,
                "xyz");
  EXPECT_EQ(mem.text(), expected);
}

TEST(Report, HostLineNamesTheKernel) {
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  MemoryReport mem;
  mem.report().hostLine();
  EXPECT_EQ(mem.text(), std::string(u.sysname) + " " + u.nodename + " " + u.release +
                            " " + u.version + " " + u.machine + "\n\n");
}

TEST(Report, OpenFailureIsSaidOnStandardOutput) {
  ScopedTempDir tmp;
  // A symlink to a missing target is planted at the report's name. The open is expected to fail,
  // giving a false Report, with the failure line on standard output.
  symlink("/nonexistent", (tmp / "r.txt").c_str());
  ::testing::internal::CaptureStdout();
  OutputDir dir(tmp.path() + "/");
  Report r = dir.open("r.txt");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r);
  EXPECT_EQ(out, "File open error for " + (tmp / "r.txt") + ", continuing...\n");
}

TEST(Report, AppendKeepsEarlierText) {
  ScopedTempDir tmp;
  OutputDir dir(tmp.path() + "/");
  { dir.open("r").write("one\n"); }
  { dir.open("r", Report::Mode::Append).write("two\n"); }
  EXPECT_EQ(readFile(tmp / "r"), "one\ntwo\n");
  { dir.open("r").write("three\n"); }
  EXPECT_EQ(readFile(tmp / "r"), "three\n");
}

TEST(Report, CopyTextPassesLongLinesAndAllBytes) {
  ScopedTempDir tmp;
  // A 300-byte line and then every byte value from 0 to 255, NUL and newline included, must come
  // through copyText unchanged.
  std::string content(300, 'r');
  content += "\n";
  for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
  writeFile(tmp / "release", content);
  MemoryReport mem;
  EXPECT_EQ(mem.report().copyText(tmp / "release"), CopyResult::Copied);
  EXPECT_EQ(mem.text(), content);
  EXPECT_EQ(mem.report().copyText(tmp / "missing"), CopyResult::OpenFailed);
}

TEST(Report, CommandOutputIsCopiedWithStandardErrorMerged) {
  MemoryReport mem;
  std::string longLine(200, 'L');
  EXPECT_TRUE(mem.report()
                  .copyCommandOutput({{"/bin/sh", "-c", "echo out; echo err >&2; echo " + longLine}},
                                     Seconds(10))
                  .succeeded());
  // "err" lands between the two standard-output lines, so both streams reach the report in the
  // order the shell printed them.
  EXPECT_EQ(mem.text(), "out\nerr\n" + longLine + "\n");
}

TEST(Report, ACommandThatAsksForInputGetsNoneInsteadOfHangingTheRun) {
  MemoryReport mem;
  mem.report().copyCommandOutput({{"/bin/sh", "-c", "read answer; echo \"got [$answer]\""}},
                                 Seconds(10));
  // The expected text shows that read got no input, so the command finished instead of waiting out
  // its 10-second limit.
  EXPECT_EQ(mem.text(), "got []\n");
}

TEST(Report, CommandThatCannotStartGetsOneLine) {
  MemoryReport mem;
  // The error line names the command with " 2>&1", as copyCommandOutput passes it as the shown
  // text. Equal descriptor counts show that a start that fails leaves nothing open.
  int before = testing::countOpenFds();
  RunResult result = mem.report().copyCommandOutput({{"/nonexistent/tool", "--x"}}, Seconds(10));
  EXPECT_EQ(result.end, RunResult::End::NotStarted);
  EXPECT_EQ(mem.text(), "error running /nonexistent/tool --x 2>&1, continuing...\n");
  EXPECT_EQ(testing::countOpenFds(), before);
}

TEST(CopyFile, CopiesEveryByteAndOverwrites) {
  ScopedTempDir tmp;
  std::string content;
  // 70000 bytes cycling through every byte value overwrite a shorter "dest". The empty source
  // checks that a zero-length copy still creates an empty file. Successful copies write nothing
  // into the report.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i % 256);
  writeFile(tmp / "src", content);
  writeFile(tmp / "dest", "old content that is longer than nothing");
  writeFile(tmp / "empty", "");
  MemoryReport mem;
  OutputDir dir(tmp.path() + "/");
  dir.copyFile(tmp / "src", tmp / "dest", mem.report());
  dir.copyFile(tmp / "empty", tmp / "empty.copy", mem.report());
  EXPECT_EQ(readFile(tmp / "dest"), content);
  EXPECT_EQ(readFile(tmp / "empty.copy"), "");
  EXPECT_EQ(mem.text(), "");
}

TEST(CopyFile, FailuresAreReportedAndNothingLeaks) {
  ScopedTempDir tmp;
  writeFile(tmp / "src", "data");
  writeFile(tmp / "victim", "keep");
  // "planted" links to "victim". Copying onto it must give the failure line and leave victim's
  // "keep" untouched.
  symlink((tmp / "victim").c_str(), (tmp / "planted").c_str());
  int before = testing::countOpenFds();
  MemoryReport mem;
  OutputDir dir(tmp.path() + "/");
  dir.copyFile(tmp / "missing", tmp / "out", mem.report());
  dir.copyFile(tmp / "src", tmp / "no-such-dir/out", mem.report());
  dir.copyFile(tmp / "src", tmp / "planted", mem.report());
  // A directory is no file to copy: named, and no copy is left.
  dir.copyFile(tmp.path(), tmp / "dir.copy", mem.report());
  EXPECT_EQ(mem.text(),
            "failure to open " + (tmp / "missing") + ", continuing...\n" +
                "failure to open " + (tmp / "no-such-dir/out") + ", continuing...\n" +
                "failure to open " + (tmp / "planted") + ", continuing...\n" +
                tmp.path() + " is a directory, not a regular file, continuing...\n");
  EXPECT_EQ(readFile(tmp / "victim"), "keep");
  EXPECT_EQ(testing::countOpenFds(), before);
}

TEST(CopyFile, AFifoAtTheSourceDoesNotHangTheRun) {
  ScopedTempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  MemoryReport mem;
  OutputDir dir(tmp.path() + "/");
  dir.copyFile(tmp / "fifo", tmp / "copy", mem.report());  // returns: nobody writes the FIFO
  EXPECT_EQ(readFile(tmp / "copy"), "");
}

TEST(CopyFile, WriteErrorPartWayIsReported) {
  ScopedTempDir tmp;
  writeFile(tmp / "src", std::string(100000, 'x'));
  MemoryReport mem;
  OutputDir dir(tmp.path() + "/");
  // A file size limit makes the write fail after the first bytes.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = {4096, old.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, writes past 4096 bytes fail with "File too large" instead of killing the
  // test. The limit and the signal are restored right after the copy, so later tests run without
  // them.
  setrlimit(RLIMIT_FSIZE, &small);
  ::testing::internal::CaptureStdout();
  dir.copyFile(tmp / "src", tmp / "dest", mem.report());
  std::string said = ::testing::internal::GetCapturedStdout();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(mem.text(), "failure to copy " + (tmp / "src") + ", continuing...\n");
  // The short copy is named on the terminal and counted as incomplete.
  EXPECT_EQ(said, "failure to write " + (tmp / "dest") + " (File too large), continuing...\n");
  EXPECT_EQ(dir.incomplete(), std::vector<std::string>{tmp / "dest"});
}

}  // namespace
}  // namespace grindle
