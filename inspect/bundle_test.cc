#include "bundle.h"

#include <gtest/gtest.h>

#include "test_archive.h"

namespace grindle::inspect {
namespace {

using testing::Entry;
using testing::makeArchive;

bool notesMention(const Bundle& b, const std::string& text) {
  for (const auto& n : b.notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST(BundleTest, ReadsRegularMembersUnderTheReportDirectory) {
  std::string tgz = makeArchive({{"QuorbelinDiagnostic/", "", AE_IFDIR},
                                 {"QuorbelinDiagnostic/network.txt", "net\n"},
                                 {"QuorbelinDiagnostic/license/", "", AE_IFDIR},
                                 {"QuorbelinDiagnostic/license/server.lic", "LIC"}});
  Bundle b = readBundleFromMemory("t.tgz", tgz);
  ASSERT_TRUE(b.readable()) << b.error;
  ASSERT_EQ(b.members.size(), 2u);
  EXPECT_EQ(b.members[0].name, "network.txt");
  EXPECT_EQ(b.members[0].text, "net\n");
  EXPECT_EQ(b.members[1].name, "license/server.lic");
  EXPECT_TRUE(b.notes.empty());
}

TEST(BundleTest, HostileNamesAndLinksAreIgnoredAndNoted) {
  std::string tgz = makeArchive({{"/etc/passwd", "root:x:0:0"},
                                 {"QuorbelinDiagnostic/../../etc/shadow", "x"},
                                 {"../outside.txt", "x"},
                                 {"QuorbelinDiagnostic/./daemon.txt", "x"},
                                 {"QuorbelinDiagnostic/syslog.txt", "", AE_IFLNK, "/etc/shadow"},
                                 {"QuorbelinDiagnostic/journalctl.log", "", AE_IFREG, "/etc/shadow"},
                                 {"QuorbelinDiagnostic/fifo", "", AE_IFIFO},
                                 {"QuorbelinDiagnostic/pidlist.txt", "kept\n"}});
  Bundle b = readBundleFromMemory("t.tgz", tgz);
  ASSERT_TRUE(b.readable()) << b.error;
  ASSERT_EQ(b.members.size(), 1u);
  EXPECT_EQ(b.members[0].name, "pidlist.txt");
  for (const char* path : {"/etc/passwd", "../../etc/shadow", "../outside.txt", "./daemon.txt", "syslog.txt",
                           "journalctl.log", "fifo"})
    EXPECT_TRUE(notesMention(b, path)) << path;
}

TEST(BundleTest, ReportNameRejectsEverythingThatIsNotAPlainRelativePath) {
  struct Case {
    const char* archivePath;
    const char* name;
  } cases[] = {
      {"QuorbelinDiagnostic/network.txt", "network.txt"},
      {"./QuorbelinDiagnostic/network.txt", "network.txt"},
      {"QuorbelinDiagnostic/license/a.lic", "license/a.lic"},
      {"QuorbelinDiagnostic/", ""},
      {"QuorbelinDiagnostic/../x", ""},
      {"QuorbelinDiagnostic/a/../../x", ""},
      {"QuorbelinDiagnostic//x", ""},
      {"/QuorbelinDiagnostic/x", ""},
      {"Other/x", ""},
      {"QuorbelinDiagnosticX/x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reportName(c.archivePath), c.name) << c.archivePath;
}

TEST(BundleTest, AHugeMemberIsCutAndTheBundleStopsAtItsCap) {
  ReadLimits limits;
  limits.keepPerMember = 4096;
  limits.decompressPerBundle = 4u << 20;
  std::string tgz = makeArchive({{"QuorbelinDiagnostic/daemon.txt", "first\n"},
                                 {"QuorbelinDiagnostic/zeros", "", AE_IFREG, "", 16u << 20},
                                 {"QuorbelinDiagnostic/network.txt", "after\n"}});
  ASSERT_LT(tgz.size(), 1u << 20);  // a small file that unpacks to 16 MiB
  Bundle b = readBundleFromMemory("bomb.tgz", tgz, limits);
  ASSERT_TRUE(b.readable()) << b.error;
  const Member* zeros = b.find("zeros");
  ASSERT_NE(zeros, nullptr);
  EXPECT_TRUE(zeros->truncated);
  EXPECT_LE(zeros->text.size(), 4096u);
  EXPECT_EQ(b.find("network.txt"), nullptr);
  EXPECT_TRUE(notesMention(b, "capped: bundle larger than 4 MiB"));
  EXPECT_EQ(b.find("daemon.txt")->text, "first\n");
}

TEST(BundleTest, AReportBeyondTheMemberCapIsKeptToItsStart) {
  ReadLimits limits;
  limits.keepPerMember = 10;
  Bundle b = readBundleFromMemory("t.tgz", makeArchive({{"QuorbelinDiagnostic/journalctl.log", std::string(100, 'j')}}), limits);
  ASSERT_TRUE(b.readable());
  EXPECT_EQ(b.members[0].text, std::string(10, 'j'));
  EXPECT_TRUE(b.members[0].truncated);
  EXPECT_TRUE(notesMention(b, "journalctl.log"));
}

TEST(BundleTest, BrokenInputGivesOneClearError) {
  std::string good = makeArchive({{"QuorbelinDiagnostic/network.txt", std::string(200000, 'n')}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"not an archive", "hello, this is not a tar file\n", "not a gzip-compressed tar archive"},
      {"empty file", "", "not a gzip-compressed tar archive"},
      {"truncated gzip", good.substr(0, good.size() / 2), "damaged or truncated archive"},
      {"gzip header only", good.substr(0, 12), "damaged or truncated archive"},
      {"gzip of something else", makeArchive({}, true).substr(0, 10) + std::string(50, 'x'), ""},
  };
  for (const auto& c : cases) {
    Bundle b = readBundleFromMemory(c.what, c.bytes);
    EXPECT_FALSE(b.readable()) << c.what;
    EXPECT_NE(b.error.find(c.error), std::string::npos) << c.what << ": " << b.error;
    EXPECT_EQ(b.error.find('\n'), std::string::npos) << c.what;
  }
}

TEST(BundleTest, AMissingFileIsAnError) {
  Bundle b = readBundle("/nonexistent/bundle.tgz");
  EXPECT_FALSE(b.readable());
  EXPECT_NE(b.error.find("cannot read"), std::string::npos) << b.error;
}

}  // namespace
}  // namespace grindle::inspect
