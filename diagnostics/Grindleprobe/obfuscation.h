// What --obfuscate needs around the obfuscation step itself: the key, the
// host's names, and the map that keeps the way back on the host.
//
// The key (32 bytes from the kernel's random source) is made on first use
// at kKeyPath, mode 0600, or read from the file --obfuscate-key names. The
// map holds one line per token, "token<TAB>original", appended as the run
// makes its tokens; it never goes into the bundle or /tmp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "privacy/obfuscate.h"
#include "report/files.h"

namespace grindle {

inline constexpr const char* kObfuscationKeyPath = "/etc/grindleprobe/obfuscation.key";
inline constexpr const char* kObfuscationMapPath = "/var/lib/grindleprobe/obfuscation.map";
inline constexpr std::size_t kObfuscationKeyBytes = 32;

using TokenMap = std::map<std::string, std::string>;

// The key in `path`: a regular file of exactly 32 bytes of the user who
// runs (root) that neither group nor others may read (a key others can read
// turns every token back; one another user wrote may be one they know). With
// `create`, a missing key is made first, atomically, so two first uses
// never make two keys. Nothing, with the reason in `why`, when it cannot be
// had.
std::optional<std::string> readKey(const std::string& path, bool create, std::string& why);

// The names that are the host's, under `root`: the kernel's node name, the
// names of /etc/hostname and /etc/hosts (not the loopback names nor the
// maker's service), its domains: the one of its fully qualified name and
// those of /etc/resolv.conf, and its people: the user names of /etc/passwd's
// accounts of uid 1000 and up (not nobody's, nor Quorbelin's names).
// `own` holds those of `names` that are the node's: its short name's.
struct HostNames {
  std::vector<std::string> names;
  std::vector<std::string> own;
  std::vector<std::string> domains;
  std::vector<std::string> users;
};
HostNames hostNames(const std::string& root = "");

// The host's map: "token<TAB>original" lines, appended as tokens are made
// (a later line for a token wins). Past kObfuscationMapRotateBytes a run
// first moves it to `path` + ".1" (replacing the older one), so the map
// holds at most the cap and the tokens of one run, and the rotated file
// the cap. Both never go into the bundle or /tmp.
inline constexpr const char* kRotatedMapSuffix = ".1";

// Reads the rotated map and the map at `path`; an absent map is empty.
// Nothing, with the reason in `why`, when one cannot be read or is not
// private (a regular file of the user who runs, mode 0600): pairs planted
// by another user would turn tokens into lies.
std::optional<TokenMap> readTokenMap(const std::string& path, std::string& why);

// The pairs of the rotated map that may be a label's or a MAC's (the
// tokens an earlier run's claims decide; an address's pseudonym is a
// permutation and needs none), then every pair of the map at `path` (which
// the run does not append again), as their lines, in the order they were
// written. Refused like readTokenMap.
struct ClaimedPairs {
  std::string lines;
  // Where the lines of the map at `path` begin, after the rotated map's:
  // these stay on disk past the next rotation.
  std::size_t current = 0;
  bool operator==(const ClaimedPairs& other) const {
    return lines == other.lines && current == other.current;
  }
};
std::optional<ClaimedPairs> readClaimedPairs(const std::string& path, std::string& why);
// Tells `obfuscator` the pairs readClaimedPairs gave (see Obfuscator::know
// and knowSaved; the latest line for a token is the one that holds), and
// its journal those of the map at `path`, which it then does not append.
void tellClaimedPairs(Obfuscator& obfuscator, std::string_view lines, std::size_t current);

// The map at `path` opened for appending (made 0600, its directory 0700;
// rotated first when past the cap, and then `rotated` says so). An empty
// Fd, with the reason in `why`, when it cannot be had or is not private.
Fd openTokenMap(const std::string& path, std::string& why, bool* rotated = nullptr);

// Opens the map at `path` (unless `why` says already why it cannot be had)
// as `obfuscator`'s journal, then tells it the pairs readClaimedPairs gave.
// False, with the reason in `why`, when the run keeps no map: its journal
// then keeps nothing and says so.
bool journalToMap(Obfuscator& obfuscator, const std::string& path, std::string_view claimedLines,
                  std::size_t current, std::string& why);

// The --reveal command: each file (or standard input for "-") printed with
// every token of `mapPath`'s map turned back. Its exit status: 0, or 1 when
// the map or a file could not be read (one line each on standard error).
int revealFiles(const std::vector<std::string>& files, const std::string& mapPath = kObfuscationMapPath);

}  // namespace grindle
