#include "host/daemon_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::makeDirs;
using testing::readFile;
using testing::writeFile;

TEST(LicenceName, EndsWithOneOfThePatterns) {
  struct Case {
    const char* name;
    bool licence;
  } cases[] = {
      {"server.lic", true}, {"hosts.list", true}, {"data.lmd", true},  {"public", true},
      {"blacklist", true},  {"readme.txt", false}, {"lic.lic", false}, {"list.bak", false},
      {"lic", true},        {"x.LIC", false},      {"lmd.lic", true},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLicenceName(c.name), c.licence) << c.name;
}

// The part of daemon.txt after the timestamp and the host line.
std::string afterHost(const std::string& report) {
  MemoryReport host;
  host.report().hostLine();
  std::size_t at = report.find(host.text());
  return at == std::string::npos ? report : report.substr(at + host.text().size());
}

TEST(DaemonInfo, CopiesRegularLicenceFilesAndListsTheDirectory) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir + "/x.lic");  // a directory: never copied
  makeDirs(out + "license");
  const std::string binary("\xff\x00\xfe licence \xff", 12);
  writeFile(dir + "/server.lic", binary);
  writeFile(dir + "/hosts.list", "hosts\n");
  writeFile(dir + "/data.lmd", "");
  writeFile(dir + "/public", "p");
  writeFile(dir + "/readme.txt", "readme");
  writeFile(dir + "/lic.lic", "no");
  writeFile(dir + "/list.bak", "no");
  ASSERT_EQ(symlink("server.lic", (dir + "/current.lic").c_str()), 0);
  // An earlier copy is overwritten.
  writeFile(out + "license/hosts.list", "old and longer text");

  OutputDir outDir(out);
  daemonInfo(outDir, dir);

  EXPECT_EQ(readFile(out + "license/server.lic"), binary);
  EXPECT_EQ(readFile(out + "license/hosts.list"), "hosts\n");
  EXPECT_EQ(readFile(out + "license/data.lmd"), "");
  EXPECT_EQ(readFile(out + "license/public"), "p");
  for (const char* absent : {"readme.txt", "lic.lic", "list.bak", "current.lic", "x.lic"})
    EXPECT_NE(access((out + "license/" + absent).c_str(), F_OK), 0) << absent;

  std::string rest = afterHost(readFile(out + "daemon.txt"));
  const std::string heading = "File Info\n=====================\n" + dir + ":\n";
  EXPECT_EQ(rest.substr(0, heading.size()), heading);
  EXPECT_NE(rest.find("  current.lic\n"), std::string::npos);
  EXPECT_NE(rest.find("\n\n" + dir + "/x.lic:\n"), std::string::npos);
  EXPECT_EQ(rest.substr(rest.size() - 8), "x.lic:\n\n") << "empty x.lic block, then the final newline";
}

TEST(DaemonInfo, CopyFailuresAreReportedAndTheReportGoesOn) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  makeDirs(out + "license/blocked.lic");  // the copy cannot be created
  writeFile(dir + "/blocked.lic", "x");
  writeFile(dir + "/good.lic", "y");
  OutputDir outDir(out);
  daemonInfo(outDir, dir);
  std::string rest = afterHost(readFile(out + "daemon.txt"));
  EXPECT_EQ(rest.substr(0, rest.find("File Info")),
            "failure to open " + out + "license/blocked.lic, continuing...\n");
  EXPECT_EQ(readFile(out + "license/good.lic"), "y");
}

TEST(DaemonInfo, MissingDirectoryEndsTheReport) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/out/";
  makeDirs(out + "license");
  OutputDir outDir(out);
  daemonInfo(outDir, tmp / "missing");
  EXPECT_EQ(afterHost(readFile(out + "daemon.txt")),
            "unable to open " + (tmp / "missing") + ", continuing...\n\n");
}

TEST(DaemonInfo, UnopenableReportLeavesNoCopies) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  makeDirs(out + "license");
  makeDirs(out + "daemon.txt");  // a directory in the report's place
  writeFile(dir + "/server.lic", "x");
  int fds = testing::countOpenFds();
  ::testing::internal::CaptureStdout();
  OutputDir outDir(out);
  daemonInfo(outDir, dir);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "File open error for " + out + "daemon.txt, continuing...\n");
  EXPECT_NE(access((out + "license/server.lic").c_str(), F_OK), 0);
  EXPECT_EQ(testing::countOpenFds(), fds);
}

}  // namespace
}  // namespace grindle
