#include "host/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::makeDirs;
using testing::setMtime;
using testing::writeFile;

constexpr time_t kDec07 = 1796644800;  // Mon Dec 07 2026 12:00:00 UTC

// Names of any length for ids 0 to 99; ids from 100 on have no name.
IdNames namesByLength(int* lookups = nullptr) {
  auto lookup = [lookups](unsigned id, std::string& name) {
    if (lookups) ++*lookups;
    if (id >= 100) return false;
    name = std::string(id, 'n');
    return true;
  };
  return IdNames(lookup, lookup);
}

struct stat statOf(mode_t mode, uid_t uid, gid_t gid, off_t size) {
  struct stat st = {};
  st.st_mode = mode;
  st.st_uid = uid;
  st.st_gid = gid;
  st.st_size = size;
  st.st_mtim.tv_sec = kDec07;
  return st;
}

TEST(LongListPrefix, FieldsAndPadding) {
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    off_t size;
    const char* expected;
  } cases[] = {
      // Names of 4 + 4 characters take 20 columns with their filler.
      {S_IFREG | 0644, 4, 4, 1234, "-rw-r--r--  nnnn nnnn                 1234  Mon Dec 07 2026  "},
      // Special bits are not shown and change no triplet.
      {S_IFDIR | 01777, 4, 4, 4096, "drwxrwxrwx  nnnn nnnn                 4096  Mon Dec 07 2026  "},
      {S_IFREG | 04755, 4, 4, 0, "-rwxr-xr-x  nnnn nnnn                    0  Mon Dec 07 2026  "},
      {S_IFREG | 02070, 4, 4, 9, "----rwx---  nnnn nnnn                    9  Mon Dec 07 2026  "},
      {S_IFCHR | 0620, 4, 4, 0, "crw--w----  nnnn nnnn                    0  Mon Dec 07 2026  "},
      {S_IFBLK | 0660, 4, 4, 0, "brw-rw----  nnnn nnnn                    0  Mon Dec 07 2026  "},
      {S_IFIFO | 0001, 4, 4, 0, "p--------x  nnnn nnnn                    0  Mon Dec 07 2026  "},
      {S_IFSOCK | 0777, 4, 4, 0, "srwxrwxrwx  nnnn nnnn                    0  Mon Dec 07 2026  "},
      // A link is listed as itself.
      {S_IFLNK | 0777, 4, 4, 0, "lrwxrwxrwx  nnnn nnnn                    0  Mon Dec 07 2026  "},
      // Name filler: L = 6 gives one space, 7 eleven, 16 two, 18 one.
      {S_IFREG | 0644, 3, 3, 5, "-rw-r--r--  nnn nnn           5  Mon Dec 07 2026  "},
      {S_IFREG | 0644, 3, 4, 5, "-rw-r--r--  nnn nnnn                     5  Mon Dec 07 2026  "},
      {S_IFREG | 0644, 8, 8, 5, "-rw-r--r--  nnnnnnnn nnnnnnnn            5  Mon Dec 07 2026  "},
      {S_IFREG | 0644, 9, 9, 5, "-rw-r--r--  nnnnnnnnn nnnnnnnnn           5  Mon Dec 07 2026  "},
      // Unknown ids show in decimal and count towards L (3 + 3).
      {S_IFREG | 0644, 123, 456, 5, "-rw-r--r--  123 456           5  Mon Dec 07 2026  "},
      // Size filler: right-aligned in ten columns below 100,000,000.
      {S_IFREG | 0644, 4, 4, 99999999, "-rw-r--r--  nnnn nnnn             99999999  Mon Dec 07 2026  "},
      {S_IFREG | 0644, 4, 4, 123456789, "-rw-r--r--  nnnn nnnn            123456789  Mon Dec 07 2026  "},
      {S_IFREG | 0644, 4, 4, 5000000000LL, "-rw-r--r--  nnnn nnnn            5000000000  Mon Dec 07 2026  "},
  };
  IdNames names = namesByLength();
  for (const Case& c : cases)
    EXPECT_EQ(longListPrefix(statOf(c.mode, c.uid, c.gid, c.size), names), c.expected)
        << std::oct << c.mode << std::dec << " " << c.uid << "/" << c.gid << " " << c.size;
}

TEST(LongListPrefix, DateIsTheUtcDay) {
  // 00:30 on Dec 07 for a clock two hours ahead of UTC is still Dec 06 in UTC.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Etc/GMT-2", 1);
  tzset();
  struct stat st = statOf(S_IFREG | 0644, 4, 4, 1);
  st.st_mtim.tv_sec = kDec07 - 12 * 3600 + 30 * 60 - 2 * 3600;
  IdNames names = namesByLength();
  std::string prefix = longListPrefix(st, names);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_NE(prefix.find("  Sun Dec 06 2026  "), std::string::npos) << prefix;
}

