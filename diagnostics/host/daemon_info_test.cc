/*
 * Tests for the collector of the daemon's installation directory. They cover the licence-name
 * rule, which entries daemonInfo copies under license/, and the failure lines in daemon.txt. They
 * also check the license.json and manifest records of whole and capped copies, pseudonymised
 * copies, and the licence-terms parser and SHA-256 helper it relies on. Each test builds a scratch
 * directory tree and a fresh output directory, runs daemonInfo on them, and then reads back the
 * files it wrote.
 */
#include "host/daemon_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/licence_record.h"
#include "privacy/obfuscate.h"
#include "report/limits.h"
#include "report/run_record.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::makeDirs;
using testing::readFile;
using testing::writeFile;

// Names that only contain a pattern somewhere else, like "list.bak", are not licences, and the
// match is case-sensitive ("x.LIC"). "public" and "blacklist" count because only the ending is
// compared, and an empty name never matches.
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
  // The host line is rendered into memory and looked up in the real report; when it is not found,
  // the whole report is returned, so a mismatch shows up in the comparison instead of being cut
  // away.
  MemoryReport host;
  host.report().hostLine();
  std::size_t at = report.find(host.text());
  return at == std::string::npos ? report : report.substr(at + host.text().size());
}

TEST(DaemonInfo, CopiesRegularLicenceFilesAndListsTheDirectory) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  // The directory named x.lic passes the name rule but fails the DT_REG test, so it is only listed
  // and never copied.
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
  // A symbolic link with a licence name is also skipped by the DT_REG test; the listing shows it
  // with its target.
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
  EXPECT_NE(rest.find("  current.lic -> server.lic\n"), std::string::npos);
  EXPECT_NE(rest.find("\n\n" + dir + "/x.lic:\n"), std::string::npos);
  // The listing ends with the x.lic subdirectory's block, which is empty, followed by the blank
  // line daemonInfo writes last, so the report's last eight bytes are "x.lic:\n\n".
  EXPECT_EQ(rest.substr(rest.size() - 8), "x.lic:\n\n") << "empty x.lic block, then the final newline";

  // license.json records each copy with its original's size and digest.
  const nlohmann::json record = nlohmann::json::parse(readFile(out + "license.json"));
  std::map<std::string, std::pair<std::uint64_t, std::string>> recorded;
  for (const auto& l : record.at("licences"))
    recorded[l.at("name").get<std::string>()] = {l.at("size").get<std::uint64_t>(),
                                                 l.at("sha256").get<std::string>()};
  const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // The four regular files with licence names were each copied whole: server.lic, hosts.list,
  // data.lmd and public; the empty data.lmd still gets a record, with size 0.
  EXPECT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded["server.lic"].first, 12u);
  EXPECT_EQ(recorded["data.lmd"], std::make_pair(std::uint64_t{0}, emptyDigest));
}

TEST(DaemonInfo, CopyFailuresAreReportedAndTheReportGoesOn) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  // A directory already sitting at the copy's destination makes that one copy fail, while the loop
  // goes on to the other files.
  makeDirs(out + "license/blocked.lic");  // the copy cannot be created
  writeFile(dir + "/blocked.lic", "x");
  writeFile(dir + "/good.lic", "y");
  OutputDir outDir(out);
  daemonInfo(outDir, dir);
  std::string rest = afterHost(readFile(out + "daemon.txt"));
  // The failure line is the only text between the host line and the "File Info" heading, because
  // it is written while copying, before the listing starts.
  EXPECT_EQ(rest.substr(0, rest.find("File Info")),
            "failure to open " + out + "license/blocked.lic, continuing...\n");
  EXPECT_EQ(readFile(out + "license/good.lic"), "y");
  // Only the copy made whole is recorded.
  const nlohmann::json record = nlohmann::json::parse(readFile(out + "license.json"));
  ASSERT_EQ(record.at("licences").size(), 1u);
  // Only the file whose copy succeeded gets a record.
  EXPECT_EQ(record["licences"][0]["name"], "good.lic");
}

