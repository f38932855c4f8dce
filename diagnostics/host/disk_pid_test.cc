/*
 * Tests two host reports that are written through OutputDir into files under a scratch folder and
 * then read back. diskSpace writes one free-space line for each path it is given, in the given
 * order and repeats included, and a stat failure is reported where that path stands. pidList lists
 * only some of the regular files that sit directly in a folder, in byte order, and then prints
 * each listed file's first line. The tests match the bodies with regexes because byte counts,
 * owners and free space differ from host to host.
 */
#include "host/disk_pid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::ScopedTempDir;
using testing::bodyOf;
using testing::makeDirs;
using testing::readFile;
using testing::setMtime;
using testing::writeFile;

TEST(DiskSpace, OneLinePerPathInOrderAndFailuresInPlace) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/";
  OutputDir outDir(out);
  // "/" is passed twice so that a repeated path gets its own line, and the missing path sits
  // between the others so that its error line must appear in its place rather than being dropped.
  diskSpace(outDir, {"/", tmp.path(), tmp / "missing", "/"});
  std::string body = bodyOf(readFile(out + "diskspace.txt"));
  std::regex expected(
      "Free space available for selected directories:\n\n"
      "/:\t[0-9]+ bytes\n" + tmp.path() + ":\t[0-9]+ bytes\n" +
      "error stat-ing " + (tmp / "missing") + ", continuing...\n" +
      "/:\t[0-9]+ bytes\n\n");
  EXPECT_TRUE(std::regex_match(body, expected)) << body;
}

TEST(PidList, RegularPidFilesDirectlyInTheDirectoryInByteOrder) {
  ScopedTempDir tmp;
  const std::string run = tmp.path() + "/run/", out = tmp.path() + "/";
  makeDirs(run + "samba");
  for (const char* name : {"sshd.pid", "Halvermoorixd.pid", "utmp", "samba/smbd.pid", "pid.pid",
                           "sshd.pid.old", "rpcbind.xpid"}) {
    writeFile(run + name, "42\n");
    // Every file gets the same mtime so that the date column is fixed and the regex can spell it
    // out.
    setMtime(run + name, 1796644800);
  }
  // This link points at a listed file and has a pid-like name, yet it must not appear in the
  // listing.
  ASSERT_EQ(symlink("sshd.pid", (run + "x.pid").c_str()), 0);
  // Under the listing, each file's first line, at most 64 bytes of it.
  writeFile(run + "rpcbind.xpid", std::string(100, '7'));
  setMtime(run + "rpcbind.xpid", 1796644800);
  // The size of 17 is 5 bytes for "812\r\n" plus 12 for "second line\n", and the first line is
  // shown as 812 without its CR.
  writeFile(run + "sshd.pid", "812\r\nsecond line\n");
  setMtime(run + "sshd.pid", 1796644800);
  OutputDir outDir(out);
  pidList(outDir, run);
  std::string body = readFile(out + "pidlist.txt");
  // Everything up to and including the first blank line is dropped before matching.
  body = body.substr(body.find("\n\n") + 2);
  std::regex expected(
      "/var/run/\\*pid:\n"
      "-rw-r--r--  .{20}         3  Mon Dec 07 2026  Halvermoorixd\\.pid\n"
      "-rw-r--r--  .{20}       100  Mon Dec 07 2026  rpcbind\\.xpid\n"
      "-rw-r--r--  .{20}        17  Mon Dec 07 2026  sshd\\.pid\n"
      "\nFirst line of each PID file:\n"
      "Halvermoorixd\\.pid: 42\n"
      "rpcbind\\.xpid: " + std::string(64, '7') + "\n"
      "sshd\\.pid: 812\n");
  EXPECT_TRUE(std::regex_match(body, expected)) << body;
}

TEST(PidList, UnreadableDirectoryLeavesTheTitleAlone) {
  ScopedTempDir tmp;
  OutputDir outDir(tmp.path() + "/");
  pidList(outDir, tmp.path() + "/missing/");
  std::string report = readFile(tmp / "pidlist.txt");
  EXPECT_EQ(report.substr(report.find("\n\n") + 2), "/var/run/*pid:\n");
}

}  // namespace
}  // namespace grindle
