// The collector's manifest.json and facts.json, written by its own code and
// read back by the inspector's readers: every value written reaches the
// facts the checks read, and nothing is written that no reader takes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "facts.h"
#include "host/kernel_facts.h"
#include "host/licence_record.h"
#include "report/bundle_json.h"
#include "report/messages.h"
#include "report/run_record.h"
#include "report/test_support.h"

namespace grindle::inspect {
namespace {

using nlohmann::json;

// A JSON document's leaves by their path ("steps/2/outcome",
// "fileSystems//var/freeBytes"): numbers, strings, booleans and nulls.
using Leaves = std::map<std::string, json>;

// Builds each leaf's path by joining keys and array indices with "/", so
// {"steps":[{"outcome":"ok"}]} gives "steps/0/outcome". Only the top level's object keys go
// without a leading "/". Empty objects and arrays add no leaf, so the coverage check never sees
// them.
void flatten(const json& j, const std::string& at, Leaves& out) {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) flatten(value, at.empty() ? key : at + "/" + key, out);
  } else if (j.is_array()) {
    // Indices always get a "/" before them, so an array at the top level would give paths like
    // "/0". The documents here are objects, so that case does not arise.
    for (std::size_t i = 0; i < j.size(); ++i) flatten(j[i], at + "/" + std::to_string(i), out);
  } else {
    // A leaf can be a number, string, boolean or null. A null stored here is still a leaf that
    // some row or writtenOnly entry must cover.
    out[at] = j;
  }
}

// One key as the inspector has it after reading: its path in the file and
// the value the reader put in the facts (null when the facts have none).
template <typename Facts>
struct Row {
  // The same path string flatten produces, so it can be looked up in the Leaves map directly.
  std::string path;
  // Returns the value the reader put in the facts as JSON, or null where the facts lack it. That
  // lets a missing value be compared with the written leaf.
  std::function<json(const Facts&)> read;
};

// Gives null rather than indexing past the end, so a short list read back fails the comparison
// instead of reading out of range.
template <typename T>
json at(const std::vector<T>& list, std::size_t i) {
  return i < list.size() ? json(list[i]) : json();
}

// Every row must give back the value the collector wrote under its path,
// and must not give it when the key is absent (a reader that never looked
// at the key would still show the default). Every leaf written must have
// its row, save the `writtenOnly` ones.
template <typename Facts>
void expectRoundTrip(const std::string& written, const std::vector<Row<Facts>>& rows,
                     std::optional<Facts> (*reader)(const json&), const std::vector<std::string>& writtenOnly = {}) {
  // The text is parsed once, so the leaves and the reader's facts come from the same document.
  const json document = json::parse(written);
  Leaves leaves;
  flatten(document, "", leaves);
  std::optional<Facts> read = reader(document);
  std::optional<Facts> none = reader(json::object());
  // Both reads must succeed: the reader has to accept a document with none of its keys. Being an
  // ASSERT, a failure here returns from the helper.
  ASSERT_TRUE(read && none);
  std::map<std::string, bool> covered;
  for (const Row<Facts>& row : rows) {
    SCOPED_TRACE(row.path);
    auto leaf = leaves.find(row.path);
    // Stops the helper at the first row whose path the collector never wrote, so later rows are
    // not checked against a wrong leaf.
    ASSERT_NE(leaf, leaves.end()) << "the collector does not write it";
    EXPECT_EQ(row.read(*read), leaf->second) << "the inspector reads something else";
    // A written null is exempt, since an absent key also reads back as null and the two could not
    // be told apart.
    if (!leaf->second.is_null()) EXPECT_NE(row.read(*none), leaf->second) << "the fixture's value is the default";
    covered[row.path] = true;
  }
  // These are paths another reader takes, counted here so the coverage check below does not flag
  // them.
  for (const std::string& path : writtenOnly) covered[path] = true;
  for (const auto& [path, value] : leaves)
    EXPECT_TRUE(covered.count(path)) << path << " is written, but no reader takes it";
}

