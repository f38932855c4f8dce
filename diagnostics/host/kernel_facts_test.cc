#include "host/kernel_facts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::makeDirs;
using testing::ScopedTempDir;
using testing::writeFile;

// The counters, memory, load and uptime as the kernel shows them, read from
// a fixture tree; what cannot be read is left out, never guessed.
TEST(KernelFacts, ReadsTheCountersAndTheHostsNumbers) {
  ScopedTempDir tmp;
  const std::string root = tmp.path() + "/";
  makeDirs(root + "sys/class/net/eth0/statistics");
  makeDirs(root + "sys/class/net/lo/statistics");
  writeFile(root + "sys/class/net/eth0/statistics/tx_dropped", "500\n");
  writeFile(root + "sys/class/net/eth0/statistics/rx_errors", "0\n");
  writeFile(root + "sys/class/net/eth0/statistics/rx_over_errors", "not a number\n");
  writeFile(root + "sys/class/net/lo/statistics/rx_errors", "12\n");
  makeDirs(root + "proc");
  writeFile(root + "proc/meminfo", "MemTotal:       16318460 kB\nMemFree: 1 kB\nMemAvailable:    9000000 kB\n");
  writeFile(root + "proc/loadavg", "0.50 1.25 2.00 3/400 12345\n");
  writeFile(root + "proc/uptime", "12345.67 20000.00\n");
  for (const char* dir : {"boot", "etc", "usr", "var"}) makeDirs(root + dir);

  nlohmann::json facts = nlohmann::json::parse(kernelFactsJson(root));
  EXPECT_EQ(facts["interfaces"]["eth0"]["tx_dropped"], 500);
  EXPECT_EQ(facts["interfaces"]["eth0"]["rx_errors"], 0);
  EXPECT_FALSE(facts["interfaces"]["eth0"].contains("rx_over_errors"));
  EXPECT_EQ(facts["interfaces"]["lo"]["rx_errors"], 12);
  EXPECT_EQ(facts["memory"]["totalKiB"], 16318460);
  EXPECT_EQ(facts["memory"]["availableKiB"], 9000000);
  EXPECT_EQ(facts["load"], nlohmann::json({0.5, 1.25, 2.0}));
  EXPECT_DOUBLE_EQ(facts["uptimeSeconds"].get<double>(), 12345.67);
  EXPECT_GT(facts["fileSystems"]["/var"]["totalBytes"].get<unsigned long long>(), 0u);
  EXPECT_TRUE(facts["fileSystems"]["/home"].is_null());  // not there
}

// The link state, the mounts and the daemon's descriptors, as a fixture tree
// lays them out: a link set down has no carrier to read; the deepest mount
// above a directory is its file system, its "ro" option makes it read-only;
// only a process started as the daemon counts, with its descriptors and
// open-files limits.
TEST(KernelFacts, ReadsLinkStateMountsAndTheDaemonsDescriptors) {
  ScopedTempDir tmp;
  const std::string root = tmp.path() + "/";
  const std::string net = root + "sys/class/net/";
  makeDirs(net + "eth0");
  writeFile(net + "eth0/operstate", "up\n");
  writeFile(net + "eth0/flags", "0x1003\n");
  writeFile(net + "eth0/carrier", "1\n");
  writeFile(net + "eth0/mtu", "1500\n");
  makeDirs(net + "eth1");  // set up, no cable
  writeFile(net + "eth1/operstate", "down\n");
  writeFile(net + "eth1/flags", "0x1003\n");
  writeFile(net + "eth1/carrier", "0\n");
  writeFile(net + "eth1/mtu", "9000\n");
  makeDirs(net + "eth2");  // set down: no carrier file to read
  writeFile(net + "eth2/operstate", "down\n");
  writeFile(net + "eth2/flags", "0x1002\n");
  writeFile(net + "eth2/mtu", "not a number\n");
  makeDirs(root + "proc/self");
  writeFile(root + "proc/self/mountinfo",
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "30 22 8:2 / /var rw,relatime shared:2 - ext4 /dev/sda2 rw\n"
            "31 30 8:2 / /var ro,relatime shared:3 - xfs /dev/sda3 ro,attr2\n"
            "32 22 0:40 / /var\\040old rw - tmpfs tmpfs rw\n"
            "33 22 0:41 / /etc/quorbelin rw,nosuid - nfs4 srv:/q ro,vers=4.2,addr=10.1.2.3\n");
  makeDirs(root + "proc/4242/fd");
  writeFile(root + "proc/4242/cmdline", std::string("/opt/q/Halvermoorixd\0-f\0/etc/q.conf\0", 35));
  for (const char* fd : {"0", "1", "2", "7"}) writeFile(root + "proc/4242/fd/" + fd, "");
  writeFile(root + "proc/4242/limits",
            "Limit                     Soft Limit           Hard Limit           Units\n"
            "Max cpu time              unlimited            unlimited            seconds\n"
            "Max open files            1024                 unlimited            files\n");
  makeDirs(root + "proc/4243/fd");  // a helper whose name only starts like the daemon's
  writeFile(root + "proc/4243/cmdline", std::string("/opt/q/Halvermoorixd-worker\0", 28));
  makeDirs(root + "var");

  nlohmann::json facts = nlohmann::json::parse(kernelFactsJson(root));
  EXPECT_EQ(facts["links"]["eth0"], nlohmann::json({{"operstate", "up"}, {"up", true}, {"lowerUp", true}, {"mtu", 1500}}));
  EXPECT_EQ(facts["links"]["eth1"], nlohmann::json({{"operstate", "down"}, {"up", true}, {"lowerUp", false}, {"mtu", 9000}}));
  EXPECT_EQ(facts["links"]["eth2"], nlohmann::json({{"operstate", "down"}, {"up", false}, {"lowerUp", false}}));
  EXPECT_EQ(facts["mounts"]["/var"]["mountPoint"], "/var");
  EXPECT_EQ(facts["mounts"]["/var"]["options"], "ro,relatime");
  EXPECT_EQ(facts["mounts"]["/var"]["readOnly"], true);
  EXPECT_EQ(facts["mounts"]["/etc"]["mountPoint"], "/");
  EXPECT_EQ(facts["mounts"]["/etc"]["readOnly"], false);
  EXPECT_EQ(facts["mounts"]["/etc/quorbelin"]["mountPoint"], "/etc/quorbelin");
  // Read-only by the file system's own options, which are not recorded.
  EXPECT_EQ(facts["mounts"]["/etc/quorbelin"]["options"], "rw,nosuid");
  EXPECT_EQ(facts["mounts"]["/etc/quorbelin"]["readOnly"], true);
  ASSERT_EQ(facts["daemonProcesses"].size(), 1u);
  EXPECT_EQ(facts["daemonProcesses"][0],
            nlohmann::json({{"pid", 4242}, {"openFiles", 4}, {"openFilesSoftLimit", 1024},
                            {"openFilesHardLimit", "unlimited"}}));
}

}  // namespace
}  // namespace grindle
