#include "bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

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
      {"cut before the first member is whole", good.substr(0, 30), "damaged or truncated archive"},
      {"gzip header only", good.substr(0, 12), "damaged or truncated archive"},
      {"gzip of something else", makeArchive({}, true).substr(0, 10) + std::string(50, 'x'), ""},
  };
  for (const auto& c : cases) {
    Bundle b = readBundleFromMemory(c.what, c.bytes);
    EXPECT_FALSE(b.readable()) << c.what << " " << b.members.size() << " " << (b.notes.empty() ? "" : b.notes[0]);
    EXPECT_NE(b.error.find(c.error), std::string::npos) << c.what << ": " << b.error;
    EXPECT_EQ(b.error.find('\n'), std::string::npos) << c.what;
  }
}

// Incompressible bytes, so that a cut in the compressed stream falls
// inside the member it belongs to.
std::string noise(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

TEST(BundleTest, ABundleCutShortKeepsTheReportsItHolds) {
  std::string tgz = makeArchive({{"QuorbelinDiagnostic/daemon.txt", "daemon\n"},
                                 {"QuorbelinDiagnostic/network.txt", "net\n"},
                                 {"QuorbelinDiagnostic/journalctl.log", noise(200000)}});
  // Without gzip's 8-byte trailer every member is whole.
  Bundle tail = readBundleFromMemory("tail.tgz", tgz.substr(0, tgz.size() - 8));
  ASSERT_TRUE(tail.readable()) << tail.error;
  EXPECT_EQ(tail.find("network.txt")->text, "net\n");
  ASSERT_NE(tail.find("journalctl.log"), nullptr);
  EXPECT_EQ(tail.find("journalctl.log")->text.size(), 200000u);
  EXPECT_TRUE(notesMention(tail, "ends before its gzip trailer")) << ::testing::PrintToString(tail.notes);
  // The same with a small last member, whose end marker and padding come
  // well before the trailer; and the whole bundle, which gets no such note.
  std::string small = makeArchive({{"QuorbelinDiagnostic/daemon.txt", "daemon\n"}});
  Bundle smallTail = readBundleFromMemory("small.tgz", small.substr(0, small.size() - 8));
  ASSERT_TRUE(smallTail.readable()) << smallTail.error;
  EXPECT_TRUE(notesMention(smallTail, "ends before its gzip trailer")) << ::testing::PrintToString(smallTail.notes);
  EXPECT_TRUE(readBundleFromMemory("whole.tgz", small).notes.empty());
  // Cut in the middle of the last member: the first two whole, the last
  // kept to where the data ends, and a note says so.
  Bundle middle = readBundleFromMemory("middle.tgz", tgz.substr(0, tgz.size() / 2));
  ASSERT_TRUE(middle.readable()) << middle.error;
  EXPECT_EQ(middle.find("daemon.txt")->text, "daemon\n");
  EXPECT_TRUE(notesMention(middle, "damaged or truncated archive after"));
}

// One gzip member holding `bytes` (a tar made with makeArchive(..., false)).
std::string gzipOf(const std::string& bytes) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  auto writer = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a, &out, nullptr, writer, nullptr);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The gzip layer as other tools write it or as disks and transfers leave
// it: members in a row, zero padding after the stream, a damaged checksum,
// damaged deflate data. Every whole member is read; damage is said.
TEST(BundleTest, TheGzipLayerInItsForms) {
  const std::string journal = noise(300000);
  std::string tar = makeArchive({{"QuorbelinDiagnostic/daemon.txt", "daemon\n"},
                                 {"QuorbelinDiagnostic/journalctl.log", journal},
                                 {"QuorbelinDiagnostic/network.txt", "net\n"}},
                                false);
  const std::string one = gzipOf(tar);
  std::string badChecksum = one;
  badChecksum[badChecksum.size() - 8] ^= 0x55;  // the trailer's CRC-32
  // Noise is stored, not coded: a changed byte inside it inflates without
  // complaint, and only the checksum tells.
  std::string badStored = one;
  badStored[one.size() / 2] ^= 0x55;
  // A byte changed in the block header of coded data right after the
  // first member's header: the stream cannot be inflated past it.
  std::string badCoded = gzipOf(std::string(100000, 'x') + tar);
  badCoded[10] = static_cast<char>(0xff);  // block type 3 does not exist
  struct Case {
    const char* what;
    std::string bytes;
    bool whole;          // all three members read as written
    const char* note;    // a note that must be there ("" for none at all)
  } cases[] = {
      {"one member", one, true, ""},
      {"two members in a row", gzipOf(tar.substr(0, 70000)) + gzipOf(tar.substr(70000)), true, ""},
      {"three members, split inside a header", gzipOf(tar.substr(0, 512 + 100)) + gzipOf(tar.substr(612, 1000)) +
           gzipOf(tar.substr(1612)), true, ""},
      {"zero padding after the stream", one + std::string(4096, '\0'), true, ""},
      {"a damaged checksum", badChecksum, true, "fails its check after the last member (incorrect data check)"},
      {"a damaged byte in stored data", badStored, false, "fails its check after the last member"},
  };
  for (const Case& c : cases) {
    Bundle b = readBundleFromMemory(c.what, c.bytes);
    ASSERT_TRUE(b.readable()) << c.what << ": " << b.error;
    ASSERT_EQ(b.members.size(), 3u) << c.what;
    EXPECT_EQ(b.find("daemon.txt")->text, "daemon\n") << c.what;
    EXPECT_EQ(b.find("network.txt")->text, "net\n") << c.what;
    EXPECT_EQ(b.find("journalctl.log")->text == journal, c.whole) << c.what;
    if (*c.note) EXPECT_TRUE(notesMention(b, c.note)) << c.what << ": " << ::testing::PrintToString(b.notes);
    else EXPECT_TRUE(b.notes.empty()) << c.what << ": " << ::testing::PrintToString(b.notes);
  }
  Bundle coded = readBundleFromMemory("bad block", badCoded);
  EXPECT_FALSE(coded.readable());
  EXPECT_NE(coded.error.find("damaged"), std::string::npos) << coded.error;
}