TEST(BundleJson, EveryKeyOfTheManifestIsReadBack) {
  namespace key = bundle_json::manifest;
  RunRecord& record = RunRecord::current();
  record.setPasswordGiven(true);
  record.setObfuscated(true);
  record.setLockPath("/run/Grindleprobe.lock");
  record.setMovedAside("/tmp/QuorbelinDiag.tgz.1");
  // One step of each outcome, sections and commands in turn.
  const auto start = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // n starts at 1, so no step's times, byte counts or exit status are zero.
  std::uint64_t n = 0;
  for (bundle_json::StepOutcome outcome : bundle_json::kStepOutcomes) {
    ++n;
    // Odd n gives a Section and even n a Command. For n = 2: a Command, starting 2 ms and ending
    // 2000 ms after start, with 200 bytes written, 20 left out and exit status 2.
    StepRecord step{n % 2 ? StepRecord::Kind::Section : StepRecord::Kind::Command,
                    "step " + std::to_string(n),
                    start + std::chrono::milliseconds(n),
                    start + std::chrono::milliseconds(1000 * n),
                    outcome,
                    100 * n,
                    10 * n,
                    std::nullopt};
    // Only Command steps get an exit status; Section steps keep the nullopt.
    if (step.kind == StepRecord::Kind::Command) step.exitStatus = static_cast<int>(n);
    record.add(std::move(step));
  }

  std::vector<Row<Manifest>> rows = {
      {bundle_json::kFormatVersionKey, [](const Manifest& m) { return json(m.formatVersion); }},
      {std::string(key::kCollector) + "/" + key::kCollectorName, [](const Manifest& m) { return json(m.collector.name); }},
      {std::string(key::kCollector) + "/" + key::kCollectorVersion,
       [](const Manifest& m) { return json(m.collector.version); }},
      {key::kStart, [](const Manifest& m) { return json(m.start); }},
      {key::kEnd, [](const Manifest& m) { return json(m.end); }},
      {bundle_json::kTimeZone, [](const Manifest& m) { return json(m.timeZone); }},
      {bundle_json::kUtcOffsetSeconds, [](const Manifest& m) { return json(m.utcOffsetSeconds); }},
      {key::kUid, [](const Manifest& m) { return json(m.uid); }},
      {std::string(key::kOptions) + "/" + key::kPasswordGiven,
       [](const Manifest& m) { return json(m.options.passwordGiven); }},
      {std::string(key::kOptions) + "/" + key::kObfuscated, [](const Manifest& m) { return json(m.options.obfuscated); }},
      {key::kLock, [](const Manifest& m) { return json(m.lock); }},
      {key::kMovedAside, [](const Manifest& m) { return json(m.movedAside); }},
  };
  // Step i was built with n = i + 1, so its expected values line up with the loop above.
  for (std::size_t i = 0; i < std::size(bundle_json::kStepOutcomes); ++i) {
    const std::string step = std::string(key::kSteps) + "/" + std::to_string(i) + "/";
    // Makes a reader for one ManifestStep member through a pointer to member. It gives null when
    // the manifest has fewer than i + 1 steps.
    auto field = [i](auto member) {
      return [i, member](const Manifest& m) { return i < m.steps.size() ? json(m.steps[i].*member) : json(); };
    };
    rows.push_back({step + key::kStepKind, field(&ManifestStep::kind)});
    rows.push_back({step + key::kStepName, field(&ManifestStep::name)});
    rows.push_back({step + key::kStepStartMs, field(&ManifestStep::startMs)});
    rows.push_back({step + key::kStepDurationMs, field(&ManifestStep::durationMs)});
    rows.push_back({step + key::kStepOutcome, field(&ManifestStep::outcome)});
    rows.push_back({step + key::kStepBytesWritten, field(&ManifestStep::bytesWritten)});
    rows.push_back({step + key::kStepBytesLeftOut, field(&ManifestStep::bytesLeftOut)});
    // Odd i means even n, a Command step, so only those have an exitStatus row. A Section step
    // that wrote the key, even as null, would be a leaf no row covers.
    if (i % 2) rows.push_back({step + key::kStepExitStatus, field(&ManifestStep::exitStatus)});
  }
  const std::string written = record.manifestJson();
  expectRoundTrip<Manifest>(written, rows, readManifest);

  // Each outcome's word names that outcome again for the checks.
  std::optional<Manifest> m = readManifest(json::parse(written));
  ASSERT_TRUE(m);
  // One step is written per outcome, in the order of kStepOutcomes, which the loop below relies on
  // to pair them up.
  ASSERT_EQ(m->steps.size(), std::size(bundle_json::kStepOutcomes));
  for (std::size_t i = 0; i < m->steps.size(); ++i)
    EXPECT_EQ(bundle_json::outcomeNamed(m->steps[i].outcome), bundle_json::kStepOutcomes[i]) << m->steps[i].outcome;
  // A word no outcome has maps to nothing, not to some default outcome.
  EXPECT_FALSE(bundle_json::outcomeNamed("a newer collector's word").has_value());
}

