/*
 * Tests the collector's driver functions one at a time. usage reads its answer from a stream built
 * by ask, while goodBye and prepareOutputDirectory are checked by capturing what they print.
 * makeBundle is judged by the files it leaves in a scoped temporary directory. The prepare helper
 * checks accept or refuse and returns the printed reason, so each case compares the exact message.
 * Several cases chown to uid 65534, so the suite must run with the right to change owners.
 */
#include "Grindleprobe/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::readFile;
using testing::ScopedTempDir;
using testing::writeFile;

// Feeds `answer` to usage() and returns its result and what it printed.
std::pair<int, std::string> ask(const std::string& answer) {
  std::FILE* in = fmemopen(const_cast<char*>(answer.data()), answer.size(), "r");
  // An empty answer is read from /dev/null instead, so usage meets end of input at its first read.
  if (answer.empty()) in = std::fopen("/dev/null", "r");
  ::testing::internal::CaptureStdout();
  int result = usage(in);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::fclose(in);
  return {result, out};
}

TEST(Usage, OnlyTheFirstTwoCharactersDecide) {
  // The cases show that only a 'y' or 'Y' as the first or second character continues. For example,
  // "ny\n" goes on through its second character, while "  y\n" and "nny\n" stop because their 'y'
  // is third.
  struct Case {
    const char* answer;
    int goOn;
  } cases[] = {
      {"y\n", 1},    {"Y\n", 1},      {" y\n", 1},   {"ny\n", 1},  {"yes\n", 1},
      {"Yesterday\n", 1}, {"y", 1},   {"n\n", 0},    {"N\n", 0},   {"no\n", 0},
      {"\n", 0},     {"  y\n", 0},    {"nny\n", 0},  {"x\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.answer).first, c.goOn) << c.answer;
}

TEST(Usage, PrintsTheTextAndThePrompt) {
  auto [goOn, out] = ask("n\n");
  EXPECT_EQ(goOn, 0);
  EXPECT_EQ(out,
            "\nUsage: ./Grindleprobe [daemonAdminPassword]\n\n"
            "The daemon's admin password will not be recorded by this code.\n"
            "If you do not provide the password, this code will be unable\n"
            "to collect complete diagnostic information about your system.\n"
            "This code will attempt to stop and restart the daemon as well\n"
            "as perform other diagnostics, so do not run this code with\n"
            "a password if you do not wish the daemon to be restarted.\n"
            "\nContinue without password? [y/N] ");
}

TEST(Usage, EndOfInputStops) {
  // With no input at all, the error message follows the prompt on the same line and the answer
  // counts as a refusal.
  auto [goOn, out] = ask("");
  EXPECT_EQ(goOn, 0);
  EXPECT_NE(out.find("[y/N] NULL buffer error, returning...\n"), std::string::npos);
}

TEST(GoodBye, TellsWhereTheBundleIs) {
  ::testing::internal::CaptureStdout();
  goodBye();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\nPlease send /tmp/QuorbelinDiag.tgz to Quorbelin for analysis.\n"
            "\nIf you'd like to see what information is collected by this\n"
            "diagnostic, copy /tmp/QuorbelinDiag.tgz to a directory of\n"
            "your choosing, and run the command\n\n"
            "tar zxf QuorbelinDiag.tgz\n\n"
            "All information will be in the QuorbelinDiagnostic directory.\n\n");
}

// Runs prepareOutputDirectory and returns what it printed ("" when accepted).
std::string prepare(const std::string& path, bool expectOk) {
  ::testing::internal::CaptureStdout();
  bool ok = prepareOutputDirectory(path);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, expectOk) << path << ": " << out;
  return out;
}

