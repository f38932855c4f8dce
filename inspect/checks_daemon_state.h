// The checks of the daemon's own verdict on its licence and of its
// surroundings: killed for memory, no default route, a read-only file
// system, an interface down, descriptors near their limit. Their rows are in
// checkTable (checks.h); the functions are here, each reading the typed
// facts it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "facts.h"

namespace grindle::inspect {

// What the daemon says of its licence on one answer line: its state word
// ("INVALID", "EXPIRED", "not yet valid") and the reason that follows it.
// A state word is a known word of a licence that is not in force, in any
// case, or any other word in capitals that is neither the healthy one
// ("VALID", "OK"...) nor a word of a failed query ("ERROR", "FAILED"); a
// line about a refused login is no verdict on the licence.
struct LicenceVerdict {
  std::string state;
  std::string reason;
};
std::optional<LicenceVerdict> licenceVerdictOf(std::string_view line);

// Whether any line of `text` is the daemon's verdict on its licence: such an
// answer came from the daemon, whatever words its reason holds.
bool holdsLicenceVerdict(std::string_view text);

std::vector<Hit> licenceRejected(const BundleFacts& f);
std::vector<Hit> daemonOomKilled(const BundleFacts& f);
std::vector<Hit> noDefaultRoute(const BundleFacts& f);
std::vector<Hit> filesystemReadOnly(const BundleFacts& f);
std::vector<Hit> interfaceDown(const BundleFacts& f);
std::vector<Hit> daemonNearFdLimit(const BundleFacts& f);

// Whether the routes report was read and holds no default route: the
// connection tests' failures are then told by no-default-route.
bool lacksDefaultRoute(const BundleFacts& f);

}  // namespace grindle::inspect
