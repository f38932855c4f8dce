// The tokens made: the memo in front of the keyed derivations, the record
// of every pair (the run's mapping, the journal), the arbiter that keeps
// hashed tokens one per original, and the way back (reveal).

#include "privacy/obfuscator_impl.h"

#include "privacy/token_journal.h"

namespace grindle {

using namespace privacy;

Digest Obfuscator::Impl::keyed(std::string_view type, std::string_view value, std::uint32_t block) {
  message.assign(type);
  message += '\0';
  message.append(value);
  if (block) {
    message += '\0';
    message += std::to_string(block);
  }
  return hmac(message);
}

std::optional<std::string_view> Obfuscator::Impl::findToken(std::string_view key) {
  const std::size_t hash = hashOf(key);
  TokenSeen& slot = tokensSeen[hash % tokensSeen.size()];
  // The hash first: the key's bytes lie in the memo, rarely in the cache.
  if (slot.set && slot.hash == hash && slot.key == key) return slot.token;
  auto found = memo.find(key);
  if (!found) return std::nullopt;
  slot = {hash, found->key, found->value, true};
  return found->value;
}

StringTable::Entry Obfuscator::Impl::keepToken(std::string_view key, std::string_view token) {
  const StringTable::Entry kept = memo.emplace(key, token).first;
  const std::size_t hash = hashOf(key);
  tokensSeen[hash % tokensSeen.size()] = {hash, kept.key, kept.value, true};
  return kept;
}

std::string_view Obfuscator::Impl::keepAndRecord(std::string_view key, std::string_view token) {
  const StringTable::Entry kept = keepToken(key, token);
  if (kept.value == token && !kept.key.empty())
    recordKept(kept.value, kept.key.substr(1));
  else
    record(token, key.substr(1));
  return kept.value;
}

// Each caller records a pair once, when it derives the token (the memos
// in front make sure it is not derived again).
void Obfuscator::Impl::record(std::string_view token, std::string_view original) {
  if (token != original) recordKept(pairBytes.keep(token), pairBytes.keep(original));
}

void Obfuscator::Impl::recordKept(std::string_view token, std::string_view original) {
  if (token == original) return;
  const auto& [t, o] = pairs.emplace_back(token, original);
  if (journal) journal->append(t, o);
  if (onNew && scanning == 0) onNew(t, o);  // a scan tells of its pairs at its end
}

// A pair made elsewhere: a label's or a MAC's token claims its place,
// unless its token or its original already has another (the first claim
// wins; a map edited by hand may hold both).
bool Obfuscator::Impl::claimPair(std::string_view token, std::string_view original, char& type) {
  std::string canonicalToken, canonicalOriginal;
  if (isLabelToken(token) && isLabel(original)) {
    type = lower(token[0]);
    canonicalToken = lowered(token);
    canonicalOriginal = lowered(original);
  } else {
    auto tokenBytes = hardwareBytes(token);
    auto originalBytes = tokenBytes ? hardwareBytes(original) : std::nullopt;
    if (!originalBytes || originalBytes->size() != tokenBytes->size()) return false;
    type = 'm';
    canonicalToken = std::move(*tokenBytes);
    canonicalOriginal = std::move(*originalBytes);
  }
  holderKey.assign(1, type).append(canonicalToken);
  claimKey.assign(1, type).append(canonicalOriginal);
  if (tokenHolder.find(holderKey) || heldToken.find(claimKey)) return false;
  tokenHolder.emplace(holderKey, canonicalOriginal);
  heldToken.emplace(claimKey, canonicalToken);
  return true;
}

// A pair the host's map holds already (a child process wrote it, or an
// earlier run): it claims its place, and a label's pair that holds is kept
// as labelToken() keeps the pairs it makes, so that this process does not
// make and write it again.
void Obfuscator::Impl::adoptPair(std::string_view token, std::string_view original) {
  char type = 0;
  if (!claimPair(token, original, type)) {
    // Claimed before (by this very pair, or another spelling of it): kept
    // only when the arbiter gives its original this token.
    if (type == 0 || type == 'm') return;
    claimKey.assign(1, type).append(lowered(original));
    auto held = heldToken.find(claimKey);
    if (!held || !equalsNoCase(held->value, token)) return;
  }
  if (type == 'm') return;  // a MAC's memo is by its written form, see tryHardware
  memoKey.assign(1, type).append(original);
  memo.emplace(memoKey, token);
}

const std::map<std::string, std::string>& Obfuscator::mapping() const {
  // A token stands for the first original recorded with it.
  for (; impl_->pairsInView < impl_->pairs.size(); ++impl_->pairsInView) {
    const auto& [token, original] = impl_->pairs[impl_->pairsInView];
    impl_->mappingView.emplace(token, original);
  }
  return impl_->mappingView;
}

void Obfuscator::onNewToken(NewToken callback) { impl_->onNew = std::move(callback); }

void Obfuscator::remember(std::string_view token, std::string_view original) {
  impl_->adoptPair(token, original);
  // The child appended it: the map holds it, and this process and the
  // sections it starts later do not write it again.
  if (impl_->journal) impl_->journal->holds(token, original);
  impl_->pairs.emplace_back(impl_->pairBytes.keep(token), impl_->pairBytes.keep(original));
}

void Obfuscator::record(const std::string& token, const std::string& original) {
  // A caller outside records each time it writes the value: once is kept.
  if (impl_->recordedFromOutside.insert(token).second) impl_->record(token, original);
}

void Obfuscator::journalTo(std::shared_ptr<TokenJournal> journal) {
  impl_->journal = std::move(journal);
}

TokenJournal* Obfuscator::journal() const { return impl_->journal.get(); }

void Obfuscator::know(std::string_view token, std::string_view original) {
  char type;
  impl_->claimPair(token, original, type);
}

void Obfuscator::knowSaved(std::string_view token, std::string_view original) {
  impl_->adoptPair(token, original);
}

void Obfuscator::expectKnown(std::size_t pairs) {
  impl_->tokenHolder.reserve(impl_->tokenHolder.size() + pairs);
  impl_->heldToken.reserve(impl_->heldToken.size() + pairs);
  impl_->memo.reserve(impl_->memo.size() + pairs);
}

// ---- the way back ----

namespace {

// Whether text[j..) is ':' and a port that ends a socket table's address.
bool socketPortFollows(std::string_view text, std::size_t j) {
  std::size_t k = j + 1;
  while (k < text.size() && k - j <= 6 && isDigit(text[k])) ++k;
  if (k == j + 1 || k - j > 6 || (k < text.size() && isToken(text[k]))) return false;
  const std::size_t start = text.rfind('\n', j);
  return isSocketLine(text.substr(start == std::string_view::npos ? 0 : start + 1));
}

}  // namespace

std::string reveal(std::string_view text, const std::map<std::string, std::string>& mapping) {
  std::unordered_map<std::string_view, std::string_view> byToken;
  std::set<std::size_t, std::greater<>> lengths;
  for (const auto& [token, original] : mapping) {
    if (token.empty()) continue;
    byToken.emplace(token, original);
    lengths.insert(token.size());
  }
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0, copied = 0;
  while (i < n) {
    // A token begins where nothing alphanumeric is glued before it, or
    // right after a URL's escape ("%3D").
    const bool afterEscape = i >= 3 && text[i - 3] == '%' && isHex(text[i - 2]) && isHex(text[i - 1]);
    if (!isToken(text[i]) || (i > 0 && isAlnum(text[i - 1]) && !afterEscape)) {
      ++i;
      continue;
    }
    std::size_t matched = 0;
    for (std::size_t len : lengths) {
      if (i + len > n) continue;
      const std::size_t j = i + len;
      // Whole tokens only: nothing alphanumeric glued on either side, no
      // dotted number going on, no further IPv6 group after one.
      if (j < n && isAlnum(text[j])) continue;
      auto it = byToken.find(text.substr(i, len));
      if (it == byToken.end()) continue;
      const std::string_view token = it->first;
      if (isDigit(token.front()) && i > 0 && text[i - 1] == '.' && i > 1 && isDigit(text[i - 2]))
        continue;
      if (isDigit(token.back()) && j + 1 < n && text[j] == '.' && isDigit(text[j + 1])) continue;
      // An IPv6 address or MAC goes on past a ':' (another group), unless
      // a five-digit port follows, a port of a socket table's line, or
      // "word:" comes before, as the scanner takes them.
      if (token.find(':') != std::string_view::npos &&
          ((j + 1 < n && text[j] == ':' && isHex(text[j + 1]) && !portFollows(text.data(), j, n) &&
            !socketPortFollows(text, j)) ||
           (i > 0 && text[i - 1] == ':' && !(i > 1 && isLetter(text[i - 2])))))
        continue;
      out.append(text.data() + copied, i - copied);
      out.append(it->second);
      copied = j;
      matched = len;
      break;
    }
    i += matched ? matched : 1;
  }
  out.append(text.data() + copied, n - copied);
  return out;
}

}  // namespace grindle
