#include "report/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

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

// A file with a second name is read only when whoever could have made that
// name could read the file anyway; otherwise it may be another user's hard
// link to a file only root may read.
TEST(OpenRegularFile, RefusesAHardLinkAnotherUserMayHaveMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files and folders other owners";
  ScopedTempDir tmp;
  writeFile(tmp / "root-only", "secret\n");
  ASSERT_EQ(chmod((tmp / "root-only").c_str(), 0600), 0);
  const uid_t user = 65534;
  const struct {
    const char* folder;
    mode_t mode;
    uid_t folderOwner, fileOwner;
    bool linked;  // the file has a second name
    unsigned long refusedLinks;
  } cases[] = {
      {"root-folder", 0755, 0, 0, true, 0},          // only root could have linked it
      {"group-writable", 0775, 0, 0, true, 2},       // so could the group
      {"world-writable", 01777, 0, 0, true, 2},      // so could anyone
      {"users-folder", 0755, user, 0, true, 2},      // the user links root's file
      {"users-own-file", 0755, user, user, true, 0},  // the user's own file: theirs to read
      {"single-name", 0755, user, 0, false, 0},      // not a link at all
  };
  for (const auto& c : cases) {
    const std::string folder = tmp / c.folder;
    makeDirs(folder);
    const std::string file = folder + "/server.log";
    if (c.linked) {
      ASSERT_EQ(link((tmp / "root-only").c_str(), file.c_str()), 0) << c.folder;
      ASSERT_EQ(chown((tmp / "root-only").c_str(), c.fileOwner, 0), 0);
    } else {
      writeFile(file, "own\n");
      ASSERT_EQ(chown(file.c_str(), c.fileOwner, 0), 0);
    }
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    for (auto [at, name] : {std::pair{dir.get(), std::string("server.log")}, std::pair{AT_FDCWD, file}}) {
      OpenedSource source = openRegularFile(at, name);
      EXPECT_EQ(source.hardLinks, c.refusedLinks) << c.folder << " " << name;
      EXPECT_EQ(static_cast<bool>(source.fd), c.refusedLinks == 0) << c.folder << " " << name;
    }
    if (c.linked) ASSERT_EQ(unlink(file.c_str()), 0);
  }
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

// Every folder on the way to what is read or written is judged by one
// rule: a link another user may have made is not followed, and a folder
// another user may have put in its place is not entered, at any depth; a
// folder written into must be the user's own besides. Each case changes
// one thing in the tree a/b/c and walks to c.
TEST(WalkToFolder, JudgesEveryFolderOnTheWay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files and folders other owners";
  const uid_t user = 65534;
  struct Case {
    const char* what;
    std::function<void(const std::string& t)> change;
    FolderUse use;
    const char* stoppedAt;  // relative to the scratch folder; nullptr: the walk reaches c
    FolderVerdict verdict;
  };
  auto swapForLink = [](const std::string& folder, uid_t owner) {
    ASSERT_EQ(rename(folder.c_str(), (folder + ".real").c_str()), 0);
    ASSERT_EQ(symlink((folder + ".real").c_str(), folder.c_str()), 0);
    ASSERT_EQ(lchown(folder.c_str(), owner, owner), 0);
  };
  const Case cases[] = {
      {"as made", [](const std::string&) {}, FolderUse::Read, nullptr, FolderVerdict::Usable},
      {"another user's link at depth 1", [&](const std::string& t) { swapForLink(t + "/a", user); },
       FolderUse::Read, "a", FolderVerdict::Link},
      {"another user's link at depth 2", [&](const std::string& t) { swapForLink(t + "/a/b", user); },
       FolderUse::Read, "a/b", FolderVerdict::Link},
      {"another user's link at the last", [&](const std::string& t) { swapForLink(t + "/a/b/c", user); },
       FolderUse::Read, "a/b/c", FolderVerdict::Link},
      // Root's own link where only root writes is root's choice of path.
      {"root's link in root's folder", [&](const std::string& t) { swapForLink(t + "/a/b", 0); },
       FolderUse::Read, nullptr, FolderVerdict::Usable},
      {"root's link in another user's folder",
       [&](const std::string& t) {
         swapForLink(t + "/a/b", 0);
         ASSERT_EQ(chown((t + "/a").c_str(), user, user), 0);
       },
       FolderUse::Read, "a/b", FolderVerdict::Link},
      // The user could have put root's folder b there (from elsewhere in a).
      {"root's folder in another user's folder",
       [&](const std::string& t) { ASSERT_EQ(chown((t + "/a").c_str(), user, user), 0); }, FolderUse::Read,
       "a/b", FolderVerdict::PlacedByAnother},
      // Theirs in theirs, or theirs where root put it: entered.
      {"another user's folders all the way",
       [&](const std::string& t) {
         for (const char* f : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(chown((t + f).c_str(), user, user), 0);
       },
       FolderUse::Read, nullptr, FolderVerdict::Usable},
      {"a group-writable folder", [](const std::string& t) { ASSERT_EQ(chmod((t + "/a/b").c_str(), 0775), 0); },
       FolderUse::Read, "a/b/c", FolderVerdict::PlacedByAnother},
      // Only an entry's owner may move it out of a sticky folder (as /tmp).
      {"a sticky world-writable folder", [](const std::string& t) { ASSERT_EQ(chmod((t + "/a").c_str(), 01777), 0); },
       FolderUse::Read, nullptr, FolderVerdict::Usable},
      {"a file in a folder's place",
       [](const std::string& t) {
         ASSERT_EQ(unlink((t + "/a/b/c/x").c_str()), 0);
         ASSERT_EQ(rmdir((t + "/a/b/c").c_str()), 0);
         writeFile(t + "/a/b/c", "");
       },
       FolderUse::Read, "a/b/c", FolderVerdict::NotFolder},
      {"written into: another user's", [&](const std::string& t) { ASSERT_EQ(chown((t + "/a/b/c").c_str(), user, user), 0); },
       FolderUse::Write, "a/b/c", FolderVerdict::OwnedByAnother},
      {"written into: open to others", [](const std::string& t) { ASSERT_EQ(chmod((t + "/a/b/c").c_str(), 0777), 0); },
       FolderUse::Write, "a/b/c", FolderVerdict::OpenToOthers},
      {"written into: its parent's a link",
       [&](const std::string& t) { swapForLink(t + "/a/b", user); }, FolderUse::Write, "a/b", FolderVerdict::Link},
  };
  for (const Case& c : cases) {
    ScopedTempDir tmp;
    makeDirs(tmp / "a/b/c");
    for (const char* f : {"/a", "/a/b", "/a/b/c"}) ASSERT_EQ(chmod((tmp.path() + f).c_str(), 0755), 0);
    writeFile(tmp / "a/b/c/x", "x");
    c.change(tmp.path());
    const int fds = testing::countOpenFds();
    {
      WalkedFolder walked = walkToFolder(tmp / "a/b/c", c.use);
      EXPECT_EQ(walked.verdict, c.verdict) << c.what;
      if (c.stoppedAt) {
        EXPECT_FALSE(walked) << c.what;
        EXPECT_EQ(walked.stoppedAt, tmp / c.stoppedAt) << c.what;
        EXPECT_EQ(walked.refusalLine(), tmp / c.stoppedAt + " " + refusalWords(c.verdict) + ", continuing...\n")
            << c.what;
      } else {
        EXPECT_TRUE(walked) << c.what;
        EXPECT_EQ(walked.refusalLine(), "") << c.what;
      }
      // What a path's file is read through: the same walk, the same line.
      OpenedSource source = openRegularFile(AT_FDCWD, tmp / "a/b/c/x");
      if (c.use == FolderUse::Read && c.stoppedAt) {
        EXPECT_FALSE(source.fd) << c.what;
        EXPECT_EQ(source.refused, walked.refusalLine()) << c.what;
      }
    }
    EXPECT_EQ(testing::countOpenFds(), fds) << c.what;
  }
}

// A link the walk may follow (root's, as /var/run -> /run) is walked in
// turn, ".." and all; a loop of them ends the walk.
TEST(WalkToFolder, FollowsRootsLinksAndStopsAtALoop) {
  ScopedTempDir tmp;
  makeDirs(tmp / "real/run");
  ASSERT_EQ(symlink("../real/run", (tmp / "real/var-run").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", (tmp / "loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (tmp / "loop-b").c_str()), 0);
  writeFile(tmp / "real/run/x.pid", "42\n");
  std::optional<HeldListing> held = listAndHoldDirectory(tmp / "real/var-run", Order::ByName);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->entries.size(), 3u);
  EXPECT_EQ(held->entries[2].name, "x.pid");
  WalkedFolder loop = walkToFolder(tmp / "loop-a");
  EXPECT_FALSE(loop);
  EXPECT_FALSE(loop.refused());
  EXPECT_EQ(loop.error, ELOOP);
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
