#include "Grindleprobe/obfuscation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "privacy/obfuscate.h"
#include "privacy/token_journal.h"
#include "report/limits.h"
#include "report/test_support.h"

namespace grindle {
namespace {

using testing::makeDirs;
using testing::ScopedTempDir;
using testing::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The key is made once, private, and read back the same; a key that others
// may read, that is not 32 bytes, or that is a link is refused.
TEST(ObfuscationFiles, KeyIsMadeOnceAndGuarded) {
  ScopedTempDir dir;
  const std::string path = dir / "etc/obfuscation.key";
  std::string why;
  std::optional<std::string> made = readKey(path, true, why);
  ASSERT_TRUE(made) << why;
  EXPECT_EQ(made->size(), kObfuscationKeyBytes);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "etc"), 0700u);
  EXPECT_EQ(readKey(path, true, why), made);
  EXPECT_EQ(readKey(path, false, why), made);

  EXPECT_FALSE(readKey(dir / "absent", false, why));
  struct Bad {
    const char* name;
    std::string text;
    mode_t mode;
  } bad[] = {{"readable", std::string(32, 'k'), 0644},
             {"short", std::string(31, 'k'), 0600},
             {"long", std::string(33, 'k'), 0600}};
  for (const Bad& b : bad) {
    writeFile(dir / b.name, b.text);
    chmod((dir / b.name).c_str(), b.mode);
    why.clear();
    EXPECT_FALSE(readKey(dir / b.name, false, why)) << b.name;
    EXPECT_FALSE(why.empty()) << b.name;
  }
  ASSERT_EQ(symlink(path.c_str(), (dir / "link").c_str()), 0);
  EXPECT_FALSE(readKey(dir / "link", false, why));
  // Another user's key may be one that user knows.
  writeFile(dir / "theirs", std::string(32, 'k'));
  chmod((dir / "theirs").c_str(), 0600);
  ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
  why.clear();
  EXPECT_FALSE(readKey(dir / "theirs", false, why));
  EXPECT_NE(why.find("owned by uid 65534"), std::string::npos) << why;
}

// The host's names come from its files, without the loopback names and the
// maker's service; its domains from the resolver's configuration.
TEST(ObfuscationFiles, HostNamesFromTheHostsFiles) {
  ScopedTempDir dir;
  makeDirs(dir / "etc");
  writeFile(dir / "etc/hostname", "licsrv\n");
  writeFile(dir / "etc/hosts",
        "127.0.0.1 localhost localhost.localdomain\n"
        "::1 localhost ip6-localhost ip6-loopback\n"
        "# 10.0.0.9 commented-out\n"
        "203.0.113.80 quorbelin.com www.quorbelin.com\n"
        "10.0.0.5 licsrv.corp.example licsrv   # the host itself\n"
        "10.0.0.6 db01\n");
  writeFile(dir / "etc/resolv.conf", "search corp.example lab.example\nnameserver 10.0.0.1\n");
  writeFile(dir / "etc/passwd",
            "root:x:0:0:root:/root:/bin/bash\n"
            "backup:x:34:34:backup:/var/backups:/usr/sbin/nologin\n"
            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
            "jdoe:x:1000:1000:J Doe,,,:/home/jdoe:/bin/bash\n"
            "quordaemon:x:1001:1001::/opt/quorbelin:/bin/sh\n"
            "broken:x:abc:1:\n"
            "ops-team:x:60001:100::/home/ops:/bin/sh\n");
  HostNames host = hostNames(dir.path());
  EXPECT_EQ(host.users, (std::vector<std::string>{"jdoe", "ops-team"}));
  for (const char* name : {"licsrv", "licsrv.corp.example", "db01"})
    EXPECT_NE(std::find(host.names.begin(), host.names.end(), name), host.names.end()) << name;
  for (const char* name : {"localhost", "ip6-localhost", "quorbelin.com", "www.quorbelin.com",
                           "commented-out", "localhost.localdomain"})
    EXPECT_EQ(std::find(host.names.begin(), host.names.end(), name), host.names.end()) << name;
  // The node's own: those of its short name (the machine's, not licsrv).
  struct utsname uts;
  ASSERT_EQ(uname(&uts), 0);
  const std::string node(uts.nodename);
  for (const std::string& name : host.own) {
    EXPECT_EQ(name.substr(0, name.find('.')), node.substr(0, node.find('.')));
    EXPECT_NE(std::find(host.names.begin(), host.names.end(), name), host.names.end()) << name;
  }
  EXPECT_EQ(std::find(host.own.begin(), host.own.end(), "db01"), host.own.end());
  EXPECT_NE(std::find(host.domains.begin(), host.domains.end(), "corp.example"), host.domains.end());
  EXPECT_NE(std::find(host.domains.begin(), host.domains.end(), "lab.example"), host.domains.end());
}