// Wraps readHostState as a plain function with the exact pointer type expectRoundTrip takes.
std::optional<HostState> readHostStateOf(const json& j) { return readHostState(j); }

TEST(BundleJson, EveryKeyOfTheFactsIsReadBack) {
  namespace key = bundle_json::facts;
  // The kernel's files with every counter and number facts.json records.
  testing::ScopedTempDir tmp;
  // The trailing "/" lets the relative paths below be appended directly.
  const std::string root = tmp.path() + "/";
  testing::makeDirs(root + "sys/class/net/eth0/statistics");
  std::uint64_t n = 0;
  for (const char* counter : bundle_json::kInterfaceCounters)
    testing::writeFile(root + "sys/class/net/eth0/statistics/" + counter, std::to_string(++n * 7) + "\n");
  testing::makeDirs(root + "proc");
  testing::writeFile(root + "proc/meminfo",
                     "MemTotal: 16318460 kB\nMemAvailable: 9000000 kB\nSwapTotal: 2097148 kB\nSwapFree: 1048574 kB\n");
  testing::writeFile(root + "proc/loadavg", "0.50 1.25 2.00 3/400 12345\n");
  testing::writeFile(root + "proc/uptime", "12345.67 20000.00\n");
  const char* dirs[] = {"/boot", "/etc", "/home", "/usr", "/var"};
  // dir + 1 skips the leading "/", so "/boot" becomes root + "boot".
  for (const char* dir : dirs) testing::makeDirs(root + (dir + 1));
  // The link state, the mount table and one process of the daemon.
  testing::writeFile(root + "sys/class/net/eth0/operstate", "up\n");
  testing::writeFile(root + "sys/class/net/eth0/flags", "0x1003\n");
  testing::writeFile(root + "sys/class/net/eth0/carrier", "1\n");
  testing::writeFile(root + "sys/class/net/eth0/mtu", "9000\n");
  testing::makeDirs(root + "proc/self");
  testing::writeFile(root + "proc/self/mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                                   "30 22 8:2 / /var ro,noatime - xfs /dev/sda2 ro\n");
  testing::makeDirs(root + "proc/4242/fd");
  // The length 21 keeps the trailing NUL in the file: 20 characters of path plus the terminator.
  // Built from the bare literal, the string would stop before it.
  testing::writeFile(root + "proc/4242/cmdline", std::string("/opt/q/Halvermoorixd\0", 21));
  // Three empty entries under fd, one for each descriptor name.
  for (const char* fd : {"0", "1", "2"}) testing::writeFile(root + "proc/4242/fd/" + fd, "");
  testing::writeFile(root + "proc/4242/limits", "Max open files            1024                 4096                 files\n");
  // A question answered with an exit status, and the rest without one.
  RunRecord& record = RunRecord::current();
  // Every daemon query is noted, each with a distinct asked-at time (the base plus the next n).
  // Only the kQueryTime query has an exit status, 2.
  for (const layout::DaemonQuery& q : layout::kDaemonQueries)
    record.noteQuery(q.key, q.key == std::string(key::kQueryTime) ? std::optional<int>(2) : std::nullopt,
                     1765000000 + static_cast<std::time_t>(++n));

  std::vector<Row<CollectedFacts>> rows = {
      {bundle_json::kFormatVersionKey, [](const CollectedFacts& f) { return json(f.formatVersion); }},
      {key::kCollectedAt, [](const CollectedFacts& f) { return json(f.collectedAt); }},
      {bundle_json::kTimeZone, [](const CollectedFacts& f) { return json(f.timeZone); }},
      {bundle_json::kUtcOffsetSeconds, [](const CollectedFacts& f) { return json(f.utcOffsetSeconds); }},
      {std::string(key::kMemory) + "/" + key::kTotalKiB, [](const CollectedFacts& f) { return json(f.memory.totalKiB); }},
      {std::string(key::kMemory) + "/" + key::kAvailableKiB,
       [](const CollectedFacts& f) { return json(f.memory.availableKiB); }},
      {std::string(key::kMemory) + "/" + key::kSwapTotalKiB,
       [](const CollectedFacts& f) { return json(f.memory.swapTotalKiB); }},
      {std::string(key::kMemory) + "/" + key::kSwapFreeKiB,
       [](const CollectedFacts& f) { return json(f.memory.swapFreeKiB); }},
      {key::kUptimeSeconds, [](const CollectedFacts& f) { return json(f.uptimeSeconds); }},
  };
  // Three rows, one per value written from proc/loadavg.
  for (std::size_t i = 0; i < 3; ++i)
    rows.push_back({std::string(key::kLoad) + "/" + std::to_string(i),
                    [i](const CollectedFacts& f) { return at(f.load, i); }});
  for (const char* counter : bundle_json::kInterfaceCounters)
    rows.push_back({std::string(key::kInterfaces) + "/eth0/" + counter, [counter](const CollectedFacts& f) {
                      // Null when eth0 or the counter is missing, so a reader that dropped either
                      // fails the comparison.
                      auto iface = f.interfaces.find("eth0");
                      if (iface == f.interfaces.end()) return json();
                      auto value = iface->second.find(counter);
                      return value == iface->second.end() ? json() : json(value->second);
                    }});
  for (const char* dir : dirs) {
    // Each filesystem entry is itself optional. The reader gives null when the directory is
    // missing or has no facts.
    auto field = [dir](std::optional<std::uint64_t> FileSystemFacts::*member) {
      return [dir, member](const CollectedFacts& f) {
        auto fs = f.fileSystems.find(dir);
        // `*fs->second.*member` parses as `(*fs->second).*member`: it unwraps the optional, then
        // takes the member.
        return fs == f.fileSystems.end() || !fs->second ? json() : json(*fs->second.*member);
      };
    };
    const std::string prefix = std::string(key::kFileSystems) + "/" + dir + "/";
    rows.push_back({prefix + key::kTotalBytes, field(&FileSystemFacts::totalBytes)});
    rows.push_back({prefix + key::kUsedBytes, field(&FileSystemFacts::usedBytes)});
    rows.push_back({prefix + key::kFreeBytes, field(&FileSystemFacts::freeBytes)});
    rows.push_back({prefix + key::kTotalInodes, field(&FileSystemFacts::totalInodes)});
    rows.push_back({prefix + key::kFreeInodes, field(&FileSystemFacts::freeInodes)});
  }
  for (const layout::DaemonQuery& q : layout::kDaemonQueries) {
    // The name is copied into the closure, so the returned readers do not depend on q outliving
    // the loop.
    auto field = [name = std::string(q.key)](std::optional<std::int64_t> QueryRecord::*member) {
      return [name, member](const CollectedFacts& f) {
        auto query = f.queries.find(name);
        return query == f.queries.end() ? json() : json(query->second.*member);
      };
    };
    const std::string prefix = std::string(key::kQueries) + "/" + q.key + "/";
    rows.push_back({prefix + key::kAskedAt, field(&QueryRecord::askedAt)});
    rows.push_back({prefix + key::kExitStatus, field(&QueryRecord::exitStatus)});
  }
  // The host's state, read by its own reader: each reader takes its keys.
  std::vector<Row<HostState>> hostRows;
  std::vector<std::string> readByHostState;
  auto link = [](auto member) {
    return [member](const HostState& h) {
      // Null when the links are absent as a whole or have no eth0 entry.
      if (!h.links || !h.links->count("eth0")) return json();
      return json(h.links->at("eth0").*member);
    };
  };
  const std::string linkAt = std::string(key::kLinks) + "/eth0/";
  hostRows.push_back({linkAt + key::kOperState, link(&LinkState::operstate)});
  hostRows.push_back({linkAt + key::kUp, link(&LinkState::up)});
  hostRows.push_back({linkAt + key::kLowerUp, link(&LinkState::lowerUp)});
  hostRows.push_back({linkAt + key::kMtu, link(&LinkState::mtu)});
  std::vector<std::string> mountDirs(std::begin(dirs), std::end(dirs));
  // The mount rows cover one path beyond the five directories made under root.
  mountDirs.push_back("/etc/quorbelin");
  for (const std::string& dir : mountDirs) {
    auto mount = [dir](auto member) {
      return [dir, member](const HostState& h) {
        if (!h.mounts || !h.mounts->count(dir)) return json();
        return json(h.mounts->at(dir).*member);
      };
    };
    const std::string prefix = std::string(key::kMounts) + "/" + dir + "/";
    hostRows.push_back({prefix + key::kMountPoint, mount(&MountState::mountPoint)});
    hostRows.push_back({prefix + key::kMountOptions, mount(&MountState::options)});
    hostRows.push_back({prefix + key::kReadOnly, mount(&MountState::readOnly)});
  }
  auto process = [](auto member) {
    return [member](const HostState& h) {
      // Only the first daemon process is checked, the one at index 0 of the written list.
      if (!h.daemonDescriptors || h.daemonDescriptors->empty()) return json();
      return json(h.daemonDescriptors->front().*member);
    };
  };
  const std::string processAt = std::string(key::kDaemonProcesses) + "/0/";
  hostRows.push_back({processAt + key::kPid, process(&DaemonDescriptors::pid)});
  hostRows.push_back({processAt + key::kOpenFiles, process(&DaemonDescriptors::openFiles)});
  hostRows.push_back({processAt + key::kOpenFilesSoftLimit, process(&DaemonDescriptors::softLimit)});
  hostRows.push_back({processAt + key::kOpenFilesHardLimit, process(&DaemonDescriptors::hardLimit)});
  // These paths belong to the host-state reader. The collected-facts pass counts them as
  // written-only.
  for (const Row<HostState>& row : hostRows) readByHostState.push_back(row.path);

  // Kernel facts are gathered from the temporary root, so every value is the one written above.
  const std::string written = record.factsJson(kernelFactsJson(root));
  expectRoundTrip<CollectedFacts>(written, rows, readCollectedFacts, readByHostState);
  std::vector<std::string> readByCollected;
  for (const Row<CollectedFacts>& row : rows) readByCollected.push_back(row.path);
  // Each pass counts the other reader's paths as written-only. So every leaf of facts.json must be
  // taken by one of the two readers.
  expectRoundTrip<HostState>(written, hostRows, readHostStateOf, readByCollected);

  // Without the kernel's facts the file says so; that word is for a
  // person reading it, the inspector tells them apart by the keys missing.
  std::vector<Row<CollectedFacts>> withoutKernel(rows.begin(), rows.begin() + 4);
  // Without kernel facts the file still writes this key, which no reader takes.
  std::vector<std::string> writtenOnly = {key::kKernelFacts};
  // A prefix test: rfind from position 0 matches only paths that begin with the queries key.
  for (const Row<CollectedFacts>& row : rows)
    if (row.path.rfind(key::kQueries, 0) == 0) withoutKernel.push_back(row);
  // The same record with an empty kernel-facts string: only the first four rows (format version,
  // collection time, time zone, offset) and the query rows must still round-trip.
  expectRoundTrip<CollectedFacts>(record.factsJson(""), withoutKernel, readCollectedFacts, writtenOnly);
}

// license.json: one licence with two lines of terms, another without any.
struct LicenceOriginals {
  // Puts the reader's plain list in a struct, so it fits as the Facts type of expectRoundTrip.
  std::vector<LicenceOriginal> list;
};
std::optional<LicenceOriginals> readOriginals(const json& j) { return LicenceOriginals{readLicenceOriginals(j)}; }

TEST(BundleJson, EveryKeyOfTheLicenceRecordIsReadBack) {
  namespace key = bundle_json::licences;
  // Each licence has a name, size and hash, then its terms lines, each with line, expiry and
  // seats.
  std::vector<grindle::LicenceOriginal> written = {
      {"site.lic", 1234, std::string(64, 'a'), {{2, "31-dec-2027", "25"}, {5, "01-jan-2028", "10"}}},
      {"spare.lmd", 56, std::string(64, 'b'), {}},
  };
  std::vector<Row<LicenceOriginals>> rows;
  for (std::size_t i = 0; i < written.size(); ++i) {
    // Null past the end, so a licence the reader dropped reads back as null rather than out of
    // range.
    auto original = [i](const LicenceOriginals& o) -> const LicenceOriginal* {
      return i < o.list.size() ? &o.list[i] : nullptr;
    };
    const std::string prefix = std::string(key::kLicences) + "/" + std::to_string(i) + "/";
    // [=] copies i and the original lambda into each row, so the rows outlive the loop.
    rows.push_back({prefix + key::kName, [=](const LicenceOriginals& o) { auto* l = original(o); return l ? json(l->name) : json(); }});
    rows.push_back({prefix + key::kSize, [=](const LicenceOriginals& o) { auto* l = original(o); return l ? json(l->size) : json(); }});
    rows.push_back({prefix + key::kSha256, [=](const LicenceOriginals& o) { auto* l = original(o); return l ? json(l->sha256) : json(); }});
    // Terms rows exist only for the lines written. The second licence has none, and an empty terms
    // array adds no leaf to cover.
    for (std::size_t t = 0; t < written[i].terms.size(); ++t) {
      auto terms = [=](const LicenceOriginals& o) -> const LicenceTermsLine* {
        auto* l = original(o);
        return l && t < l->terms.size() ? &l->terms[t] : nullptr;
      };
      const std::string at = prefix + key::kTerms + "/" + std::to_string(t) + "/";
      rows.push_back({at + key::kLine, [=](const LicenceOriginals& o) { auto* x = terms(o); return x ? json(x->line) : json(); }});
      rows.push_back({at + key::kExpiry, [=](const LicenceOriginals& o) { auto* x = terms(o); return x ? json(x->expiry) : json(); }});
      rows.push_back({at + key::kSeats, [=](const LicenceOriginals& o) { auto* x = terms(o); return x ? json(x->seats) : json(); }});
    }
  }
  // licenceJson writes the list and readOriginals reads it back through the same round-trip check.
  expectRoundTrip<LicenceOriginals>(licenceJson(written), rows, readOriginals);
}

}  // namespace
}  // namespace grindle::inspect