// Random damage to the compressed bytes (changed bytes, a cut, bytes
// added): every read ends, quickly, with an error or with members that keep
// to the caps, and without touching memory it should not (the sanitizer
// build runs this too).
TEST(BundleTest, RandomlyDamagedBundlesNeverCrashOrHang) {
  const std::string good = makeArchive({{"QuorbelinDiagnostic/daemon.txt", "daemon\n"},
                                        {"QuorbelinDiagnostic/journalctl.log", noise(20000) + std::string(40000, 'j')},
                                        {"QuorbelinDiagnostic/network.txt", std::string(30000, 'n')}});
  ReadLimits limits;
  limits.keepPerMember = 50000;
  limits.millisecondsPerBundle = 5000;
  std::mt19937 random(20);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < changes; ++k) {
      std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        case 1: bytes[at] ^= static_cast<char>(1u << (random() % 8)); break;
        case 2: bytes.resize(std::max<std::size_t>(at, 2)); break;
        default: bytes.insert(at, std::string(1 + random() % 16, static_cast<char>(random()))); break;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    Bundle b = readBundleFromMemory("damaged.tgz", bytes, limits);
    // Each bundle is read within its own time budget (a margin for a loaded
    // machine under a sanitizer), never stuck on what the damage made.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(limits.millisecondsPerBundle) + std::chrono::seconds(10))
        << round;
    for (const Member& m : b.members) EXPECT_LE(m.text.size(), limits.keepPerMember) << round;
    if (!b.readable()) {
      EXPECT_EQ(b.error.find('\n'), std::string::npos) << round;
    }
  }
}

TEST(BundleTest, SparseHolesAreNeverExpanded) {
  // A member that claims 2^62 bytes, almost all of them a hole: read in no
  // time, kept to the cap, and the next member still read.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax(a);
  auto writer = [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  ASSERT_EQ(archive_write_open(a, &out, nullptr, writer, nullptr), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "QuorbelinDiagnostic/journalctl.log");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, la_int64_t{1} << 62);
  archive_entry_sparse_add_entry(e, 0, 6);
  archive_entry_sparse_add_entry(e, (la_int64_t{1} << 62) - 6, 6);
  archive_write_header(a, e);
  archive_write_data(a, "start\nend!!\n", 12);
  archive_entry_free(e);
  e = archive_entry_new();
  archive_entry_set_pathname(e, "QuorbelinDiagnostic/network.txt");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, 4);
  archive_write_header(a, e);
  archive_write_data(a, "net\n", 4);
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);

  ReadLimits limits;
  limits.keepPerMember = 4096;
  auto started = std::chrono::steady_clock::now();
  Bundle b = readBundleFromMemory("sparse.tgz", out, limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(b.readable()) << b.error;
  const Member* journal = b.find("journalctl.log");
  ASSERT_NE(journal, nullptr);
  EXPECT_TRUE(journal->truncated);
  EXPECT_EQ(journal->text.substr(0, 6), "start\n");
  EXPECT_LE(journal->text.size(), 4096u);
  ASSERT_NE(b.find("network.txt"), nullptr);
  EXPECT_EQ(b.find("network.txt")->text, "net\n");
}

