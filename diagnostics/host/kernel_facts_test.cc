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

}  // namespace
}  // namespace grindle
