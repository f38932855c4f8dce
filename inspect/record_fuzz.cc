// libFuzzer target for the collector's records (facts.json, manifest.json,
// license.json): the first byte picks the file, the rest is its text. No
// text may crash the parser or the bounded number reader, and what they
// give must survive the checks and the JSON writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bundle.h"
#include "checks.h"
#include "inspect.h"
#include "parse.h"
#include "record_json.h"

using namespace grindle::inspect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kRecords[] = {"facts.json", "manifest.json", "license.json"};
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The parser alone, at a small depth too: what it accepts must write out.
  RecordDocument doc = parseRecord(text, 4);
  if (!doc.errorAt) (void)doc.value.dump();
  Bundle b;
  b.path = "fuzz.tgz";
  b.members.push_back({kRecords[data[0] % 3], text, size - 1, false});
  if (data[0] & 0x80) b.members.push_back({"diskspace.txt", "Sat Dec 12 13:23:25 2026\n\n/var:\t5 bytes\n", 40, false});
  BundleFacts facts = parseBundleFacts(b);
  nlohmann::json findings = runChecks(facts, b);
  (void)hostState(findings);
  std::string out = utf8SafeJson(nlohmann::json{{"facts", facts.toJson()}, {"findings", findings}}).dump();
  return 0;
}
