// libFuzzer target for the report parsers and the checks: the first byte
// picks a report, the rest is its text. Every parser must take any bytes
// without crashing, and what it gives must survive the checks and the
// JSON writer once made UTF-8-safe.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bundle.h"
#include "checks.h"
#include "inspect.h"
#include "parse.h"

using namespace grindle::inspect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kReports[] = {"daemon.txt",    "webpage.txt",    "diskspace.txt",    "pidlist.txt",
                                         "proclist.txt",  "syslog.txt",     "systemctl.log",    "journalctl.log",
                                         "daemonControl.txt", "network.txt",    "Halvermoorixd.conf", "facts.json"};
  Bundle b;
  b.path = "fuzz.tgz";
  Member m;
  m.name = kReports[data[0] % (sizeof kReports / sizeof kReports[0])];
  m.text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  b.members.push_back(m);
  if (data[0] & 0x80) b.members.push_back({"license/x.lic", "", 0, false});
  BundleFacts facts = parseBundleFacts(b);
  nlohmann::json findings = runChecks(facts, b);
  (void)hostState(findings);
  std::string out = utf8SafeJson(nlohmann::json{{"facts", facts.toJson()}, {"findings", findings}}).dump();
  return 0;
}
