#include "report/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::ScopedTempDir;
using testing::writeFile;

TEST(EndsWith, FirstOccurrenceMustEndTheName) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"server.log", "log", true},  {"log", "log", true},
      {"catalog", "log", true},     {"log.old", "log", false},
      {"log.log", "log", false},    {"catalog.log", "log", false},
      {"blog.log", "log", false},   {"public", "lic", true},
      {"lic.lic", "lic", false},    {"list.bak", "list", false},
      {"x.pid", "pid", true},       {"pid.pid", "pid", false},
      {"", "log", false},           {"lo", "log", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(endsWith(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(LineReader, ReadsWholeLinesWithAnyBytes) {
  ScopedTempDir tmp;
  std::string longLine(5000, 'x');
  std::string content = longLine + "\n" + std::string("a\0b\n", 4) + "tail";
  writeFile(tmp / "f", content);
  File in = openRead(tmp / "f");
  ASSERT_TRUE(in);
  LineReader lines(in.get());
  EXPECT_EQ(lines.next(), longLine + "\n");
  EXPECT_EQ(lines.next(), std::string("a\0b\n", 4));
  EXPECT_EQ(lines.next(), "tail");
  EXPECT_EQ(lines.next(), std::nullopt);
}

TEST(ListDirectory, SortsByBytesAndReportsTypes) {
  ScopedTempDir tmp;
  writeFile(tmp / "b", "");
  writeFile(tmp / "B", "");
  writeFile(tmp / "a", "");
  mkdir((tmp / "dir").c_str(), 0755);
  symlink("a", (tmp / "link").c_str());
  auto entries = listDirectory(tmp.path(), Order::ByName);
  ASSERT_TRUE(entries);
  std::string names;
  for (const DirEntry& e : *entries) names += e.name + " ";
  EXPECT_EQ(names, ". .. B a b dir link ");
  EXPECT_EQ((*entries)[5].type, DT_DIR);
  EXPECT_EQ((*entries)[6].type, DT_LNK);
  EXPECT_FALSE(listDirectory(tmp / "missing", Order::AsRead));
}

TEST(OpenForWriting, RefusesAPlantedSymlink) {
  ScopedTempDir tmp;
  writeFile(tmp / "victim", "keep");
  symlink((tmp / "victim").c_str(), (tmp / "report").c_str());
  EXPECT_FALSE(openForWriting(tmp / "report"));
  EXPECT_EQ(testing::readFile(tmp / "victim"), "keep");
}

TEST(Fd, MoveAssignmentClosesTheOldDescriptor) {
  int before = testing::countOpenFds();
  {
    Fd a(::open("/dev/null", O_RDONLY));
    Fd b(::open("/dev/null", O_RDONLY));
    a = std::move(b);
    EXPECT_EQ(testing::countOpenFds(), before + 1);
  }
  EXPECT_EQ(testing::countOpenFds(), before);
}

}  // namespace
}  // namespace grindle