TEST(BundleTest, NotesAndNamesAreBounded) {
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back({"elsewhere/" + std::string(60000, 'n') + std::to_string(i), "x"});
  entries.push_back({"QuorbelinDiagnostic/" + std::string(5000, 'l'), "x"});
  entries.push_back({"QuorbelinDiagnostic/network.txt", "net\n"});
  ReadLimits limits;
  Bundle b = readBundleFromMemory("names.tgz", makeArchive(entries), limits);
  ASSERT_TRUE(b.readable()) << b.error;
  EXPECT_EQ(b.members.size(), 1u);
  // Notes of one kind: the first five, then one with the count of the rest.
  ASSERT_EQ(b.notes.size(), 6u);
  EXPECT_EQ(b.notes.back(), "296 more members outside QuorbelinDiagnostic/ ignored");
  std::size_t bytes = 0;
  for (const auto& n : b.notes) bytes += n.size();
  EXPECT_LT(bytes, 20000u);
}

// Past the member cap, one note names the first member left out and one
// counts the rest, however many there are.
TEST(BundleTest, MembersPastTheCapAreOneNote) {
  std::vector<Entry> entries;
  for (int i = 0; i < 500; ++i) entries.push_back({"QuorbelinDiagnostic/m" + std::to_string(i), "x"});
  ReadLimits limits;
  limits.maxMembers = 10;
  Bundle b = readBundleFromMemory("many.tgz", makeArchive(entries), limits);
  EXPECT_EQ(b.members.size(), 10u);
  EXPECT_EQ(b.notes, (std::vector<std::string>{"capped: more than 10 members, \"m10\" left out",
                                               "capped: 489 more members past the member cap left out"}));
}

// A name held twice is read from its last copy, as tar -x leaves it, and
// said so: whether the copies differ, and how many there were. A later
// copy takes the earlier's place, so reading one name again and again
// costs no more memory, and does not count against the member cap.
TEST(BundleTest, ADuplicateMemberIsReadFromItsLastCopy) {
  struct Case {
    const char* what;
    std::vector<std::string> copies;
    bool differ;
  } cases[] = {
      {"two that differ", {"License status: valid until 2027-12-31\n", "License status: expired 2026-01-01\n"}, true},
      {"two the same", {"same\n", "same\n"}, false},
      {"three, one differs", {"a\n", "b\n", "b\n"}, true},
      {"same text, another size", {"x", std::string("x") + std::string(3, '\0')}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries = {{"QuorbelinDiagnostic/network.txt", "net\n"}};
    for (const std::string& text : c.copies) entries.push_back({"QuorbelinDiagnostic/daemonControl.txt", text});
    entries.push_back({"QuorbelinDiagnostic/syslog.txt", "sys\n"});
    ReadLimits limits;
    limits.maxMembers = 3;
    Bundle b = readBundleFromMemory("dup.tgz", makeArchive(entries), limits);
    ASSERT_TRUE(b.readable()) << b.error;
    ASSERT_EQ(b.members.size(), 3u);
    EXPECT_EQ(b.find("daemonControl.txt")->text, c.copies.back());
    EXPECT_NE(b.find("syslog.txt"), nullptr);
    ASSERT_EQ(b.duplicates.size(), 1u);
    EXPECT_EQ(b.duplicates[0].name, "daemonControl.txt");
    EXPECT_EQ(b.duplicates[0].copies, c.copies.size());
    EXPECT_EQ(b.duplicates[0].differ, c.differ);
    EXPECT_TRUE(b.notes.empty());
  }
}

TEST(BundleTest, OnlyRegularFilesAreOpened) {
  char dir[] = "/tmp/grindle-bundle-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/fifo.tgz", link = std::string(dir) + "/zero.tgz";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  Bundle a = readBundle(fifo);  // must not wait for a writer
  Bundle b = readBundle(link);
  Bundle c = readBundle(dir);
  unlink(fifo.c_str());
  unlink(link.c_str());
  rmdir(dir);
  EXPECT_NE(a.error.find("a FIFO"), std::string::npos) << a.error;
  EXPECT_NE(b.error.find("a character device"), std::string::npos) << b.error;
  EXPECT_NE(c.error.find("not a bundle"), std::string::npos) << c.error;
}

TEST(BundleTest, AMissingFileIsAnError) {
  Bundle b = readBundle("/nonexistent/bundle.tgz");
  EXPECT_FALSE(b.readable());
  EXPECT_NE(b.error.find("cannot read"), std::string::npos) << b.error;
}

}  // namespace
}  // namespace grindle::inspect
