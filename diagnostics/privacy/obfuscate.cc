#include "privacy/obfuscate.h"

#include "privacy/obfuscator_impl.h"
#include "privacy/token_journal.h"

// What is replaced, and how (the README says the same for administrators):
//
// Scanning. The text is cut into runs of the characters a value can hold,
// [A-Za-z0-9._:-]; everything else is copied. Inside a run a value may only
// begin where no letter or digit comes just before it, so nothing is found
// in the middle of a word, a hash or a version string.
//
// IPv4 "a.b.c.d" (no leading zeros). Left alone when a letter, '-' or '.' is
// glued before it, when another ".digit" or a letter or digit follows it,
// and when the word just before it (past blanks, '=' or ':') is "version",
// "ver", "v" or "release": "v7.2.1.5", "pkg-7.2.1.5", "1.2.3.4.5" and
// "version 7.2.1.5" are versions. Never replaced: 0/8, 127/8, 224/3
// (multicast and reserved, 255.255.255.255 among them), netmasks
// (contiguous ones: 255.255.255.0, 128.0.0.0, ...) and the kept addresses.
// Each octet is mapped by a keyed permutation whose key is derived from the
// original octets before it, within its number of digits (0-9, 10-99,
// 100-255), so the length stays and addresses sharing a /8, /16 or /24 share
// the mapped one. The last octet keeps 0 and 255 (network and broadcast
// addresses) and maps 1-254. The class stays: 10/8 keeps "10", 172.16/12
// keeps "172" and maps the second octet within 16-31, 192.168/16 and
// 169.254/16 keep both, 100.64/10 keeps "100" and maps within 64-127; a
// public address keeps its first two octets public (a keyed permutation of
// the pair, walked again while it lands in a private range). "ip-10-1-2-3"
// (after a letter and '-') is an address too, written with '-'.
//
// IPv6. Each written group is mapped within the values written with as
// many digits (a group written with leading zeros within all of them),
// keyed by the original groups before it; "::" stays where it is. Kept: ::,
// ::1, multicast ff00::/8 and the kept addresses. fe80::/10 keeps its first
// 64 bits (the interface id is replaced), fc00::/7 maps its first group
// within fc00-fdff, 2000::/3 within 2000-3fff, any other first group stays.
// An address with a dotted IPv4 tail (::ffff:10.1.2.3) keeps its hex part
// and maps the tail as IPv4. Only text with at least one decimal digit is
// taken for an address ("std::string", "dead::beef" are not).
//
// Hardware addresses: six two-digit hex groups joined by ':' or '-', or more
// joined by ':' (InfiniBand). A MAC becomes a locally administered unicast
// one (bit 0x02 set, 0x01 clear); group addresses (bit 0x01 set, broadcast
// among them) and all zeros stay. Hex letters keep the original's case.
//
// Names. A name is labels of [A-Za-z0-9-] joined by '.'. One equal to a
// host name or a domain, or ending with "." and a domain (all compared
// without case), is replaced label by label: the labels before the domain
// are host labels, the domain's are domain labels, the last label of a
// name of two or more labels (the top-level domain) stays. If the labels
// before the domain are an IPv4 address, that is mapped as an address. A
// host name's first label is also replaced wherever it stands alone (no
// letter or digit glued to it: "lichost-backup", "lichost.log"), and a word
// wherever no letter is glued to it ("ACME01", "acme_prod"). Labels and
// words of 1-2 characters stay; longer ones become "h-" (host), "d-"
// (domain) or "w-" (word) and keyed hex digits, as long as the original
// but never shorter than kShortestLabelToken (8): a shorter token would be
// one of too few, and could read as a word. Letters of a token follow the
// original's case: all upper gives all upper, otherwise each upper-case
// letter's place is upper.
//
// Every token comes from HMAC-SHA256 over a type tag and the value with the
// policy's key, so it is the same wherever and whenever that key is used.
// The permutations are 4-round Feistel networks over the smallest number of
// bits that holds the class, walked again until the value is in the class;
// their round functions are HMAC outputs. Addresses are thus never given
// one token for two originals. Labels, words and MACs are hashed, so two
// may meet: the first to claim a token keeps it (the host's map of earlier
// runs claims first), and the other takes the token derived with a counter
// after its value, the first counter whose token is free.

