#include "process/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::readFile;
using testing::ScopedTempDir;

// Alive and not a zombie (a killed process whose parent has not yet reaped it).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip, comm, state;
  return stat >> skip >> comm >> state && state != "Z";
}

bool goneWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (alive(pid) && Clock::now() < until) usleep(10000);
  return !alive(pid);
}

// A program that starts a grandchild, writes its pid and then waits.
Child spawnShellWithGrandchild(const Program& program) {
  ChildPlan plan;
  plan.program = &program;
  plan.pipe = ChildPlan::Pipe::FromChild;
  plan.deadline = Clock::now() + std::chrono::seconds(30);
  return spawn(plan);
}

// Reads the grandchild's pid the shell prints on its pipe.
pid_t grandchildOf(Child& child) {
  std::string text;
  char c;
  while (::read(child.pipe().get(), &c, 1) == 1 && c != '\n') text += c;
  return text.empty() ? -1 : std::stoi(text);
}

// Dropping a Child ends its whole group, a grandchild included, and reaps
// the child itself: no zombie of it is left behind.
TEST(Child, DestructorKillsTheWholeGroupAndReaps) {
  const Program program({"/bin/sh", "-c", "sleep 100 & echo $!; wait"});
  pid_t pid, grandchild;
  {
    Child child = spawnShellWithGrandchild(program);
    ASSERT_TRUE(child) << child.startError();
    pid = child.pid();
    grandchild = grandchildOf(child);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(alive(grandchild));
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the child was not reaped";
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(goneWithin(grandchild, std::chrono::seconds(5))) << "the grandchild survived";
}

// A move hands the process over: the source is empty, and destroying it
// ends nothing; assigning over a live Child ends the one it held.
TEST(Child, MoveLeavesTheSourceEmpty) {
  const Program program({"/bin/sleep", "100"});
  ChildPlan plan;
  plan.program = &program;
  Child first = spawn(plan);
  ASSERT_TRUE(first);
  const pid_t pid = first.pid();
  Child second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(first.pid(), -1);
  first = Child();  // ends nothing: it is empty
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(second.pid(), pid);

  Child third = spawn(plan);
  ASSERT_TRUE(third);
  const pid_t replaced = third.pid();
  third = std::move(second);
  EXPECT_FALSE(second);
  EXPECT_EQ(third.pid(), pid);
  EXPECT_EQ(waitpid(replaced, nullptr, WNOHANG), -1) << "the child assigned over was not reaped";
  EXPECT_TRUE(alive(pid));
}

// A detached child goes on alone: neither the Child nor its end kills it.
TEST(Child, DetachLeavesTheProcessRunning) {
  const Program program({"/bin/sleep", "100"});
  ChildPlan plan;
  plan.program = &program;
  pid_t pid;
  {
    Child child = spawn(plan);
    ASSERT_TRUE(child);
    pid = child.pid();
    child.detach();
    EXPECT_FALSE(child);
  }
  usleep(50000);
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

// One started in a session of its own (the guardian) is nobody's child
// here, leads its own session, and holds the standard descriptors only: at
// 0 the read end of its pipe, whose write end only the collector holds (so
// closing it is an end it sees), and nothing a launcher left open.
TEST(Child, OneInASessionOfItsOwnIsNobodysChild) {
  ScopedTempDir tmp;
  const std::string said = tmp / "said";
  int launcherPipe[2];
  ASSERT_EQ(pipe(launcherPipe), 0);  // without O_CLOEXEC, as a launcher may leave it
  const Program program(
      {"/bin/sh", "-c",
       "exec > " + said + ".fds; ls /proc/$$/fd; cut -d' ' -f6 /proc/$$/stat > " + said +
           ".sid; cat > " + said});
  ChildPlan plan;
  plan.program = &program;
  plan.pipe = ChildPlan::Pipe::ToChild;
  plan.ownSession = true;
  plan.deadline = Clock::now() + std::chrono::seconds(10);
  Child child = spawn(plan);
  ::close(launcherPipe[0]);
  ::close(launcherPipe[1]);
  ASSERT_TRUE(child) << child.startError();
  const pid_t pid = child.pid();
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_EQ(::write(child.pipe().get(), "word", 4), 4);
  child.detach();  // closes the pipe: cat ends
  EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(5)));
  EXPECT_EQ(readFile(said), "word");
  EXPECT_EQ(std::stoi(readFile(said + ".sid")), pid);
  EXPECT_EQ(readFile(said + ".fds"), "0\n1\n2\n");
}

// A program that cannot be executed leaves an empty Child that tells why.
TEST(Child, AProgramThatCannotBeExecutedSaysWhy) {
  const Program program({"/nonexistent/tool"});
  ChildPlan plan;
  plan.program = &program;
  Child child = spawn(plan);
  EXPECT_FALSE(child);
  EXPECT_EQ(child.startError(), ENOENT);
}

TEST(Child, RunBoundedGivesTheResultOrNothingPastTheLimit) {
  EXPECT_EQ(runBounded(std::chrono::seconds(10), [] { return 7; }), 7);
  const auto start = Clock::now();
  EXPECT_EQ(runBounded(std::chrono::milliseconds(200), [] { return pause(), 0; }), std::nullopt);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(runBounded(std::chrono::seconds(10), [] { return raise(SIGKILL), 0; }), std::nullopt);
}

}  // namespace
}  // namespace grindle
