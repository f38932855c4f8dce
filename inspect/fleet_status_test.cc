/*
 * Tests the fleet status module against one fixture record that covers each outcome, together with
 * malformed entries. The tests check which hosts get a no-bundle row and the exact reason text for
 * each, and that unusable records give an error instead of rows. They also check that only a
 * regular file in the directory is read. The last test feeds the rows to the fleet page and checks
 * the counts and HTML escaping.
 */
#include "fleet_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "html.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

// Ten entries. "partial" gives its exit as text, "3", to exercise number parsing. The last two
// entries, one with no host and a bare number, must be skipped.
const char* const kRecord = R"({"hosts": [
  {"host": "ok-1", "outcome": "fetched", "exit": 0, "time": "2026-12-12T18:30:00Z"},
  {"host": "partial", "outcome": "fetched", "exit": "3", "meaning": "some reports are incomplete"},
  {"host": "lost", "outcome": "fetched", "exit": 0},
  {"host": "down", "outcome": "unreachable", "message": "the sandbox did not start",
   "time": "2026-12-12T18:30:00Z", "since": "2026-12-11T09:15:00Z"},
  {"host": "hung", "outcome": "timed-out", "limit": 900, "time": "2026-12-12T18:45:00Z"},
  {"host": "broken", "outcome": "failed", "exit": 1,
   "meaning": "the output directory or the bundle could not be made", "message": "cannot make /tmp/x"},
  {"host": "nocopy", "outcome": "failed", "task": "Copy the collector", "message": "No space left on device"},
  {"host": "again", "outcome": "unreachable", "time": "2026-12-12T18:30:00Z"},
  {"outcome": "failed"}, 42
]})";

// Every host whose run gave no bundle gets a row with the reason, and only
// those; a bundle left from an earlier run is said to be one.
TEST(FleetStatusTest, HostsWithoutABundleAndWhy) {
  FleetStatus status = parseFleetStatus("dir/fleet-status.json", kRecord);
  ASSERT_TRUE(status.error.empty()) << status.error;
  // Ten entries minus the two skipped ones leaves eight.
  ASSERT_EQ(status.hosts.size(), 8u);  // the record without a host name and the number are passed over
  EXPECT_EQ(status.hosts[1].exitStatus, 3);

  // ok-1 and partial are fetched and have their bundles, so they get no row. again.tgz belongs to
  // a host recorded as unreachable, and other.tgz matches no host.
  json rows = hostsWithoutBundle(status, {"dir/ok-1.tgz", "dir/partial.tgz", "dir/again.tgz", "dir/other.tgz"});
  std::map<std::string, std::string> reasons;
  for (const auto& r : rows) reasons[r["host"].get<std::string>()] = r["reason"].get<std::string>();
  // The map compares the whole set of rows, so an extra row, such as one for ok-1, would fail the
  // test just as a wrong reason would.
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                         {"lost", "no bundle: fetched, but its bundle is not among those read"},
                         {"down", "no bundle: unreachable since 2026-12-11 09:15:00 UTC: the sandbox did not start"},
                         {"hung", "no bundle: timed out: the collector did not end within 900 s (2026-12-12 18:45:00 UTC)"},
                         {"broken", "no bundle: the collector failed with exit status 1 (the output directory or the "
                                    "bundle could not be made): cannot make /tmp/x"},
                         {"nocopy", "no bundle: failed at \"Copy the collector\": No space left on device"},
                         {"again", "no bundle: unreachable since 2026-12-12 18:30:00 UTC (the bundle again.tgz is "
                                   "from an earlier run)"},
                     }));
}

TEST(FleetStatusTest, ARecordThatIsNotOneIsAnErrorNotRows) {
  // Covers non-JSON text, a "hosts" value that is not an array, and a top-level array. The last
  // case is nesting 100000 deep, which is rejected by the depth check before it is parsed.
  for (std::string text : {std::string("not json"), std::string("{\"hosts\": {}}"), std::string("[]"),
                           std::string(100000, '[') + std::string(100000, ']')}) {
    FleetStatus s = parseFleetStatus("f.json", text);
    EXPECT_FALSE(s.error.empty()) << text.substr(0, 20);
    EXPECT_TRUE(s.hosts.empty());
  }
}

TEST(FleetStatusTest, ReadsOnlyARegularFileInTheDirectory) {
  char dirTemplate[] = "/tmp/fleet-status-test.XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  // The directory is still empty, so there is no record and no value.
  EXPECT_FALSE(readFleetStatus(dir).has_value());  // none: nothing to add
  std::string path = dir + "/" + kFleetStatusFile;
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Without O_NONBLOCK in readFleetStatus, this open would block because the FIFO has no writer.
  auto fifo = readFleetStatus(dir);  // must not wait for a writer
  ASSERT_TRUE(fifo.has_value());
  EXPECT_NE(fifo->error.find("not a regular file"), std::string::npos);
  unlink(path.c_str());
  std::ofstream(path) << kRecord;
  auto record = readFleetStatus(dir + "/");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->hosts.size(), 8u);
  EXPECT_EQ(record->path, path);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The page's summary counts the hosts without a bundle and each has a row,
// its name and reason escaped like everything else on the page.
TEST(FleetStatusTest, ThePageHasARowPerHostWithoutABundle) {
  // With no bundles, all eight hosts get a row. The hand-made row added below brings the total to
  // nine.
  json noBundle = hostsWithoutBundle(parseFleetStatus("f", kRecord), {});
  noBundle.push_back({{"host", "<b>x</b>"}, {"reason", "no bundle: <script>"}, {"outcome", "failed"}});
  std::ostringstream page;
  writeFleetHtml(page, {{"hosts", json::array()}, {"unreadable", json::array()}, {"noBundle", noBundle}});
  std::string html = page.str();
  // The hosts array passed to the page is empty, so both counts of nine come from the noBundle
  // rows alone.
  EXPECT_NE(html.find("9 hosts: "), std::string::npos);
  EXPECT_NE(html.find(", 9 no bundle</p>"), std::string::npos);
  std::size_t rows = 0;
  for (std::size_t at = html.find("\">no bundle</span>"); at != std::string::npos;
       at = html.find("\">no bundle</span>", at + 1))
    ++rows;
  EXPECT_EQ(rows, 9u);
  EXPECT_NE(html.find("unreachable since 2026-12-11 09:15:00 UTC"), std::string::npos);
  EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(html.find("no bundle: &lt;script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace grindle::inspect