// The map is appended to as tokens are made and read back whole: every
// run's pairs, a later line for a token winning, a line cut short by a kill
// left out; past the cap the map is moved aside and still read.
TEST(ObfuscationFiles, MapIsAppendedAsTokensAreMadeAndRotatedPastItsCap) {
  ScopedTempDir dir;
  const std::string path = dir / "lib/obfuscation.map";
  std::string why;
  {
    TokenJournal journal(openTokenMap(path, why));
    ASSERT_FALSE(journal.failed()) << why;
    EXPECT_TRUE(journal.append("h-1a2b3c", "licsrv"));
    EXPECT_TRUE(journal.append("10.7.3.9", "10.0.0.5"));
    EXPECT_TRUE(journal.sync());
  }
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "lib"), 0700u);
  {
    TokenJournal journal(openTokenMap(path, why));
    EXPECT_TRUE(journal.append("d-77aa01", "corp"));
    EXPECT_TRUE(journal.append("10.7.3.9", "10.0.0.6"));
  }
  std::optional<TokenMap> map = readTokenMap(path, why);
  ASSERT_TRUE(map) << why;
  EXPECT_EQ(*map, (TokenMap{{"h-1a2b3c", "licsrv"}, {"10.7.3.9", "10.0.0.6"}, {"d-77aa01", "corp"}}));
  // What the next run is told: every pair of the map, in the order they
  // were written (it arbitrates hashed tokens with the labels' and MACs',
  // and appends none of them again).
  {
    TokenJournal journal(openTokenMap(dir / "claims.map", why));
    journal.append("h-1a2b3c4d", "licsrv01");
    journal.append("h-1a2b3c4d.d-5e6f7a.com", "licsrv01.corp.com");
    journal.append("10.7.3.9", "10.0.0.5");
    journal.append("52:54:00:aa:bb:cc", "52:54:00:12:34:56");
    journal.append("d-77aa0102", "corp");
  }
  EXPECT_EQ(readClaimedPairs(dir / "claims.map", why),
            (ClaimedPairs{"h-1a2b3c4d\tlicsrv01\nh-1a2b3c4d.d-5e6f7a.com\tlicsrv01.corp.com\n"
                          "10.7.3.9\t10.0.0.5\n52:54:00:aa:bb:cc\t52:54:00:12:34:56\nd-77aa0102\tcorp\n",
                          0}));
  EXPECT_EQ(readClaimedPairs(dir / "none", why), ClaimedPairs());
  // No map yet is an empty map, not an error; a last line without its end
  // (a run killed mid-write) is left out.
  EXPECT_EQ(readTokenMap(dir / "none", why), TokenMap());
  {
    TokenJournal journal(openTokenMap(dir / "cut.map", why));
    journal.append("w-0a0b0c", "acme");
  }
  {
    std::FILE* f = std::fopen((dir / "cut.map").c_str(), "a");
    std::fputs("w-0d0e0f\tha", f);
    std::fclose(f);
  }
  EXPECT_EQ(readTokenMap(dir / "cut.map", why), (TokenMap{{"w-0a0b0c", "acme"}}));

  // Past the cap (a sparse file of that size) the map is moved aside.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(limits::kObfuscationMapRotateBytes)), 0);
  {
    TokenJournal journal(openTokenMap(path, why));
    EXPECT_TRUE(journal.append("h-4d5e6f", "newhost"));
  }
  EXPECT_EQ(modeOf(path + kRotatedMapSuffix), 0600u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 100);
  map = readTokenMap(path, why);
  ASSERT_TRUE(map) << why;
  EXPECT_EQ(map->count("h-1a2b3c"), 1u);
  EXPECT_EQ(map->count("h-4d5e6f"), 1u);
  // The claims: the rotated map's lines of labels and MACs, then all of the
  // map's own, which outlive the next rotation.
  const std::string rotated = "h-1a2b3c\tlicsrv\nd-77aa01\tcorp\n";
  EXPECT_EQ(readClaimedPairs(path, why), (ClaimedPairs{rotated + "h-4d5e6f\tnewhost\n", rotated.size()}));
}