namespace grindle {

using namespace privacy;

Obfuscator::Impl::Impl(ObfuscationPolicy p) : policy(std::move(p)), hmac(policy.key) {
  auto own = [&](std::string_view text) -> std::string_view {
    owned.push_back(lowered(text));
    return owned.back();
  };
  auto addPhrase = [&](std::string_view text, char type, bool asNameOnly = false) {
    if (text.size() < 3) return;  // 1-2 characters stay: too short to tell from text
    std::string low = lowered(text);
    auto& bucket = phrases[static_cast<unsigned char>(low[0])];
    for (const Phrase& ph : bucket)
      if (ph.text == low) return;  // a host's name wins over the same word
    bucket.push_back({low, type, asNameOnly});
    mark(anything, low);
    std::stable_sort(bucket.begin(), bucket.end(), [](const Phrase& a, const Phrase& b) {
      return a.text.size() > b.text.size();
    });
    phrasesActive = true;
  };
  for (const std::string& raw : policy.hostNames) {
    std::string_view name = trimDots(raw);
    if (name.empty()) continue;
    std::string_view low = own(name);
    hostNames.insert(low);
    mark(wholeNames, low);
    mark(anything, low);
    // A label that is an ordinary word ("license", "mail"), or of one or
    // two characters ("db", "x"), stands for the host only where it stands
    // as a name (see inNameContext).
    const std::string_view first = name.substr(0, name.find('.'));
    if (isOrdinaryWord(first) || first.size() <= 2) {
      if (first.size() == name.size()) ordinaryNames.insert(low);
      continue;
    }
    addPhrase(first, 'h');
  }
  for (const std::string& raw : policy.domains) {
    std::string_view name = trimDots(raw);
    if (name.empty()) continue;
    std::string_view low = own(name);
    domains.insert(low);
    mark(wholeNames, low);
    mark(domainNames, low);
    mark(anything, low);
  }
  namesActive = !hostNames.empty() || !domains.empty();
  // The host's people: a name that is an ordinary word ("backup", "test")
  // only where it stands as a user's name (see standsAsUserName).
  for (const std::string& user : policy.userNames) {
    if (user.size() < 3) continue;
    userNames.insert(own(user));
    addPhrase(user, 'u', isOrdinaryWord(user));
  }
  for (const std::string& word : policy.words) {
    // A word holding characters no value holds (a space) is taken as its
    // parts, each replaced on its own.
    std::size_t i = 0;
    while (i < word.size()) {
      while (i < word.size() && !isToken(word[i])) ++i;
      std::size_t start = i;
      while (i < word.size() && isToken(word[i])) ++i;
      if (i > start) addPhrase(std::string_view(word).substr(start, i - start), 'w');
    }
  }
  for (const std::string& kept : policy.keptAddresses) {
    std::string_view text = trimDots(kept);
    if (text.empty()) continue;
    auto quad = parseQuad(text.data(), 0, text.size(), '.');
    if (quad && quad->second == text.size()) {
      keptV4Set.insert(quad->first);
      continue;
    }
    auto v6 = parseV6(text.data(), 0, text.size());
    if (v6 && v6->length == text.size()) {
      keptV6Set.insert(v6->groups);
      continue;
    }
    std::string_view low = own(text);
    keptNames.insert(low);
    mark(wholeNames, low);
    mark(anything, low);
  }
}

// ---- the public face ----

Obfuscator::Obfuscator(ObfuscationPolicy policy) : impl_(std::make_unique<Impl>(std::move(policy))) {}
Obfuscator::~Obfuscator() = default;

namespace {
// The pairs a scan makes go to the host's map in one write at its end,
// before its text goes anywhere.
class JournalHeld {
 public:
  explicit JournalHeld(TokenJournal* journal) : journal_(journal) {
    if (journal_) journal_->hold();
  }
  ~JournalHeld() {
    if (journal_) journal_->letGo();
  }
  JournalHeld(const JournalHeld&) = delete;
  JournalHeld& operator=(const JournalHeld&) = delete;