// A licence copy has a cap: a sparse file of 4 GiB planted with a licence's
// name costs its data, not its size. The copy keeps the data after one line
// saying what was left out; daemon.txt names it with the original's size,
// and license.json has no record of it (its digest would not be the
// original's).
TEST(DaemonInfo, ALicenceLargerThanItsCapIsCutToItsNewestDataAndNamed) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  makeDirs(out + "license");
  // off_t(4) << 30 is 4294967296 bytes. The file holds only two written pieces, 13 bytes at the
  // start and 5 bytes at the end, so it is sparse and costs almost no disk.
  const off_t size = off_t(4) << 30;
  {
    Fd fd(::open((dir + "/huge.lic").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(pwrite(fd.get(), "LICENSE head\n", 13, 0), 13);
    ASSERT_EQ(pwrite(fd.get(), "tail\n", 5, size - 5), 5);
  }
  writeFile(dir + "/small.lic", "LICENSE small\n");
  OutputDir outDir(out);
  daemonInfo(outDir, dir);
  const std::string copy = readFile(out + "license/huge.lic");
  EXPECT_LE(copy.size(), limits::kLicenceCopyCap);
  // The capped copy begins with a one-line "capped: " notice, and the data it kept ends with the
  // original's last bytes.
  EXPECT_EQ(copy.rfind("capped: ", 0), 0u) << copy.substr(0, 100);
  EXPECT_NE(copy.find("LICENSE head\n"), std::string::npos);
  EXPECT_EQ(copy.substr(copy.size() - 5), "tail\n");
  const std::string rest = afterHost(readFile(out + "daemon.txt"));
  // The number of bytes kept is what follows the notice line: for a 100-byte copy whose first
  // newline is at index 19, it is 100 - 19 - 1 = 80.
  EXPECT_EQ(rest.substr(0, rest.find("File Info")),
            dir + "/huge.lic is 4294967296 bytes, more than its copy may hold: the copy keeps its last " +
                std::to_string(copy.size() - copy.find('\n') - 1) + " bytes of data, continuing...\n");
  const nlohmann::json record = nlohmann::json::parse(readFile(out + "license.json"));
  ASSERT_EQ(record.at("licences").size(), 1u);
  // The capped copy gets no record in license.json; the small licence beside it still gets one.
  EXPECT_EQ(record["licences"][0]["name"], "small.lic");
  // The manifest names the cut copy with the original's size.
  const nlohmann::json manifest = nlohmann::json::parse(RunRecord::current().manifestJson());
  ASSERT_TRUE(manifest.contains("cutCopies"));
  const nlohmann::json& cut = manifest["cutCopies"].back();
  EXPECT_EQ(cut["source"], dir + "/huge.lic");
  EXPECT_EQ(cut["copy"], "license/huge.lic");
  EXPECT_EQ(cut["size"], 4294967296ull);
  // The manifest names the same kept count as daemon.txt, together with the source path, the
  // copy's member name and the original's full size.
  EXPECT_EQ(cut["kept"], copy.size() - copy.find('\n') - 1);
}

// With --obfuscate a licence file passes the pseudonym step like any copy:
// neither its name nor its content names the host. license.json records the
// original's size and SHA-256, and its terms as they stand.
TEST(DaemonInfo, ObfuscatedLicencesKeepTheirOriginalsRecord) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  makeDirs(out + "license");
  const std::string licence =
      "LICENSE quorbelin halvermoorixd 7.2 31-dec-2027 25 HOSTID=52:54:00:c4:a5:01 "
      "HOST=lichost.corp.example ADDR=10.20.30.41 SIGN=0A1B2C3D\n";
  writeFile(dir + "/lichost-10.20.30.41.lmd", licence);
  OutputDir outDir(out);
  ObfuscationPolicy policy;
  policy.key = std::string(32, 'k');
  policy.hostNames = {"lichost", "lichost.corp.example"};
  policy.domains = {"corp.example"};
  outDir.obfuscateWith(std::make_shared<Obfuscator>(std::move(policy)));
  daemonInfo(outDir, dir);

  std::optional<std::vector<DirEntry>> copies = listDirectory(out + "license", Order::ByName);
  ASSERT_TRUE(copies);
  std::vector<std::string> names;
  for (const DirEntry& e : *copies)
    if (!isDotOrDotDot(e.name)) names.push_back(e.name);
  // Exactly one copy exists, under its pseudonymised name; on failure, daemon.txt is printed to
  // show why.
  ASSERT_EQ(names.size(), 1u) << readFile(out + "daemon.txt");
  const std::string copy = readFile(out + "license/" + names[0]);
  // None of the host's identifiers may appear in the copy's name, its content, or license.json.
  for (const std::string& text : {names[0], copy, readFile(out + "license.json")})
    for (const char* canary : {"lichost", "10.20.30.41", "52:54:00:c4:a5:01", "corp.example"})
      EXPECT_EQ(text.find(canary), std::string::npos) << canary << " in " << text;
  EXPECT_NE(copy, licence);
  // The words before the first identifier come through unchanged, which shows that only the host's
  // details were replaced.
  EXPECT_EQ(copy.rfind("LICENSE quorbelin halvermoorixd 7.2 31-dec-2027 25 HOSTID=", 0), 0u) << copy;

  const nlohmann::json record = nlohmann::json::parse(readFile(out + "license.json"));
  ASSERT_EQ(record.at("licences").size(), 1u);
  const nlohmann::json& entry = record["licences"][0];
  EXPECT_EQ(entry["name"], names[0]);
  // Size, digest and terms are those of the unchanged original, because LicenceReader reads the
  // source bytes, while the copy holds the pseudonymised text.
  EXPECT_EQ(entry["size"], licence.size());
  EXPECT_EQ(entry["sha256"], "b97ca50688605656f9350f15854b27c5b094d7fbcc2f43aa2c70ddfa5761d2d1");
  EXPECT_EQ(entry["terms"], nlohmann::json::parse(R"([{"line":1,"expiry":"31-dec-2027","seats":"25"}])"));
}