// A map of many blocks is read whole, its lines wherever the reads cut
// them, and in order (the first claim of a token stands); a journal told of
// its lines appends none of them again, only the pairs that change.
TEST(ObfuscationFiles, LongMapsAreReadLineByLine) {
  ScopedTempDir dir;
  const std::string path = dir / "long.map";
  std::string why;
  TokenMap written;
  std::string claims;
  {
    TokenJournal journal(openTokenMap(path, why));
    ASSERT_FALSE(journal.failed()) << why;
    for (int i = 0; i < 20000; ++i) {
      // Lines of 20 to 80 bytes: their ends fall anywhere in a block.
      const std::string token = "h-" + std::to_string(1000000 + i * 7) + std::string(i % 50, 'a');
      const std::string original = "host" + std::to_string(i);
      ASSERT_TRUE(journal.append(token, original));
      written[token] = original;
      claims += token + '\t' + original + '\n';
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_GT(st.st_size, 10 * 65536);
  EXPECT_EQ(readTokenMap(path, why), written);
  EXPECT_EQ(readClaimedPairs(path, why), (ClaimedPairs{claims, 0}));

  std::string changed;
  {
    TokenJournal journal(openTokenMap(path, why));
    // In two parts: the second grows the table the first filled.
    const std::size_t half = claims.find('\n', claims.size() / 2) + 1;
    journal.holds(std::string_view(claims).substr(0, half));
    journal.holds(std::string_view(claims).substr(half));
    int i = 0;
    for (const auto& [token, original] : written) {
      const std::string now = i++ % 10 ? original : original + "-moved";
      ASSERT_TRUE(journal.append(token, now));
      if (now != original) changed += token + '\t' + now + '\n';
    }
  }
  EXPECT_EQ(testing::readFile(path), claims + changed);
}

// A map others may write, or that is another user's, is refused: for
// appending (the run then says its map is lost) and for the way back.
TEST(ObfuscationFiles, MapNotRootsAloneIsRefused) {
  ScopedTempDir dir;
  std::string why;
  writeFile(dir / "open.map", "h-1a2b3c\tlicsrv\n");
  chmod((dir / "open.map").c_str(), 0644);
  EXPECT_FALSE(openTokenMap(dir / "open.map", why));
  EXPECT_FALSE(readTokenMap(dir / "open.map", why));
  EXPECT_FALSE(readClaimedPairs(dir / "open.map", why));
  writeFile(dir / "theirs.map", "h-1a2b3c\tlicsrv\n");
  chmod((dir / "theirs.map").c_str(), 0600);
  ASSERT_EQ(chown((dir / "theirs.map").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(openTokenMap(dir / "theirs.map", why));
  EXPECT_FALSE(readTokenMap(dir / "theirs.map", why));
  // A file where the map's folder should be.
  writeFile(dir / "notadir", "");
  why.clear();
  EXPECT_FALSE(openTokenMap(dir / "notadir/obfuscation.map", why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(TokenJournal().failed());
  EXPECT_FALSE(TokenJournal().append("h-1a2b3c", "licsrv"));
}

// The map's folder is judged like every folder root writes into: another
// user's link in its place, or another user's folder, holds no pair, and
// the reason names it.
TEST(ObfuscationFiles, MapFolderALinkOrAnotherUsersIsRefused) {
  ScopedTempDir dir;
  testing::makeDirs(dir / "elsewhere");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
  ASSERT_EQ(lchown((dir / "linked").c_str(), 65534, 65534), 0);
  testing::makeDirs(dir / "theirs");
  ASSERT_EQ(chmod((dir / "theirs").c_str(), 0700), 0);
  ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
  for (auto [folder, words] : {std::pair{std::string("linked"), " is a link: not followed"},
                               std::pair{std::string("theirs"), " is owned by another user: not written into"}}) {
    std::string why;
    EXPECT_FALSE(openTokenMap(dir / folder + "/obfuscation.map", why)) << folder;
    EXPECT_EQ(why, dir / folder + words);
    why.clear();
    EXPECT_FALSE(readClaimedPairs(dir / folder + "/obfuscation.map", why)) << folder;
    EXPECT_EQ(why, dir / folder + words);
  }
  EXPECT_NE(access((dir / "elsewhere/obfuscation.map").c_str(), F_OK), 0);
}

// The pairs a scan makes go to the map in one write, and are there when
// the scan's text is given back (a run killed right after writing that text
// still has the way back); a held journal writes early past its bound
// rather than holding without end.
TEST(ObfuscationFiles, PairsOfAScanAreInTheMapBeforeItsTextIsGiven) {
  ScopedTempDir dir;
  const std::string path = dir / "obfuscation.map";
  std::string why;
  auto journal = std::make_shared<TokenJournal>(openTokenMap(path, why));
  ASSERT_FALSE(journal->failed()) << why;
  auto fileSize = [&] {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  };

  journal->hold();
  EXPECT_TRUE(journal->append("h-1a2b3c4d", "licsrv"));
  EXPECT_EQ(fileSize(), 0);
  EXPECT_TRUE(journal->letGo());
  EXPECT_GT(fileSize(), 0);

  ObfuscationPolicy policy;
  policy.key = std::string(32, '\x5a');
  policy.hostNames = {"lichost.corp.example"};
  policy.domains = {"corp.example"};
  Obfuscator obfuscator(policy);
  obfuscator.journalTo(journal);
  std::string text;
  for (int i = 1; i <= 4000; ++i)
    text += "checkout by ws-" + std::to_string(i) + ".corp.example from 10.9." +
            std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\n";
  journal->hold();  // a caller's hold: the scan's own let-go does not write
  obfuscator.apply(text.substr(0, 100));
  const off_t whileHeld = fileSize();
  journal->letGo();
  EXPECT_GT(fileSize(), whileHeld);
  const std::string out = obfuscator.apply(text);
  std::optional<TokenMap> map = readTokenMap(path, why);
  ASSERT_TRUE(map) << why;
  std::size_t pairs = 0;
  for (const auto& [token, original] : obfuscator.mapping()) {
    EXPECT_EQ(map->count(token), 1u) << token;
    ++pairs;
  }
  EXPECT_GT(pairs, 8000u);  // a name and an address per line: past the bound
  EXPECT_EQ(out.find("ws-"), std::string::npos);
}

// In a section's child each new pair is told to the driver once, after the
// host's map holds it: a scan's pairs when the scan's one write is done,
// with the map's failure when that write failed; a pair made outside a
// scan at once.
TEST(ObfuscationFiles, ASectionTellsItsPairsOnceTheMapHoldsThem) {
  ScopedTempDir dir;
  const std::string path = dir / "obfuscation.map";
  std::string why;
  ObfuscationPolicy policy;
  policy.key = std::string(32, '\x5a');
  policy.domains = {"corp.example"};
  std::string text;
  for (int i = 1; i <= 40; ++i)
    text += "lease of ws-" + std::to_string(i) + ".corp.example: 10.9.1." + std::to_string(i) +
            " to 52:54:00:00:01:" + std::to_string(10 + i) + "\n";

  struct Told {
    std::string token, original;
    off_t mapSize;
    bool failed;
  };
  auto scanTelling = [&](std::shared_ptr<TokenJournal> journal, std::vector<Told>& told) {
    Obfuscator obfuscator(policy);
    obfuscator.journalTo(journal);
    obfuscator.onNewToken([&](std::string_view token, std::string_view original) {
      struct stat st;
      told.push_back({std::string(token), std::string(original), stat(path.c_str(), &st) == 0 ? st.st_size : -1,
                      obfuscator.journal()->failed()});
    });
    obfuscator.apply(text);
    obfuscator.apply("ws-41.corp.example");
    obfuscator.record("h-0f0e0d0c", "outside");
  };
  // Each line: the label, the whole name, the address and the MAC; the
  // domain's label once; then the second scan's label and name, and the
  // pair made outside.
  const std::size_t firstScan = 40 * 4 + 1, all = firstScan + 2 + 1;

  std::vector<Told> told;
  scanTelling(std::make_shared<TokenJournal>(openTokenMap(path, why)), told);
  std::optional<TokenMap> map = readTokenMap(path, why);
  ASSERT_TRUE(map) << why;
  ASSERT_EQ(told.size(), map->size());  // each pair once
  EXPECT_EQ(told.size(), all);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  for (const Told& t : told) {
    EXPECT_EQ(map->count(t.token), 1u) << t.original;
    EXPECT_FALSE(t.failed) << t.original;
  }
  // The first scan's pairs were all in the map before the first was told.
  EXPECT_EQ(told.front().mapSize, told[firstScan - 1].mapSize);
  EXPECT_GT(told[firstScan].mapSize, told.front().mapSize);
  EXPECT_EQ(told.back().original, "outside");
  EXPECT_EQ(told.back().mapSize, st.st_size);

  // A map that takes no write: every pair is told with the failure.
  told.clear();
  scanTelling(std::make_shared<TokenJournal>(Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC))), told);
  ASSERT_EQ(told.size(), all);
  EXPECT_TRUE(std::all_of(told.begin(), told.end(), [](const Told& t) { return t.failed; }));
}

// An earlier run's map decides hashed tokens: a token it gives another
// original is not given again, and of two lines for one token the later
// holds.
TEST(ObfuscationFiles, ClaimedPairsOfTheMapDecideTokens) {
  ObfuscationPolicy policy;
  policy.key = std::string(32, '\x5a');
  policy.hostNames = {"lichost"};
  int made = 0;  // the pairs the last scan made (written to the map)
  auto tokenOf = [&](std::string_view lines, std::size_t current = 0) {
    Obfuscator obfuscator(policy);
    tellClaimedPairs(obfuscator, lines, current);
    made = 0;
    obfuscator.onNewToken([&made](std::string_view, std::string_view) { ++made; });
    return obfuscator.apply("lichost");
  };
  const std::string own = tokenOf("");
  ASSERT_NE(own, "lichost");
  EXPECT_EQ(made, 1);
  EXPECT_NE(tokenOf(own + "\totherhost\n"), own);
  EXPECT_EQ(tokenOf(own + "\totherhost\n" + own + "\tlichost\n"), own);
  EXPECT_NE(tokenOf(own + "\tlichost\n" + own + "\totherhost\n"), own);

  // The map's own pair is used and not written again; one only the
  // rotated map holds is written again, or the next rotation would drop it.
  const std::string line = "h-0badc0de\tlichost\n";
  EXPECT_EQ(tokenOf(line, 0), "h-0badc0de");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(tokenOf(line, line.size()), "h-0badc0de");
  EXPECT_EQ(made, 1);
  // Met in another spelling, the pair of that spelling is new.
  Obfuscator obfuscator(policy);
  tellClaimedPairs(obfuscator, line, 0);
  EXPECT_EQ(obfuscator.apply("LICHOST"), "H-0BADC0DE");
  EXPECT_EQ(obfuscator.mapping(), (std::map<std::string, std::string>{{"H-0BADC0DE", "LICHOST"}}));
}

// The map holds each pair once: a run meeting the values an earlier run met
// appends nothing, a pair a section appended is not appended again by the
// driver, a pair a later line contradicts is written again (once), and the
// pairs the run uses are all in the map it appends to, also when that map
// was rotated aside before the run or as the run opened it.
TEST(ObfuscationFiles, TheMapHoldsEachPairOnce) {
  ScopedTempDir dir;
  const std::string path = dir / "obfuscation.map";
  ObfuscationPolicy policy;
  policy.key = std::string(32, '\x5a');
  policy.hostNames = {"lichost.corp.example", "lichost"};
  policy.domains = {"corp.example"};
  const std::string text =
      "lichost.corp.example at 10.0.0.5 and fd00::5 [52:54:00:12:34:56], peer ws-7.corp.example\n";
  // A run as the driver starts one: the map read, then opened and told.
  auto startRun = [&] {
    auto obfuscator = std::make_unique<Obfuscator>(policy);
    std::string why;
    std::optional<ClaimedPairs> claimed = readClaimedPairs(path, why);
    EXPECT_TRUE(claimed) << why;
    EXPECT_TRUE(journalToMap(*obfuscator, path, claimed->lines, claimed->current, why)) << why;
    return obfuscator;
  };
  auto run = [&](const std::string& what) {
    auto obfuscator = startRun();
    std::string out = obfuscator->apply(what);
    EXPECT_TRUE(obfuscator->journal()->sync());
    return std::pair{std::move(obfuscator), out};
  };
  auto mapLines = [&](const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(testing::readFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // Every pair `obfuscator` made or used, as the map's lines.
  auto linesOf = [](const Obfuscator& obfuscator) {
    std::set<std::string> lines;
    for (const auto& [token, original] : obfuscator.mapping()) lines.insert(token + '\t' + original);
    return lines;
  };

  auto [first, firstOut] = run(text);
  const std::vector<std::string> once = mapLines(path);
  const std::set<std::string> used = linesOf(*first);
  ASSERT_GE(used.size(), 6u);  // labels, names, the addresses, the MAC
  EXPECT_EQ(std::set<std::string>(once.begin(), once.end()), used);
  EXPECT_EQ(once.size(), used.size());
  // Again, and in another order: the same tokens, and not a line more.
  EXPECT_EQ(run(text).second, firstOut);
  run("peer ws-7.corp.example at fd00::5, 52:54:00:12:34:56 on lichost 10.0.0.5\n");
  EXPECT_EQ(mapLines(path), once);

  // A section (a child with the map's descriptor) makes a new pair and
  // tells the driver, which then meets the same value: one line.
  {
    auto driver = startRun();
    Obfuscator section(policy);
    Fd inherited(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    section.journalTo(std::make_shared<TokenJournal>(std::move(inherited)));
    section.onNewToken(
        [&](std::string_view token, std::string_view original) { driver->remember(token, original); });
    const std::string seen = section.apply("10.0.0.77");
    EXPECT_EQ(driver->apply("10.0.0.77"), seen);
    EXPECT_TRUE(driver->journal()->sync());
    EXPECT_EQ(mapLines(path).size(), once.size() + 1);
  }

  // A later line that gives an address's token another original: the
  // run's pair is written again, once, so that it is the latest line.
  const std::size_t at = firstOut.find(" at ") + 4;
  const std::string address = firstOut.substr(at, firstOut.find(" and ") - at);
  ASSERT_NE(address, "10.0.0.5");
  {
    std::FILE* f = std::fopen(path.c_str(), "a");
    std::fprintf(f, "%s\t10.0.0.6\n", address.c_str());
    std::fclose(f);
  }
  const std::size_t contradicted = mapLines(path).size();
  run(text);
  run(text);
  EXPECT_EQ(mapLines(path).size(), contradicted + 1);
  EXPECT_EQ(mapLines(path).back(), address + "\t10.0.0.5");
  std::string why;
  EXPECT_EQ(readTokenMap(path, why)->at(address), "10.0.0.5");

  // Rotated aside before the run: the pairs it uses are written anew.
  ASSERT_EQ(rename(path.c_str(), (path + kRotatedMapSuffix).c_str()), 0);
  run(text);
  std::vector<std::string> fresh = mapLines(path);
  EXPECT_EQ(std::set<std::string>(fresh.begin(), fresh.end()), used);
  EXPECT_EQ(fresh.size(), used.size());
  // Rotated as the run opens it (past the cap once read): the same.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(limits::kObfuscationMapRotateBytes)), 0);
  run(text);
  fresh = mapLines(path);
  EXPECT_EQ(std::set<std::string>(fresh.begin(), fresh.end()), used);
  EXPECT_EQ(fresh.size(), used.size());
}

}  // namespace
}  // namespace grindle
