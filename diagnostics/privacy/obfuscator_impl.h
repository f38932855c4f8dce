// The inside of an Obfuscator, shared by the files that make it up:
// obfuscate.cc (the policy's names and words), scanner.cc (runs of text),
// names.cc and addresses.cc (each form and its token), token_map.cc (the
// tokens made and the arbiter that keeps them one per original).
#pragma once

#include "privacy/chars.h"
#include "privacy/forms.h"
#include "privacy/keyed.h"
#include "privacy/obfuscate.h"
#include "privacy/string_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace grindle {
namespace privacy {

using FirstAndLength = std::array<std::uint64_t, 256>;
inline void mark(FirstAndLength& t, std::string_view lowerText) {
  t[static_cast<unsigned char>(lowerText[0])] |= std::uint64_t{1} << std::min<std::size_t>(lowerText.size(), 63);
}
// Spreads the caches' slots: the length and the first and last eight
// bytes, mixed. Texts alike in those share a slot and take turns in it.
inline std::size_t hashOf(std::string_view text) {
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = text.size();
  if (n > 0) std::memcpy(&head, text.data(), std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&tail, text.data() + n - std::min<std::size_t>(n - 8, 8), std::min<std::size_t>(n - 8, 8));
  std::uint64_t h = head ^ (tail + n) * 0x9e3779b97f4a7c15ull;
  h = (h ^ h >> 30) * 0xbf58476d1ce4e5b9ull;  // every input bit into the low bits
  h = (h ^ h >> 27) * 0x94d049bb133111ebull;
  return static_cast<std::size_t>(h ^ h >> 31);
}

inline bool marked(const FirstAndLength& t, char first, std::size_t n) {
  return t[static_cast<unsigned char>(lower(first))] >> std::min<std::size_t>(n, 63) & 1;
}

// Words a host or alias may be called that are also ordinary words of logs,

}  // namespace privacy

struct Obfuscator::Impl {
  explicit Impl(ObfuscationPolicy p);

  // The scanner. `before` is the raw text just before `text`.
  void scan(std::string& out, std::string_view text, std::string_view before);

