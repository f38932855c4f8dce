// Keyed pseudonyms for the host's names and addresses.
//
// With --obfuscate every byte the run writes into the bundle (reports,
// copies, member names) passes through one Obfuscator, which replaces
//   - the host's names (and any name ending with one of its domains), label
//     by label, so a domain keeps its shape;
//   - IPv4 and IPv6 addresses, except loopback, unspecified, broadcast,
//     netmasks and the addresses the run must keep (the maker's service);
//     an address keeps its class and the subnets it shares with others,
//     and its number of characters, so aligned tables keep their columns;
//   - MAC addresses (by locally administered ones);
//   - addresses embedded in names ("dhcp-10-1-2-3", "ip-10-1-2-3.ec2...");
//   - the host's user names and email addresses (local part and domain);
//   - the words the administrator names (company and project names).
// Each token is derived with HMAC-SHA256 from the key and the value's type
// and value, so one key gives the same token in every run and on every host
// that shares it, and without the key a token cannot be turned back. No two
// originals of one type share a token: addresses are mapped by keyed
// permutations, and a name's label or a MAC whose token another original
// already holds (in this run or in the host's map, see know()) takes the
// next token derived for it. The Obfuscator records every token it made
// with its original, so the host can keep the way back (see mapping()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/limits.h"

namespace grindle {

class TokenJournal;

// The shortest token of a name's label or a word ("h-5a1f3c"): enough
// tokens that 20,000 originals rarely meet, and none reads as a word.
inline constexpr std::size_t kShortestLabelToken = 8;

// What one run replaces, and the key it derives tokens from.
struct ObfuscationPolicy {
  std::string key;                       // the secret key's bytes (32 from the key file)
  std::vector<std::string> hostNames;    // short name, FQDN, names of /etc/hosts and /etc/hostname
  std::vector<std::string> domains;      // a name ending with ".<domain>" is the host's too
  std::vector<std::string> userNames;    // the host's people: accounts of uid 1000 and up
  std::vector<std::string> words;        // --obfuscate-word, matched case-insensitively
  std::vector<std::string> keptAddresses;  // never replaced (the maker's service)
};

class Obfuscator {
 public:
  // Throws std::runtime_error when the crypto library cannot give
  // HMAC-SHA256 (nothing can be replaced then, so the run must not go on).
  explicit Obfuscator(ObfuscationPolicy policy);
  ~Obfuscator();
  Obfuscator(const Obfuscator&) = delete;
  Obfuscator& operator=(const Obfuscator&) = delete;

  // The whole of `text` with every replaceable value replaced.
  std::string apply(std::string_view text);
  // Appends `text`, replaced, to `out`. `before` is what came just before
  // `text` (a stream's earlier pieces): its last bytes tell whether a dotted
  // number follows a word such as "version" and so is not an address.
  void applyTo(std::string& out, std::string_view text, std::string_view before = {});

  // Every token made so far, with the original it stands for.
  const std::map<std::string, std::string>& mapping() const;

  // Called once for each token made for the first time (a section's child
  // process sends them to the driver, which keeps the run's mapping); for
  // the tokens of applyTo(), at its end, once the journal has them.
  using NewToken = std::function<void(std::string_view token, std::string_view original)>;
  void onNewToken(NewToken callback);
  // Appends each pair to `journal` as it is made, before its token is
  // given out (the host's map; see token_journal.h).
  void journalTo(std::shared_ptr<TokenJournal> journal);
  TokenJournal* journal() const;
  // Adds a pair made elsewhere (by a child process, which appended it to
  // the journal itself) to mapping(); this process does not make it
  // again, and its journal does not append it again.
  void remember(std::string_view token, std::string_view original);
  // Tells of a pair an earlier run made (the host's map): its token stays
  // its original's, and no other original is given it. Not added to
  // mapping(), which holds this run's pairs.
  void know(std::string_view token, std::string_view original);
  // The same for a pair the map keeps (not the rotated map, which the next
  // rotation drops): a label's pair is then not made again when this run
  // meets its original as written there, so the map does not grow by it.
  void knowSaved(std::string_view token, std::string_view original);
  // Makes room for that many pairs told by know() (a map of earlier runs
  // holds hundreds of thousands).
  void expectKnown(std::size_t pairs);
  // Records a pair the caller derived from this obfuscator's tokens (a
  // value it writes in a spelling of its own, see typed_values.cc): kept
  // in mapping() and the host's map like the pairs the obfuscator makes.
  void record(const std::string& token, const std::string& original);