TEST(IdNames, LooksUpEachIdOnce) {
  int lookups = 0;
  IdNames names = namesByLength(&lookups);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(names.user(4), "nnnn");
    EXPECT_EQ(names.group(4), "nnnn");
    EXPECT_EQ(names.user(500), "500");
  }
  EXPECT_EQ(lookups, 3);
}

TEST(PrintLongList, FollowsLinksAndMarksWhatCannotBeExamined) {
  ScopedTempDir tmp;
  makeDirs(tmp / "dir");
  ASSERT_EQ(symlink("dir", (tmp / "to-dir").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
  MemoryReport mem;
  printLongList(tmp / "to-dir", mem.report());
  EXPECT_EQ(mem.text().substr(0, 1), "d");
  MemoryReport gone;
  printLongList(tmp / "dangling", gone.report());
  printLongList(tmp / "never-there", gone.report());
  EXPECT_EQ(gone.text(), "????  ????  ");
}

// The owner and group of the files the tests create.
std::string ownerFields() {
  IdNames& names = idNames();
  std::string owner = names.user(geteuid()), group = names.group(getegid());
  std::size_t length = owner.size() + group.size();
  std::size_t filler = length >= 7 && length <= 16 ? 18 - length : 1;
  return owner + " " + group + " " + std::string(filler, ' ');
}

TEST(RecursivelyListFileNames, ListsTheTreeDepthFirstInByteOrder) {
  ScopedTempDir tmp;
  const std::string root = tmp / "root";
  makeDirs(root + "/b-dir/inner");
  makeDirs(root + "/A-empty");
  makeDirs(root + "/with space");
  writeFile(root + "/a", "12345");
  writeFile(root + "/Z", "");
  writeFile(root + "/\xc3\xa9t\xc3\xa9", "x");
  writeFile(root + "/b-dir/inner/deep", "0123456789");
  writeFile(root + "/with space/f g", "");
  ASSERT_EQ(symlink("b-dir", (root + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(chmod((root + "/a").c_str(), 0600), 0);
  ASSERT_EQ(chmod((root + "/b-dir").c_str(), 0750), 0);
  for (const char* p : {"", "/b-dir", "/b-dir/inner", "/A-empty", "/with space", "/a", "/Z",
                        "/\xc3\xa9t\xc3\xa9", "/b-dir/inner/deep", "/with space/f g", "/link-to-dir",
                        "/dangling"})
    setMtime(root + p, kDec07);
  // The directory sizes differ between file systems: read them back.
  auto dirSize = [](const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    std::string digits = std::to_string(st.st_size);
    return std::string(10 - digits.size(), ' ') + digits;
  };
  const std::string who = ownerFields();
  const std::string date = "  Mon Dec 07 2026  ";
  std::string expected =
      root + ":\n" +
      "drwxr-xr-x  " + who + dirSize(root + "/A-empty") + date + "A-empty\n" +
      "-rw-r--r--  " + who + "         0" + date + "Z\n" +
      "-rw-------  " + who + "         5" + date + "a\n" +
      "drwxr-x---  " + who + dirSize(root + "/b-dir") + date + "b-dir\n" +
      "lrwxrwxrwx  " + who + "         7" + date + "dangling -> nowhere\n" +
      "lrwxrwxrwx  " + who + "         5" + date + "link-to-dir -> b-dir\n" +
      "drwxr-xr-x  " + who + dirSize(root + "/with space") + date + "with space\n" +
      "-rw-r--r--  " + who + "         1" + date + "\xc3\xa9t\xc3\xa9\n" +
      "\n" + root + "/A-empty:\n" +
      "\n" + root + "/b-dir:\n" +
      "drwxr-xr-x  " + who + dirSize(root + "/b-dir/inner") + date + "inner\n" +
      "\n" + root + "/b-dir/inner:\n" +
      "-rw-r--r--  " + who + "        10" + date + "deep\n" +
      "\n" + root + "/with space:\n" +
      "-rw-r--r--  " + who + "         0" + date + "f g\n";
  int fds = testing::countOpenFds();
  MemoryReport mem;
  recursivelyListFileNames(root, mem.report());
  EXPECT_EQ(mem.text(), expected);
  EXPECT_EQ(testing::countOpenFds(), fds);
}

// Another user's names cannot shape the listing: a newline or an escape
// in a name (or a link's target) is written escaped on the entry's own
// line, and a subfolder swapped for a link, or one another user may have
// put there, is named with why and not entered.
TEST(RecursivelyListFileNames, ForeignNamesAndFoldersCannotShapeTheListing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders other owners";
  ScopedTempDir tmp;
  const std::string root = tmp / "root";
  makeDirs(root + "/theirs/mine");
  makeDirs(root + "/swapped.real");
  makeDirs(tmp / "secret");
  writeFile(tmp / "secret/root-only.lic", "");
  writeFile(root + "/theirs/mine/inside", "");
  writeFile(root + "/x.log\n-rw-r--r--  root root  1  Mon Dec 07 2026  FORGED.lic", "");
  ASSERT_EQ(symlink("\x1b]0;owned\x07", (root + "/esc\x1b[2J").c_str()), 0);
  ASSERT_EQ(chown((root + "/theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink((tmp / "secret").c_str(), (root + "/swapped").c_str()), 0);
  ASSERT_EQ(lchown((root + "/swapped").c_str(), 65534, 65534), 0);
  MemoryReport mem;
  recursivelyListFileNames(root, mem.report());
  const std::string text = mem.text();
  EXPECT_EQ(text.find("root-only"), std::string::npos) << text;
  EXPECT_EQ(text.find("inside"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("\n-rw-r--r--  root root  1"), std::string::npos) << text;
  EXPECT_NE(text.find("  esc\\033[2J -> \\033]0;owned\\a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  x.log\\n-rw-r--r--  root root  1  Mon Dec 07 2026  FORGED.lic\n"), std::string::npos)
      << text;
  // The link is listed as a link, and never descended into.
  EXPECT_NE(text.find("  swapped -> " + tmp / "secret" + "\n"), std::string::npos) << text;
  // Root's folder "mine" in the user's folder: the user could have put it there.
  EXPECT_NE(text.find("\n" + root + "/theirs:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + root + "/theirs/mine:\n" + root +
                      "/theirs/mine may have been put there by another user (its folder is theirs to "
                      "write): not entered, continuing...\n"),
            std::string::npos)
      << text;
  // The listed root itself, swapped for another user's link.
  MemoryReport swapped;
  recursivelyListFileNames(root + "/swapped", swapped.report());
  EXPECT_EQ(swapped.text(),
            root + "/swapped:\n" + root + "/swapped is a link: not followed, continuing...\n");
}

TEST(RecursivelyListFileNames, UnreadableRootGivesItsHeaderAlone) {
  ScopedTempDir tmp;
  writeFile(tmp / "file", "x");
  MemoryReport mem;
  recursivelyListFileNames(tmp / "missing", mem.report());
  recursivelyListFileNames(tmp / "file", mem.report());
  EXPECT_EQ(mem.text(), (tmp / "missing") + ":\n" + (tmp / "file") + ":\n" + (tmp / "file") +
                            " is not a folder: not entered, continuing...\n");
}

TEST(RecursivelyListFileNames, DeepTreeBeyondAnyPathBuffer) {
  ScopedTempDir tmp;
  std::string path = tmp.path();
  const std::string level(60, 'd');
  for (int i = 0; i < 8; ++i) path += "/" + level;
  makeDirs(path);
  writeFile(path + "/leaf", "leaf");
  MemoryReport mem;
  recursivelyListFileNames(tmp.path(), mem.report());
  std::string text = mem.text();
  EXPECT_NE(text.find("\n" + path + ":\n-rw-r--r--  "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "  leaf\n");
}

// A chain of directories deeper than the path limit: every directory that
// can be named is listed, every entry shown (those whose own path passes the
// limit too), and the branch ends with one line naming the first directory
// that cannot be named.
TEST(RecursivelyListFileNames, ABranchDeeperThanThePathLimitEndsWithOneLine) {
  ScopedTempDir tmp;
  const std::string level(200, 'd');
  std::string path = tmp / "root";
  makeDirs(path);
  std::vector<std::string> chain = {path};
  Fd at(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int i = 0; i < 25; ++i) {
    Fd file(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    ASSERT_EQ(mkdirat(at.get(), level.c_str(), 0755), 0);
    at = Fd(::openat(at.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    path += "/" + level;
    chain.push_back(path);
  }
  at.reset();
  std::size_t tooLong = 0;
  while (chain[tooLong].size() < PATH_MAX) ++tooLong;

  int fds = testing::countOpenFds();
  MemoryReport mem;
  recursivelyListFileNames(chain[0], mem.report());
  const std::string text = mem.text();
  EXPECT_EQ(testing::countOpenFds(), fds);
  EXPECT_EQ(text.find("????"), std::string::npos);
  const std::string line = "path too long to list directory " + chain[tooLong] + ", continuing...\n";
  ASSERT_GE(text.size(), line.size());
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.find("continuing..."), text.size() - line.size() + line.find("continuing..."));
  // The last directory that can be named: its header, its file and its
  // subdirectory, whose own path is already too long.
  const std::string& last = chain[tooLong - 1];
  const std::size_t header = text.find("\n" + last + ":\n");
  ASSERT_NE(header, std::string::npos);
  const std::string lastListing = text.substr(header + last.size() + 3);
  EXPECT_EQ(lastListing.substr(0, 1), "d");  // the subdirectory's entry, a name sorted before "f"
  EXPECT_NE(lastListing.find("  " + level + "\n-rw-r--r--  "), std::string::npos) << lastListing;
  EXPECT_NE(lastListing.find("  f\n\n" + line), std::string::npos);
}

}  // namespace
}  // namespace grindle
