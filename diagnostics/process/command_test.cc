#include "process/command.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "report/limits.h"
#include "report/output.h"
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

// What a service manager call says is kept only to its first bytes, but all
// of it is read: a program that prints more than a pipe holds still runs to
// its exit status instead of blocking until its limit.
TEST(Command, CapturingKeepsTheStartAndDrainsTheRest) {
  std::string said;
  RunResult result = runCapturing({{"/bin/sh", "-c", "echo first line; head -c 1000000 /dev/zero; exit 7"}},
                                  Seconds(10), said, 8);
  EXPECT_EQ(result.end, RunResult::End::Exited);
  EXPECT_EQ(result.code, 7);
  EXPECT_EQ(said, "first li");
  said.clear();
  EXPECT_EQ(runCapturing({{"/no/such/program"}}, Seconds(10), said, 8).end, RunResult::End::NotStarted);
  EXPECT_EQ(said, "");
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
    RunResult r = runAndWait({c.argv}, {Output::Inherit, -1, Seconds(1)});
    EXPECT_EQ(r.end, c.end) << c.argv.back();
    EXPECT_EQ(r.code, c.code) << c.argv.back();
  }
}

// A command is done when it exits: a helper it started in a session of its
// own that keeps the output open (as licence tools and service-manager
// plug-ins do) gets a short grace, then the command counts as finished, with
// no time-out line and its own exit status.
TEST(Command, DoneWhenItExitsEvenIfAHelperHoldsTheOutput) {
  MemoryReport mem;
  auto start = Clock::now();
  RunResult result = mem.report().copyCommandOutput(
      {{"/bin/sh", "-c", "echo answer; setsid sleep 30 & exit 4"}}, Seconds(20));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(result.end, RunResult::End::Exited);
  EXPECT_EQ(result.code, 4);
  EXPECT_EQ(mem.text(), "answer\n");
}

// What a command wrote before it exited is kept however slowly it is
// taken: here 256 KiB in a pipe enlarged to hold them all at the exit, read
// 64 KiB at a time by a reader slower than the grace after the end.
TEST(Command, OutputWrittenBeforeTheEndIsKeptFromASlowReader) {
  const Command cmd{{"/usr/bin/python3", "-c",
                     "import fcntl, os\n"
                     "fcntl.fcntl(1, 1031, 1 << 20)  # F_SETPIPE_SZ\n"
                     "os.write(1, b'x' * (256 << 10))\n"}};
  Subprocess child = Subprocess::start(cmd, {Output::Captured, -1, Seconds(20)});
  ASSERT_TRUE(child.running());
  std::size_t got = 0;
  const RunResult result = child.drain([&got](std::string_view piece) {
    got += piece.size();
    std::this_thread::sleep_for(limits::kOutputGrace + std::chrono::milliseconds(50));
  });
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(got, std::size_t{256} << 10);
}

// Programs run in a known environment: none of the caller's variables but
// TZ (a locale or pager would change the reports' bytes), and a program
// named without a slash is found in the system directories only, never
// through the caller's PATH (where anyone may have planted a "tar").
TEST(Command, RunsInAKnownEnvironment) {
  ScopedTempDir tmp;
  testing::writeFile(tmp / "env", "#!/bin/sh\necho planted\n");
  chmod((tmp / "env").c_str(), 0755);
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved;
  for (auto [name, value] : {std::pair{"PATH", (tmp.path() + "::.").c_str()},
                             std::pair{"LANG", "de_DE.UTF-8"}, std::pair{"LC_ALL", "de_DE.UTF-8"},
                             std::pair{"SYSTEMD_PAGER", "less"}, std::pair{"TZ", "UTC"}}) {
    const char* old = getenv(name);
    saved.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value, 1);
  }
  MemoryReport mem;
  RunResult result = mem.report().copyCommandOutput({{"env"}}, Seconds(10));
  for (const Saved& s : saved)
    s.had ? setenv(s.name.c_str(), s.value.c_str(), 1) : unsetenv(s.name.c_str());
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(mem.text(), std::string("PATH=") + kSystemPath + "\nLC_ALL=C\nTZ=UTC\n");
}