  // `name` as one of the host's names it is: its token whatever its form
  // (one or two characters, an ordinary word), which the scanner replaces
  // only where the text shows it as a name. Any other text goes through
  // the scanner.
  std::string hostName(std::string_view name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Text arriving in pieces (pipe reads, file blocks): a value split across
// two pieces is replaced whole. Like SecretMask, the end of a piece that may
// continue into the next is held back until the next piece (or finish)
// decides: the trailing run of characters a value can hold
// ([A-Za-z0-9._:-], @ and %), up to kHeldAtMost bytes (a longer run is let through
// as it stands, cut where the piece ends). With a null Obfuscator it passes
// text through unchanged.
class ObfuscatingStream {
 public:
  static constexpr std::size_t kHeldAtMost = limits::kObfuscationHeldAtMost;

  explicit ObfuscatingStream(Obfuscator* obfuscator);
  ObfuscatingStream(const ObfuscatingStream&) = delete;
  ObfuscatingStream& operator=(const ObfuscatingStream&) = delete;

  // The bytes of `piece` now certain, replaced. Valid until the next call.
  std::string_view feed(std::string_view piece);
  // What is still held back, replaced, then `own` (the collector's own
  // words) as it is; `own` still tells what came before the next piece
  // ("version " before a dotted number).
  std::string_view own(std::string_view own);
  // What is still held back, replaced.
  std::string_view finish();

 private:
  void give(std::string_view text);
  void remember(std::string_view text);

  Obfuscator* obfuscator_;
  std::string held_;
  std::string out_;
  std::string before_;  // the line so far, as it came in (see remember)
};

// ---- values of a known type (typed_values.cc) ----
// Where the collector writes a value it decoded itself, the report layer
// replaces it as that value before formatting it, rather than leaving the
// scanner to guess at the formatted line ("address:port" read as one
// longer IPv6 address). The result is written as the collector's own text.

// `address`, one IPv4 or IPv6 address in its usual text, as the bundle
// shows it: its pseudonym, the same as wherever else it stands, or itself
// where addresses are kept (loopback, unspecified, the maker's service).
// A v4-mapped IPv6 address is the IPv4 host it maps: it gets that
// address's pseudonym (kept where that is kept), spelled by `spell` from
// its 16 bytes (by default as inet_ntop spells it), and the pair goes into
// the map. Text that is no address goes through the scanner like the
// host's text.
using SpellIPv6 = std::string (*)(const unsigned char (&bytes)[16]);
std::string pseudonymousAddress(Obfuscator& obfuscator, std::string_view address,
                                SpellIPv6 spell = nullptr);

// `mac`, one MAC address ("52:54:00:c4:a5:01"), as the bundle shows it: its
// pseudonym, the same as wherever else it stands, or itself where MACs are
// kept (all zeros, all ones, multicast). Text that is no MAC goes through
// the scanner like the host's text.
std::string pseudonymousMac(Obfuscator& obfuscator, std::string_view mac);

// `name`, the node's name as uname gives it: its pseudonym as the host's
// name, even where it is a word or a single letter.
std::string pseudonymousHostName(Obfuscator& obfuscator, std::string_view name);

// `name`, a network interface's name: the values in it (an address, a
// host's name) replaced as the scanner finds them in the name alone, so
// the layout written after it is never taken for a part of it.
std::string pseudonymousInterface(Obfuscator& obfuscator, std::string_view name);

// `text` with every token of `mapping` (token -> original) replaced by its
// original: the way back, for the administrator reading support's answer.
std::string reveal(std::string_view text, const std::map<std::string, std::string>& mapping);

}  // namespace grindle
