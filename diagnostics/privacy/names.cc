// The host's names, its domains and the administrator's words: found in a
// run of text, and replaced label by label with hashed label tokens.

#include "privacy/obfuscator_impl.h"

namespace grindle {

using namespace privacy;

// ---- names and words ----

std::string Obfuscator::Impl::labelToken(char type, std::string_view label) {
  if (label.size() <= 2) return std::string(label);
  memoKey.assign(1, type);
  memoKey.append(label);
  if (const std::string* known = findToken(memoKey)) return *known;
  const std::string key = memoKey;

  const std::string low = lowered(label);
  const char tag[] = {'l', 'a', 'b', 'e', 'l', '-', type};
  const std::string_view typeTag(tag, sizeof tag);
  const std::size_t length = std::max(label.size(), kShortestLabelToken);
  std::string token = claim(type, low, [&](std::uint32_t counter) {
    std::string value = low;
    if (counter) value += '\0' + std::to_string(counter);
    std::string t = {type, '-'};
    static const char kHexDigits[] = "0123456789abcdef";
    Digest d{};
    for (std::size_t i = 0; t.size() < length; ++i) {
      if (i % 64 == 0) d = keyed(typeTag, value, static_cast<std::uint32_t>(i / 64));
      std::uint8_t byte = d[i % 64 / 2];
      t += kHexDigits[i % 2 ? byte & 15 : byte >> 4];
    }
    return t;
  });
  followCase(token, label);
  record(token, label);
  keepToken(key, token);
  return token;
}

// Whether the word at p stands as a name: after "@" (user@host) or "//" (a
// URL's host), or among the names of a hosts-file line (an address first).
bool Obfuscator::Impl::inNameContext(const Scan& sc, std::size_t p) const {
  const long at = static_cast<long>(p);
  if (sc.at(at - 1) == '@') return true;
  if (sc.at(at - 1) == '/' && sc.at(at - 2) == '/') return true;
  // Back over the names and blanks before it to the line's first field.
  long i = at - 1;
  const long limit = -static_cast<long>(sc.before.size());
  if (sc.at(i) != ' ' && sc.at(i) != '\t') return false;
  while (i >= limit && sc.at(i) != '\n') --i;
  // Past what is known of the text: a line's start only at the very first.
  if (i < limit && !sc.before.empty()) return false;
  std::string line;
  for (long k = i + 1; k < at; ++k) line += sc.at(k);
  const std::size_t end = line.find_first_of(" \t");
  if (end == std::string::npos || end == 0) return false;
  auto quad = parseQuad(line.data(), 0, end, '.');
  if (quad && quad->second == end) return true;
  auto v6 = parseV6(line.data(), 0, end);
  return v6 && v6->length == end;
}

// A name at p (labels joined by '.'), replaced when it is a host's name, a
// domain or under one. Returns the end when it handled the name (a kept
// name is skipped whole), else 0.
std::size_t Obfuscator::Impl::tryName(Scan& sc, std::size_t p, std::size_t e) {
  const char* s = sc.text.data();
  std::size_t q = p, end = p;
  int labels = 0;
  for (;;) {
    std::size_t start = q;
    while (q < e && (cls(s[q]) & kLabel)) ++q;
    if (q == start) break;
    end = q;
    ++labels;
    if (q + 1 < e && s[q] == '.' && (cls(s[q + 1]) & kLabel))
      ++q;
    else
      break;
  }
  const std::string_view name(s + p, end - p);
  const std::size_t n = name.size();
  bool maybe = marked(wholeNames, name[0], n);
  for (std::size_t k = 0; k + 1 < n && !maybe; ++k)
    if (name[k] == '.') maybe = marked(domainNames, name[k + 1], n - k - 1);
  NameSeen* seen = nullptr;
  if (maybe) {
    seen = &namesSeen[hashOf(name) % namesSeen.size()];
    if (!seen->is || seen->name != name) {
      seen->name.assign(name);
      seen->is = nameToken(name, labels, seen->token);
    }
  }
  if (!seen || seen->is == kNotAName) return labels > 1 ? tryNamePrefix(sc, p, name) : 0;
  if (seen->is == kReplacedName && labels == 1 && ordinaryNames.count(lowered(name)) &&
      !inNameContext(sc, p))
    return 0;  // an ordinary word in prose, not the host
  if (seen->is == kReplacedName) sc.emit(p, end, seen->token);
  return end;
}

// A name that goes on past a host's name or domain ("HOST.DOMAIN.log",
// "HOST.DOMAIN.pid"): its longest beginning that is one is replaced, the
// rest kept.
std::size_t Obfuscator::Impl::tryNamePrefix(Scan& sc, std::size_t p, std::string_view name) {
  for (std::size_t cut = name.rfind('.'); cut != std::string_view::npos && cut > 0;
       cut = name.rfind('.', cut - 1)) {
    const std::string_view prefix = name.substr(0, cut);
    bool maybe = marked(wholeNames, prefix[0], cut);
    for (std::size_t k = 0; k + 1 < cut && !maybe; ++k)
      if (prefix[k] == '.') maybe = marked(domainNames, prefix[k + 1], cut - k - 1);
    if (!maybe) continue;
    const int labels = 1 + static_cast<int>(std::count(prefix.begin(), prefix.end(), '.'));
    if (labels == 1 && ordinaryNames.count(lowered(prefix))) continue;  // "license.txt"
    std::string token;
    const NameIs is = nameToken(prefix, labels, token);
    if (is == kNotAName) continue;
    if (is == kReplacedName) sc.emit(p, p + cut, token);
    return p + cut;
  }
  return 0;
}

// What a name becomes: not a name of the host's, a kept name, or `token`.
Obfuscator::Impl::NameIs Obfuscator::Impl::nameToken(std::string_view name, int labels,
                                                     std::string& token) {
  const std::size_t n = name.size();

  lowerBuf.assign(name);
  for (char& c : lowerBuf) c = lower(c);
  const std::string_view low(lowerBuf);
  if (keptNames.count(low)) return kKeptName;
  long domainStart = -1;  // where the domain's labels begin
  if (domains.count(low)) domainStart = 0;
  for (std::size_t k = 0; k + 1 < n && domainStart < 0; ++k)
    if (name[k] == '.' && marked(domainNames, name[k + 1], n - k - 1) && domains.count(low.substr(k + 1)))
      domainStart = static_cast<long>(k + 1);
  std::size_t hostEnd;  // the host's labels are name[0, hostEnd)
  if (domainStart >= 0) {
    hostEnd = domainStart > 0 ? static_cast<std::size_t>(domainStart) - 1 : 0;
  } else if (hostNames.count(low)) {
    // A host's name outside the listed domains: its first label is the
    // host's, the rest its domain.
    hostEnd = std::min(name.find('.'), n);
    domainStart = static_cast<long>(hostEnd + 1);
  } else {
    return kNotAName;
  }

  memoKey.assign("n");
  memoKey.append(name);
  if (const std::string* known = findToken(memoKey)) {
    token = *known;
    return kReplacedName;
  }
  const std::string key = memoKey;  // labelToken below uses memoKey too
  // Built label by label: a label's token may be longer than the label.
  token.clear();
  // The host's part: an address as an address, else label by label.
  auto quad = hostEnd ? parseQuad(name.data(), 0, hostEnd, '.') : std::nullopt;
  if (quad && quad->second == hostEnd) {
    V4Tokens* t = v4Tokens(quad->first);
    token += t ? std::string_view(v4Text(*t, quad->first, '.')) : name.substr(0, hostEnd);
  } else {
    for (std::size_t k = 0; k < hostEnd;) {
      std::size_t dot = std::min(name.find('.', k), hostEnd);
      token += labelToken('h', name.substr(k, dot - k));
      if (dot < hostEnd) token += '.';
      k = dot + 1;
    }
  }
  if (hostEnd > 0 && static_cast<std::size_t>(domainStart) < n) token += '.';
  // The domain's labels; the last label of a longer name stays, unless it
  // is one of the words.
  for (std::size_t k = static_cast<std::size_t>(domainStart); k < n;) {
    std::size_t dot = std::min(name.find('.', k), n);
    std::string_view label = name.substr(k, dot - k);
    std::string t;
    if (dot < n || labels == 1) {
      t = labelToken('d', label);
    } else {
      t = std::string(label);
      const auto& bucket = phrases[static_cast<unsigned char>(lower(label[0]))];
      for (const Phrase& ph : bucket)
        if (ph.type == 'w' && equalsNoCase(ph.text, label)) t = labelToken('w', label);
    }
    token += t;
    if (dot < n) token += '.';
    k = dot + 1;
  }
  record(token, name);
  keepToken(key, token);
  return kReplacedName;
}

// A host's short name or a word at p.
std::size_t Obfuscator::Impl::tryPhrase(Scan& sc, std::size_t p, std::size_t e, char prev) {
  const char* s = sc.text.data();
  const auto& bucket = phrases[static_cast<unsigned char>(lower(s[p]))];
  for (const Phrase& ph : bucket) {
    const std::size_t n = ph.text.size();
    if (p + n > e) continue;
    // A host name must not be glued to a letter or digit ("web1" is not in
    // "web10"), a word only not to a letter ("ACME01").
    auto glued = [&](char c) { return ph.type == 'h' ? isAlnum(c) : isLetter(c); };
    if (glued(prev) || (p + n < e && glued(s[p + n]))) continue;
    std::string_view text(s + p, n);
    if (!equalsNoCase(text, ph.text)) continue;
    std::string token = labelToken(ph.type, text);
    sc.emit(p, p + n, token);
    return p + n;
  }
  return 0;
}

}  // namespace grindle