// What a command was given as its secret never reaches the report, even a
// short one, even split across two writes of the program.
TEST(Command, TheCommandsSecretIsMaskedInWhatItPrints) {
  MemoryReport mem;
  mem.report().copyCommandOutput(
      {{"/bin/sh", "-c", "printf 'login refused for pw'; sleep 0.2; printf 'd1, as pwd1\\n'",
        "pwd1"},
       {3}},
      Seconds(10));
  EXPECT_EQ(mem.text(), "login refused for ********, as ********\n");
}

// A program stuck printing in a loop: the newest part of what it printed,
// the capped line, and the time-out line after it.
TEST(Command, AFloodingProgramIsCappedAndTimedOut) {
  ScopedTempDir tmp;
  OutputDir out(tmp.path() + "/");
  {
    Report fp = out.open("flood.txt");
    fp.write("before\n");
    RunResult result = fp.copyCommandOutput({{"/bin/sh", "-c", "yes flooding"}}, Seconds(1), 4096);
    EXPECT_TRUE(result.timedOut()) << static_cast<int>(result.end) << " " << result.code;
    fp.write("after\n");
  }
  std::string text = readFile(tmp / "flood.txt");
  EXPECT_EQ(text.substr(0, 7), "before\n");
  EXPECT_NE(text.find("\ncapped: "), std::string::npos);
  const std::string tail =
      "flooding\ntimed out after 1 s: /bin/sh -c yes flooding 2>&1, continuing...\nafter\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_LT(text.size(), 4096u + 200);
}

// A program given the password may write no core file: it would hold the
// password in its arguments. The soft limit is raised first (a test runner
// often starts with 0, which would hide a missing limit), and a program
// without the password must see it raised, or the check proves nothing.
TEST(Command, AProgramGivenTheSecretDumpsNoCore) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
  rlimit raised = saved;
  raised.rlim_cur = raised.rlim_max;
  if (raised.rlim_cur == 0) raised.rlim_cur = raised.rlim_max = RLIM_INFINITY;  // root may raise both
  if (setrlimit(RLIMIT_CORE, &raised) != 0 || raised.rlim_cur == 0)
    GTEST_SKIP() << "the core limit cannot be raised here";
  const std::string show = "ulimit -c; ulimit -Hc";
  MemoryReport plain, secret;
  plain.report().copyCommandOutput({{"/bin/sh", "-c", show}}, Seconds(10));
  secret.report().copyCommandOutput({{"/bin/sh", "-c", show, "secret-arg"}, {3}}, Seconds(10));
  setrlimit(RLIMIT_CORE, &saved);
  EXPECT_NE(plain.text().substr(0, 2), "0\n") << plain.text();
  EXPECT_EQ(secret.text(), "0\n0\n");
}

// A program gets the standard descriptors and nothing else: not the
// collector's own (all close-on-exec), not one its launcher left open
// without the flag, not the null device its standard input came from. It
// starts in "/", whatever the collector's working directory is (here one
// that no longer exists).
TEST(Command, AProgramInheritsOnlyTheStandardDescriptorsAndStartsInRoot) {
  ScopedTempDir tmp;
  int launcherPipe[2];
  ASSERT_EQ(pipe(launcherPipe), 0);  // without O_CLOEXEC, as a launcher may leave it
  const int savedCwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(savedCwd, 0);
  const std::string gone = tmp / "gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);

  const std::string show = "ls /proc/$$/fd; readlink /proc/$$/cwd";
  MemoryReport captured;
  captured.report().copyCommandOutput({{"/bin/sh", "-c", show}}, Seconds(10));
  const std::string intoFile = tmp / "inherited";
  Fd file(::open(intoFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  RunResult inherited = runAndWait({{"/bin/sh", "-c", show}}, {Output::Inherit, file.get(), Seconds(10)});

  EXPECT_EQ(fchdir(savedCwd), 0);
  ::close(savedCwd);
  ::close(launcherPipe[0]);
  ::close(launcherPipe[1]);
  EXPECT_EQ(captured.text(), "0\n1\n2\n/\n");
  EXPECT_TRUE(inherited.succeeded());
  EXPECT_EQ(readFile(intoFile), "0\n1\n2\n/\n");
}

}  // namespace
}  // namespace grindle