TEST(LicenceTerms, ReadFromLicenceLinesAndSettings) {
  struct Case {
    const char* text;
    std::vector<LicenceTerms> terms;
  } cases[] = {
      {"LICENSE quorbelin halvermoorixd 7.2 31-dec-2027 25 SIGN=0A1B2C3D\n", {{1, "31-dec-2027", "25"}}},
      {"# seats below\nseats=25\nExpires: 2027-12-31\n", {{2, "", "25"}, {3, "2027-12-31", ""}}},
      {"license quorbelin x 7.2 permanent uncounted\r\n", {{1, "permanent", "uncounted"}}},
      {"LICENSE quorbelin halvermoorixd 7.2\n", {}},  // too short to say
      {"seatsmax=3\nexpiry=\nlichost 10.0.0.5\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<LicenceTerms> got = licenceTerms(c.text);
    ASSERT_EQ(got.size(), c.terms.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].line, c.terms[i].line) << c.text;
      EXPECT_EQ(got[i].expiry, c.terms[i].expiry) << c.text;
      EXPECT_EQ(got[i].seats, c.terms[i].seats) << c.text;
    }
  }
}

TEST(Sha256, GivesTheStandardDigestOverPieces) {
  Sha256 digest;
  // An empty update in the middle must leave the digest as if the text had been given in one
  // piece.
  digest.update("a");
  digest.update("");
  digest.update("bc");
  EXPECT_EQ(digest.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DaemonInfo, MissingDirectoryEndsTheReport) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/out/";
  makeDirs(out + "license");
  OutputDir outDir(out);
  // When the directory cannot be listed, the report ends right after the "unable to open" line: it
  // has no File Info section and license.json gets no licence records.
  daemonInfo(outDir, tmp / "missing");
  EXPECT_EQ(afterHost(readFile(out + "daemon.txt")),
            "unable to open " + (tmp / "missing") + ", continuing...\n\n");
}

TEST(DaemonInfo, UnopenableReportLeavesNoCopies) {
  ScopedTempDir tmp;
  const std::string dir = tmp / "quorbelin", out = tmp.path() + "/out/";
  makeDirs(dir);
  makeDirs(out + "license");
  // A directory in place of daemon.txt makes Report open fail, so daemonInfo returns before
  // listing or copying anything.
  makeDirs(out + "daemon.txt");  // a directory in the report's place
  writeFile(dir + "/server.lic", "x");
  // The descriptor count is taken before the run, so the check afterwards shows that the failed
  // open and the early return left no descriptor open.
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