 private:
  TokenJournal* journal_;
};

// Counts the scans under way for as long as it lives.
class Within {
 public:
  explicit Within(int& depth) : depth_(depth) { ++depth_; }
  ~Within() { --depth_; }
  Within(const Within&) = delete;
  Within& operator=(const Within&) = delete;

 private:
  int& depth_;
};
}  // namespace

std::string Obfuscator::apply(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  applyTo(out, text);
  return out;
}

void Obfuscator::applyTo(std::string& out, std::string_view text, std::string_view before) {
  const std::size_t firstNew = impl_->pairs.size();
  {
    JournalHeld held(impl_->journal.get());
    Within scanning(impl_->scanning);
    impl_->scan(out, text, before);
  }
  // Told after the map's write, so that a section's driver learns with
  // each pair whether it reached the host's map.
  if (impl_->onNew)
    for (std::size_t i = firstNew; i < impl_->pairs.size(); ++i)
      impl_->onNew(impl_->pairs[i].first, impl_->pairs[i].second);
}

// ---- pieces ----

ObfuscatingStream::ObfuscatingStream(Obfuscator* obfuscator)
    : obfuscator_(obfuscator), before_("\n") {}

namespace {
constexpr std::size_t kContext = 16;  // enough for "release" and what separates it
// The longest line start kept for the next piece: rules that read a line's
// first fields (a hosts file, a socket table, a file listing) see it.
constexpr std::size_t kLineContext = 512;
// What a value may hold, '@' (an email address goes on past it) and '%'
// (a URL's escape between a value's parts).
bool holdable(char c) { return isToken(c) || c == '@' || c == '%'; }
}

// Replaces `text` into out_, after what was given before.
void ObfuscatingStream::give(std::string_view text) {
  obfuscator_->applyTo(out_, text, before_);
  remember(text);
}

// What came before the next piece: the line so far from the '\n' before it
// (the stream begins as after one), or past kLineContext bytes only the
// last few, and the line's start is then not known.
void ObfuscatingStream::remember(std::string_view text) {
  const std::size_t newline = text.rfind('\n');
  if (newline != std::string_view::npos)
    before_.assign(text.substr(newline));
  else
    before_.append(text);
  if (before_.size() > kLineContext) before_.erase(0, before_.size() - kContext);
}

std::string_view ObfuscatingStream::feed(std::string_view piece) {
  if (!obfuscator_) return piece;
  out_.clear();
  if (!held_.empty()) {
    // The held run ends in this piece: give it out with its end (and the
    // character after, which settles it), then the piece goes on alone.
    std::size_t end = 0;
    while (end < piece.size() && holdable(piece[end])) ++end;
    if (end == piece.size() && held_.size() + end <= kHeldAtMost) {
      held_.append(piece);
      return out_;
    }
    const std::size_t take = std::min(end + 1, piece.size());
    held_.append(piece.substr(0, take));
    give(held_);
    held_.clear();
    piece.remove_prefix(take);
  }
  // Hold back the trailing run of value characters: it may go on.
  std::size_t cut = piece.size();
  while (cut > 0 && holdable(piece[cut - 1]) && piece.size() - cut <= kHeldAtMost) --cut;
  if (piece.size() - cut > kHeldAtMost) cut = piece.size();  // too long: let it through
  give(piece.substr(0, cut));
  held_.assign(piece.substr(cut));
  return out_;
}

std::string_view ObfuscatingStream::own(std::string_view own) {
  if (!obfuscator_) return own;
  out_.clear();
  if (!held_.empty()) give(held_);
  held_.clear();
  out_.append(own);
  remember(own);
  return out_;
}

std::string_view ObfuscatingStream::finish() {
  if (!obfuscator_) return {};
  out_.clear();
  give(held_);
  held_.clear();
  before_.assign("\n");
  return out_;
}

}  // namespace grindle