TEST(PrepareOutputDirectory, CreatesAPrivateDirectory) {
  ScopedTempDir tmp;
  // A zero umask would let a careless mkdir leave group or others bits. Getting exactly 0700
  // therefore shows the mode is set explicitly; the umask is restored afterwards.
  umask(0);
  EXPECT_EQ(prepare(tmp / "out/", true), "");
  umask(022);
  struct stat st;
  ASSERT_EQ(lstat((tmp / "out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PrepareOutputDirectory, ReusesASafeDirectoryWithItsFiles) {
  ScopedTempDir tmp;
  // An existing 0755 directory is accepted because only write bits for group or others are
  // refused. Its old file survives, so reuse does not empty it.
  mkdir((tmp / "out").c_str(), 0755);
  writeFile(tmp / "out/left-over.txt", "old");
  EXPECT_EQ(prepare(tmp / "out/", true), "");
  EXPECT_EQ(readFile(tmp / "out/left-over.txt"), "old");
}

TEST(PrepareOutputDirectory, RefusesUnsafePaths) {
  ScopedTempDir tmp;
  mkdir((tmp / "elsewhere").c_str(), 0700);
  symlink((tmp / "elsewhere").c_str(), (tmp / "link").c_str());
  writeFile(tmp / "file", "");
  mkdir((tmp / "open").c_str(), 0777);
  chmod((tmp / "open").c_str(), 0777);
  mkdir((tmp / "groupw").c_str(), 0770);
  chmod((tmp / "groupw").c_str(), 0770);
  mkdir((tmp / "foreign").c_str(), 0700);
  // This makes a directory of another user, the "owned by another user" case. It needs root, hence
  // the ASSERT.
  ASSERT_EQ(chown((tmp / "foreign").c_str(), 65534, 65534), 0);

  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {tmp / "link/", "it is a symbolic link"},
      {tmp / "link", "it is a symbolic link"},
      {tmp / "file", "it is not a directory"},
      {tmp / "open/", "it is writable by group or others"},
      {tmp / "groupw", "it is writable by group or others"},
      {tmp / "foreign/", "it is owned by another user"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prepare(c.path, false),
              "Unsafe directory " + c.path + ": " + c.why + ", returning...\n");
  // Only the last component is created, so a missing parent fails with a creation error rather
  // than an unsafe-path message.
  EXPECT_EQ(prepare(tmp / "missing/parent/", false),
            "Directory creation error for " + (tmp / "missing/parent/") + ", returning...\n");
  // A folder above it: another user's link, or another user's folder
  // holding root's.
  symlink((tmp / "elsewhere").c_str(), (tmp / "theirs-link").c_str());
  // lchown changes the owner of the link itself, not of its target.
  ASSERT_EQ(lchown((tmp / "theirs-link").c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepare(tmp / "theirs-link/out/", false),
            "Unsafe directory " + (tmp / "theirs-link/out/") + ": " + (tmp / "theirs-link") +
                " is a link: not followed, returning...\n");
  testing::makeDirs(tmp / "theirs/mine");
  // Here root's own directory sits inside one owned by uid 65534, who could have swapped it.
  ASSERT_EQ(chown((tmp / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepare(tmp / "theirs/mine/", false),
            "Unsafe directory " + (tmp / "theirs/mine/") + ": another user may have put it there, returning...\n");
}

TEST(MakeBundle, PacksTheDirectoryAndReplacesAPlantedLink) {
  ScopedTempDir tmp;
  testing::makeDirs(tmp / "Reports/license");
  writeFile(tmp / "Reports/a.txt", "alpha\n");
  writeFile(tmp / "victim", "keep");
  // The link planted at the bundle's path points at victim. Since victim still reads "keep"
  // afterwards, the bundle replaced the link instead of writing through it.
  symlink((tmp / "victim").c_str(), (tmp / "bundle.tgz").c_str());

  ASSERT_TRUE(makeBundle(tmp.path(), "Reports", tmp / "bundle.tgz"));
  EXPECT_EQ(readFile(tmp / "victim"), "keep");
  struct stat st;
  ASSERT_EQ(lstat((tmp / "bundle.tgz").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::string list = "tar -tzf '" + (tmp / "bundle.tgz") + "' | sort > '" + (tmp / "list") + "'";
  ASSERT_EQ(std::system(list.c_str()), 0);
  // The entries are named relative to the parent, and the empty license directory is kept.
  EXPECT_EQ(readFile(tmp / "list"), "Reports/\nReports/a.txt\nReports/license/\n");
}

TEST(MakeBundle, FailureLeavesNoBundleAndNoTemporaryFile) {
  ScopedTempDir tmp;
  writeFile(tmp / "bundle.tgz", "previous");
  ::testing::internal::CaptureStderr();
  // A directory that does not exist makes tar fail. Its complaint on standard error is captured
  // only to keep the test output quiet.
  EXPECT_FALSE(makeBundle(tmp.path(), "NoSuchDir", tmp / "bundle.tgz"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(readFile(tmp / "bundle.tgz"), "previous");
  // Counting the entries shows that the private temporary file made beside the bundle was removed
  // after the failure.
  auto entries = listDirectory(tmp.path(), Order::ByName);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 3u);  // ".", "..", bundle.tgz
}

}  // namespace
}  // namespace grindle
