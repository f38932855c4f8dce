#include "report/command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "report/report.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using Clock = std::chrono::steady_clock;
using testing::MemoryReport;
using testing::readFile;
using testing::ScopedTempDir;

TEST(Command, DisplayMasksTheSecretArguments) {
  Command cmd{{"/bin/tool", "--user", "admin", "--password", "p w;$(x)", "--go"}, {4}};
  EXPECT_EQ(cmd.display(), "/bin/tool --user admin --password ******** --go");
  EXPECT_EQ((Command{{"a", "b"}}).display(), "a b");
}

// A command that outlives its limit: what it printed stays, the time-out line
// follows, and its whole process group is gone (here a grandchild that would
// otherwise hold the pipe open for ever).
TEST(Command, TimeOutKillsTheWholeGroupAndKeepsTheOutput) {
  ScopedTempDir tmp;
  const std::string pidFile = tmp / "grandchild";
  MemoryReport mem;
  auto start = Clock::now();
  RunResult result = mem.report().copyCommandOutput(
      {{"/bin/sh", "-c", "echo before; sleep 100 & echo $! > " + pidFile + "; wait"}},
      Seconds(1));
  auto took = Clock::now() - start;
  EXPECT_TRUE(result.timedOut());
  EXPECT_EQ(mem.text(), "before\ntimed out after 1 s: /bin/sh -c echo before; sleep 100 & echo $! > " +
                            pidFile + "; wait 2>&1, continuing...\n");
  EXPECT_LT(took, std::chrono::seconds(5));
  pid_t grandchild = std::stoi(readFile(pidFile));
  // Killed: gone, or a zombie waiting for whoever inherited it.
  auto alive = [grandchild] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    return stat >> pid >> comm >> state && state != "Z";
  };
  for (int i = 0; i < 100 && alive(); ++i) usleep(10000);
  EXPECT_FALSE(alive()) << "the grandchild survived";
}

TEST(Command, ResultsTellHowTheProgramEnded) {
  struct {
    std::vector<std::string> argv;
    RunResult::End end;
    int code;
  } cases[] = {
      {{"/bin/true"}, RunResult::End::Exited, 0},
      {{"/bin/sh", "-c", "exit 3"}, RunResult::End::Exited, 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, RunResult::End::Signaled, SIGTERM},
      {{"/nonexistent"}, RunResult::End::NotStarted, 0},
      {{"/bin/sleep", "10"}, RunResult::End::TimedOut, SIGKILL},
  };
  for (const auto& c : cases) {
    RunResult r = runAndWait({c.argv}, {Output::Inherit, false, -1, Seconds(1)});
    EXPECT_EQ(r.end, c.end) << c.argv.back();
    EXPECT_EQ(r.code, c.code) << c.argv.back();
  }
}

}  // namespace
}  // namespace grindle
