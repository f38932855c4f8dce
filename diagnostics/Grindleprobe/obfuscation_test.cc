#include "Grindleprobe/obfuscation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
  HostNames host = hostNames(dir.path());
  for (const char* name : {"licsrv", "licsrv.corp.example", "db01"})
    EXPECT_NE(std::find(host.names.begin(), host.names.end(), name), host.names.end()) << name;
  for (const char* name : {"localhost", "ip6-localhost", "quorbelin.com", "www.quorbelin.com",
                           "commented-out", "localhost.localdomain"})
    EXPECT_EQ(std::find(host.names.begin(), host.names.end(), name), host.names.end()) << name;
  EXPECT_NE(std::find(host.domains.begin(), host.domains.end(), "corp.example"), host.domains.end());
  EXPECT_NE(std::find(host.domains.begin(), host.domains.end(), "lab.example"), host.domains.end());
}

// Runs merge into one private map: new tokens added, none lost, and the way
// back reads every one of them.
TEST(ObfuscationFiles, MapMergesAcrossRuns) {
  ScopedTempDir dir;
  const std::string path = dir / "lib/obfuscation.map";
  std::string why;
  ASSERT_TRUE(mergeTokenMap(path, {{"h-1a2b", "licsrv"}, {"10.7.3.9", "10.0.0.5"}}, why)) << why;
  ASSERT_TRUE(mergeTokenMap(path, {{"h-1a2b", "licsrv"}, {"d-77aa", "corp"}}, why)) << why;
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "lib"), 0700u);
  std::optional<TokenMap> map = readTokenMap(path, why);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (TokenMap{{"h-1a2b", "licsrv"}, {"10.7.3.9", "10.0.0.5"}, {"d-77aa", "corp"}}));
  // No map yet is an empty map, not an error.
  EXPECT_EQ(readTokenMap(dir / "none", why), TokenMap());
}

}  // namespace
}  // namespace grindle
