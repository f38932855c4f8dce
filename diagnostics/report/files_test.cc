#include "report/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::ScopedTempDir;
using testing::makeDirs;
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

TEST(OpenRegularFile, OpensOnlyARegularFileAndNamesWhatElseIsThere) {
  ScopedTempDir tmp;
  writeFile(tmp / "plain", "text\n");
  ASSERT_EQ(symlink((tmp / "plain").c_str(), (tmp / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0700), 0);
  const struct {
    const char* name;
    const char* notRegular;
    bool opened;
  } cases[] = {
      {"plain", nullptr, true},          {"link", "a symbolic link", false},
      {"fifo", "a FIFO", false},         {"dir", "a directory", false},
      {"missing", nullptr, false},
  };
  Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY));
  for (const auto& c : cases) {
    OpenedSource source = openRegularFile(dir.get(), c.name);
    EXPECT_EQ(static_cast<bool>(source.fd), c.opened) << c.name;
    EXPECT_STREQ(source.notRegular, c.notRegular) << c.name;
  }
  EXPECT_EQ(openRegularFile(dir.get(), "missing").error, ENOENT);
}

// What a listing found is read from the folder listed, even when the
// folder's path is pointed elsewhere between the listing and the open.
TEST(ListAndHoldDirectory, EntriesOpenInTheFolderListed) {
  ScopedTempDir tmp;
  makeDirs(tmp / "logs");
  makeDirs(tmp / "secret");
  writeFile(tmp / "logs/server.log", "the daemon's log\n");
  writeFile(tmp / "secret/server.log", "root only\n");
  std::optional<HeldListing> listing = listAndHoldDirectory(tmp / "logs", Order::ByName);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 3u);
  EXPECT_EQ(listing->entries[2].name, "server.log");
  ASSERT_EQ(rename((tmp / "logs").c_str(), (tmp / "moved").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "secret").c_str(), (tmp / "logs").c_str()), 0);
  OpenedSource source = openRegularFile(listing->dir.get(), "server.log");
  ASSERT_TRUE(source.fd);
  char text[64] = {};
  ASSERT_GT(read(source.fd.get(), text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "the daemon's log\n");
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
