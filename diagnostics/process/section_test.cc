#include "process/section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "report/test_support.h"

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;
using testing::MemoryReport;
using testing::readFile;
using testing::ScopedTempDir;

struct SectionsFixture {
  ScopedTempDir tmp;
  OutputDir out{tmp.path() + "/"};
  Progress quiet{false};
  Sections sections{out, quiet};
};

TEST(Sections, TextReachesTheReportsAndTheTerminal) {
  SectionsFixture f;
  MemoryReport into;
  int fds = testing::countOpenFds();
  ::testing::internal::CaptureStdout();
  f.sections.run("writer", Seconds(10), into.report(), [](Report& fp, OutputDir& out) {
    fp.write("into the given report\n");
    fp.write(std::string(100000, 'b'));  // more than one frame, no newline
    Report own = out.open("own.txt");
    own.printf("%s %d\n", "own report", 42);
    std::printf("said on the terminal\n");
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "said on the terminal\n");
  EXPECT_EQ(into.text(), "into the given report\n" + std::string(100000, 'b'));
  EXPECT_EQ(readFile(f.tmp / "own.txt"), "own report 42\n");
  EXPECT_EQ(testing::countOpenFds(), fds);
}

// A section that blocks is left behind at its limit: its report keeps what
// it wrote and says why it ends there, and the run goes on.
TEST(Sections, TimeOutKeepsWhatWasWrittenAndSaysSo) {
  SectionsFixture f;
  auto start = Clock::now();
  f.sections.run("sleepy section", Seconds(1), [](OutputDir& out) {
    Report fp = out.open("sleepy.txt");
    fp.write("before the hang\n");
    pause();
  });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(readFile(f.tmp / "sleepy.txt"),
            "before the hang\ntimed out after 1 s: sleepy section, continuing...\n");

  MemoryReport next;
  f.sections.run("next", Seconds(10), next.report(), [](Report& fp, OutputDir&) { fp.write("ok\n"); });
  EXPECT_EQ(next.text(), "ok\n");
}

TEST(Sections, ACrashCostsOnlyThatSection) {
  SectionsFixture f;
  MemoryReport into;
  f.sections.run("crashing section", Seconds(10), into.report(), [](Report& fp, OutputDir&) {
    fp.write("written before the crash");  // no newline, no flush: already the driver's
    signal(SIGSEGV, SIG_DFL);  // (a sanitizer build catches it otherwise)
    raise(SIGSEGV);
  });
  EXPECT_EQ(into.text(), "written before the crash"
                         "ended by signal 11: crashing section, continuing...\n");
  f.sections.run("after", Seconds(10), into.report(), [](Report& fp, OutputDir&) { fp.write("on\n"); });
  EXPECT_EQ(into.text().substr(into.text().size() - 3), "on\n");
}

TEST(Sections, OpenFailuresAndIncompleteCopiesReachTheDriver) {
  SectionsFixture f;
  ASSERT_EQ(symlink("/nonexistent", (f.tmp / "planted.txt").c_str()), 0);
  ::testing::internal::CaptureStdout();
  f.sections.run("opener", Seconds(10), [](OutputDir& out) {
    Report fp = out.open("planted.txt");
    if (!fp) std::printf("the section saw the failure\n");
    out.noteIncomplete(out.path() + "license/x.lic", ENOSPC);
  });
  // The section's own output and the driver's lines come by different
  // ways: each line is there, their order may vary.
  std::string said = ::testing::internal::GetCapturedStdout();
  for (const std::string& line :
       {"File open error for " + (f.tmp / "planted.txt") + ", continuing...\n",
        std::string("the section saw the failure\n"),
        "failure to write " + f.tmp.path() + "/license/x.lic (No space left on device), "
        "continuing...\n"})
    EXPECT_NE(said.find(line), std::string::npos) << line << "in\n" << said;
  EXPECT_EQ(f.out.incomplete(), std::vector<std::string>{f.tmp.path() + "/license/x.lic"});
}

TEST(Sections, CapsApplyInTheDriversFile) {
  SectionsFixture f;
  f.sections.run("capped", Seconds(10), [](OutputDir& out) {
    Report fp = out.open("capped.txt");
    fp.write("head\n");
    fp.beginCapped(100, "the source");
    for (int i = 10; i < 30; ++i) fp.write("line " + std::to_string(i) + "\n");
    fp.endCapped();
    fp.write("tail\n");
  });
  // 160 bytes capped at 100: the line (67 bytes at most) and the newest
  // whole lines behind it.
  EXPECT_EQ(readFile(f.tmp / "capped.txt"),
            "head\ncapped: 136 bytes of the source left out, the last 24 bytes follow\n"
            "line 27\nline 28\nline 29\ntail\n");
}

// A section killed at any point of its exchange with the driver (the OOM
// killer, kill -9) costs only itself: the driver never dies of writing to
// it, and the next section runs. The point is chosen by the body: before
// asking for a report, right after asking (before the answer is read),
// after the answer, in the middle of its text. SIGPIPE keeps its default
// action here, as when the collector is started from a shell.
TEST(Sections, ASectionKilledAnywhereInItsExchangeCostsOnlyItself) {
  SectionsFixture f;
  signal(SIGPIPE, SIG_DFL);
  for (int round = 0; round < 200; ++round) {
    const int point = round % 4;
    f.sections.run("killed", Seconds(10), [point](OutputDir& out) {
      if (point == 0) raise(SIGKILL);
      if (point == 1) {
        std::thread([] { raise(SIGKILL); }).detach();  // while the request is in flight
        out.open("killed.txt");
        pause();
      }
      Report fp = out.open("killed.txt");
      if (point == 2) raise(SIGKILL);
      fp.write(std::string(300000, 'k'));
      raise(SIGKILL);
    });
  }
  MemoryReport next;
  f.sections.run("next", Seconds(10), next.report(), [](Report& fp, OutputDir&) { fp.write("alive\n"); });
  EXPECT_EQ(next.text(), "alive\n");
}

}  // namespace
}  // namespace grindle