  struct Scan {
    std::string& out;
    std::string_view text;
    std::string_view before;
    std::size_t copied = 0;
    void emit(std::size_t from, std::size_t to, std::string_view token) {
      out.append(text.data() + copied, from - copied);
      out.append(token);
      copied = to;
    }
    // The character at `i`, which may lie before the text (in `before`).
    char at(long i) const {
      if (i >= 0) return text[static_cast<std::size_t>(i)];
      long j = static_cast<long>(before.size()) + i;
      return j >= 0 ? before[static_cast<std::size_t>(j)] : ' ';
    }
    // The line's text from its start to p, or false when its start lies
    // before what is known (a stream keeps a few bytes of earlier pieces).
    bool lineBefore(std::size_t p, std::string& line) const {
      const long limit = -static_cast<long>(before.size());
      long i = static_cast<long>(p) - 1;
      while (i >= limit && at(i) != '\n') --i;
      if (i < limit && !before.empty()) return false;
      line.clear();
      for (long k = i + 1; k < static_cast<long>(p); ++k) line += at(k);
      return true;
    }
  };
  // `seen`: the classes of the run's characters, together.
  void processRun(Scan& sc, std::size_t b, std::size_t e, std::uint16_t seen);
  std::size_t tryName(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryNamePrefix(Scan& sc, std::size_t p, std::string_view name);
  enum NameIs { kNotAName = 1, kKeptName, kReplacedName };
  NameIs nameToken(std::string_view name, int labels, std::string& token);
  std::size_t tryPhrase(Scan& sc, std::size_t p, std::size_t e, char prev);
  bool standsAsUserName(const Scan& sc, std::size_t p, std::size_t end) const;
  std::size_t tryEmail(Scan& sc, std::size_t b, std::size_t e);
  std::string_view emailDomainToken(std::string_view domain, bool& kept);
  std::size_t tryBareHardware(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryReverseV6(Scan& sc, std::size_t p, std::size_t e);
  bool inSocketLine(const Scan& sc, std::size_t p) const;
  std::size_t tryHardware(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryV6(Scan& sc, std::size_t p, std::size_t e);
  std::size_t tryV4(Scan& sc, std::size_t p, std::size_t e, char sep, bool glued = false);
  bool followsVersionWord(const Scan& sc, std::size_t p) const;

  // Tokens.
  std::string labelToken(char type, std::string_view label);
  struct V4Tokens;
  V4Tokens& v4Entry(std::uint32_t value);
  V4Tokens* v4Tokens(std::uint32_t value);
  std::string_view v4Text(V4Tokens& t, char sep);
  std::uint32_t permuteV4Octet(int position, std::uint32_t prefix, std::uint32_t octet,
                               std::uint32_t lo, std::uint32_t hi);
  std::uint32_t mapV4(std::uint32_t value);
  bool keptV4(std::uint32_t value) const;
  std::array<std::uint16_t, 8> mapV6(const privacy::V6Text& v, const std::array<std::uint16_t, 8>& groups);
  bool keptV6(const std::array<std::uint16_t, 8>& groups) const;
  std::string hardwareToken(const std::vector<std::uint8_t>& bytes);
  privacy::Digest keyed(std::string_view type, std::string_view value, std::uint32_t block = 0);
  void record(std::string_view token, std::string_view original);
  // A pair whose views stay as long as the obfuscator.
  void recordKept(std::string_view token, std::string_view original);
  // keepToken() and record() of its pair, for a key that is a one-character
  // tag and the original as written: the pair views the memo's copies.
  std::string_view keepAndRecord(std::string_view key, std::string_view token);

  // The arbiter of hashed tokens: which original of a type (a label type
  // or 'm' for MACs) holds each token, and which token each original
  // holds; both sides in a canonical form (lower case, a MAC's bytes).
  // `derive(counter)` gives the canonical candidates in turn.
  template <class Derive>
  std::string_view claim(char type, std::string_view original, Derive derive);
  // Whether the pair took its place; its type in `type` (left alone when
  // the pair is neither a label's nor a MAC's).
  bool claimPair(std::string_view token, std::string_view original, char& type);
  void adoptPair(std::string_view token, std::string_view original);
  privacy::StringTable tokenHolder;  // type + token -> original
  privacy::StringTable heldToken;    // type + original -> token
  std::string claimKey, holderKey;

  ObfuscationPolicy policy;
  privacy::Hmac hmac;
  // The run's pairs in the order they were made (a log of new values
  // makes hundreds of thousands: a list that grows without moving what it
  // holds, not a tree; their bytes in pairBytes), and the ordered view
  // mapping() gives, brought up to date when it is asked for.
  std::deque<std::pair<std::string_view, std::string_view>> pairs;
  privacy::ByteArena pairBytes;
  std::map<std::string, std::string> mappingView;
  std::size_t pairsInView = 0;
  std::unordered_set<std::string> recordedFromOutside;  // see Obfuscator::record
  NewToken onNew;
  int scanning = 0;  // inside applyTo(): its pairs are told of at its end
  std::shared_ptr<TokenJournal> journal;

  // The names and words, lower case.
  std::deque<std::string> owned;
  std::unordered_set<std::string_view> hostNames, domains, keptNames;
  std::unordered_set<std::string_view> ordinaryNames;  // host names that are ordinary words or short
  std::unordered_set<std::string_view> userNames;
  bool inNameContext(const Scan& sc, std::size_t p) const;
  // Quick refusals: by lower-case first character, bit n is set when a
  // name (or word) of that length begins with it.
  using FirstAndLength = std::array<std::uint64_t, 256>;
  FirstAndLength wholeNames{};   // host names, domains, kept names
  FirstAndLength domainNames{};  // domains
  FirstAndLength anything{};     // all of them and the words
  bool namesActive = false;
  // The names met last, with what they became (logs repeat them).
  struct NameSeen {
    std::string name, token;
    int is = 0;  // a NameIs, 0 when empty
  };
  std::vector<NameSeen> namesSeen = std::vector<NameSeen>(limits::kRecentNames);
  struct Recent {
    std::string text, token;
    bool known = false;
  };
  std::vector<Recent> emailDomainsSeen = std::vector<Recent>(limits::kRecentNames);
  std::vector<Recent> emailLocalsSeen = std::vector<Recent>(limits::kRecentNames);
  struct Phrase {
    std::string text;  // lower case
    char type;         // 'h' (a host's short name), 'u' (a user's name) or 'w'
    bool asNameOnly;   // an ordinary word: replaced only where it stands as a name
  };
  std::array<std::vector<Phrase>, 256> phrases;  // by first character, longest first
  bool phrasesActive = false;

  std::unordered_set<std::uint32_t> keptV4Set;
  std::set<std::array<std::uint16_t, 8>> keptV6Set;

  // Memos: each distinct value is derived once.
  // The addresses met, in one flat array of small slots probed in a row (a
  // log of new clients brings hundreds of thousands): each with what it
  // maps to and whether its token was recorded as written with '.' and
  // with '-'. A pointer to a slot holds until the next address is added.
  struct V4Tokens {  // all zero bytes: free
    std::uint32_t value, mapped;
    bool used, kept, dottedRecorded, dashedRecorded;
  };
  privacy::Pages v4Pages;
  V4Tokens* v4Memo = nullptr;
  std::size_t v4Capacity = 0, v4Count = 0;
  std::string v4Buffer;  // the text v4Text() gives
  std::unordered_map<std::uint64_t, privacy::Digest> v4Rounds;
  privacy::StringTable memo;  // type tag + original -> token
  // The memo, with the entries met last in front of it.
  std::optional<std::string_view> findToken(std::string_view key);
  privacy::StringTable::Entry keepToken(std::string_view key, std::string_view token);
  struct TokenSeen {
    std::size_t hash;
    std::string_view key, token;  // the memo's own copies
    bool set = false;
  };
  std::vector<TokenSeen> tokensSeen = std::vector<TokenSeen>(limits::kRecentTokens);
  std::string memoKey, nameKey, lowerBuf, message;
};

template <class Derive>
std::string_view Obfuscator::Impl::claim(char type, std::string_view original, Derive derive) {
  claimKey.assign(1, type);
  claimKey.append(original);
  if (auto held = heldToken.find(claimKey)) return held->value;
  for (std::uint32_t counter = 0;; ++counter) {
    const std::string token = derive(counter);
    holderKey.assign(1, type);
    holderKey.append(token);
    auto [holder, fresh] = tokenHolder.emplace(holderKey, original);
    if (fresh || holder.value == original) return heldToken.emplace(claimKey, token).first.value;
  }
}

}  // namespace grindle
