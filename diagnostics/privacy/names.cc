// The host's names, its domains and the administrator's words: found in a
// run of text, and replaced label by label with hashed label tokens.

#include "privacy/obfuscator_impl.h"

namespace grindle {

using namespace privacy;

// ---- names and words ----

// A label's or word's token. A host's label or an email's local part of one
// or two characters has one too (found only where it stands as a name); a
// domain's label or a word of one or two characters stays.
std::string Obfuscator::Impl::labelToken(char type, std::string_view label) {
  if (label.size() <= 2 && type != 'h' && type != 'e') return std::string(label);
  memoKey.assign(1, type);
  memoKey.append(label);
  if (auto known = findToken(memoKey)) return std::string(*known);
  const std::string key = memoKey;

  const std::string low = lowered(label);
  const char tag[] = {'l', 'a', 'b', 'e', 'l', '-', type};
  const std::string_view typeTag(tag, sizeof tag);
  const std::size_t length = std::max(label.size(), kShortestLabelToken);
  std::string token(claim(type, low, [&](std::uint32_t counter) {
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
  }));
  followCase(token, label);
  keepAndRecord(key, token);
  return token;
}

// Whether the word at p stands as a name: after "@" (user@host) or "//" (a
// URL's host), or among the names of a hosts-file line (an address first).
bool Obfuscator::Impl::inNameContext(const Scan& sc, std::size_t p) const {
  const long at = static_cast<long>(p);
  if (sc.at(at - 1) == '@') return true;
  if (sc.at(at - 1) == '/' && sc.at(at - 2) == '/') return true;
  // Back over the names and blanks before it to the line's first field.
  if (sc.at(at - 1) != ' ' && sc.at(at - 1) != '\t') return false;
  std::string line;
  if (!sc.lineBefore(p, line)) return false;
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
// "HOST.DOMAIN.pid", "HOST.DOMAIN-2026.tar"): its longest beginning that is
// one is replaced, the rest kept. A beginning may end at a '-' only when it
// has a dot: a single label is split at a '-' by nothing but the words
// ("ws-0001" is not the host "ws").
std::size_t Obfuscator::Impl::tryNamePrefix(Scan& sc, std::size_t p, std::string_view name) {
  for (std::size_t cut = name.find_last_of(".-"); cut != std::string_view::npos && cut > 0;
       cut = name.find_last_of(".-", cut - 1)) {
    const std::string_view prefix = name.substr(0, cut);
    if (name[cut] == '-' && (prefix.find('.') == std::string_view::npos || prefix.back() == '.' ||
                             prefix.back() == '-'))
      continue;
    if (name[cut] == '.' && (prefix.back() == '.' || prefix.back() == '-')) continue;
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

  // Not memoKey: labelToken below uses that.
  nameKey.assign("n");
  nameKey.append(name);
  if (auto known = findToken(nameKey)) {
    token = *known;
    return kReplacedName;
  }
  // Built label by label: a label's token may be longer than the label.
  token.clear();
  // The host's part: an address as an address, else label by label.
  auto quad = hostEnd ? parseQuad(name.data(), 0, hostEnd, '.') : std::nullopt;
  if (quad && quad->second == hostEnd) {
    V4Tokens* t = v4Tokens(quad->first);
    token += t ? v4Text(*t, '.') : name.substr(0, hostEnd);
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
  if (labels > 1)
    keepAndRecord(nameKey, token);
  else
    keepToken(nameKey, token);  // a single label's pair is its label's
  return kReplacedName;
}

std::string Obfuscator::hostName(std::string_view name) {
  if (name.empty()) return {};
  const int labels = 1 + static_cast<int>(std::count(name.begin(), name.end(), '.'));
  std::string token;
  if (impl_->nameToken(name, labels, token) == Impl::kReplacedName) return token;
  return apply(name);
}

// A host's short name or a word at p.
std::size_t Obfuscator::Impl::tryPhrase(Scan& sc, std::size_t p, std::size_t e, char prev) {
  const char* s = sc.text.data();
  const auto& bucket = phrases[static_cast<unsigned char>(lower(s[p]))];
  for (const Phrase& ph : bucket) {
    const std::size_t n = ph.text.size();
    if (p + n > e) continue;
    // A host's or user's name must not be glued to a letter or digit
    // ("web1" is not in "web10"), a word only not to a letter ("ACME01").
    auto glued = [&](char c) { return ph.type == 'w' ? isLetter(c) : isAlnum(c); };
    if (glued(prev) || (p + n < e && glued(s[p + n]))) continue;
    std::string_view text(s + p, n);
    if (!equalsNoCase(text, ph.text)) continue;
    if (ph.asNameOnly && !standsAsUserName(sc, p, p + n)) continue;
    std::string token = labelToken(ph.type, text);
    sc.emit(p, p + n, token);
    return p + n;
  }
  return 0;
}

// Whether the word at [p, end) stands as a user's name: before "@"
// (user@host), in a home directory's path ("/home/NAME"), after "user=",
// "acct=", "login=" or "owner=" (a quote between), as the owner or group
// column of a long file listing, or first on a line before a process
// number (a process listing's USER column).
bool Obfuscator::Impl::standsAsUserName(const Scan& sc, std::size_t p, std::size_t end) const {
  const std::string_view s = sc.text;
  if (end + 1 < s.size() && s[end] == '@' && (cls(s[end + 1]) & kLabel)) return true;
  const long at = static_cast<long>(p);
  auto wordBefore = [&](long i) {  // the letters ending at i, lower case
    std::string w;
    while (w.size() < 8 && isLetter(sc.at(i))) w.insert(w.begin(), lower(sc.at(i--)));
    return w;
  };
  if (sc.at(at - 1) == '/' && wordBefore(at - 2) == "home" && !isAlnum(sc.at(at - 6))) return true;
  long i = at - 1;
  if (sc.at(i) == '"' || sc.at(i) == '\'') --i;
  if (sc.at(i) == '=') {
    const std::string w = wordBefore(i - 1);
    if ((w.size() >= 4 && w.compare(w.size() - 4, 4, "user") == 0) || w == "acct" || w == "login" ||
        w == "owner")
      return true;
  }
  std::string line;
  if (!sc.lineBefore(p, line)) return false;
  if (line.find_first_not_of(" \t") == std::string::npos) {
    // First on its line: a process listing's USER column when a number
    // follows past blanks.
    std::size_t k = end;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    return k > end && k < s.size() && isDigit(s[k]);
  }
  // "-rw-r--r-- 1 OWNER GROUP ...": the third and fourth fields after a
  // file's mode.
  if (line.empty() || (line.back() != ' ' && line.back() != '\t')) return false;
  std::vector<std::string_view> fields;
  const std::string_view l(line);
  for (std::size_t k = 0; k < l.size();) {
    while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
    const std::size_t start = k;
    while (k < l.size() && l[k] != ' ' && l[k] != '\t') ++k;
    if (k > start) fields.push_back(l.substr(start, k - start));
  }
  if (fields.size() != 2 && fields.size() != 3) return false;
  const std::string_view mode = fields[0];
  if (mode.size() < 10 || mode.size() > 11 || std::string_view("-dlcbps").find(mode[0]) == std::string_view::npos)
    return false;
  for (std::size_t k = 1; k < 10; ++k)
    if (std::string_view("rwxsStT-").find(mode[k]) == std::string_view::npos) return false;
  return true;
}

// An email address whose local part ends the run [b, e) (s[e] is '@'):
// the local part and the domain replaced, the '@' kept. A domain is two or
// more labels ending with a top-level domain of letters; a service
// manager's unit ("user@1000.service", "getty@tty1.service") is not one.
// Returns the domain's end, or 0 when it is no email address.
std::size_t Obfuscator::Impl::tryEmail(Scan& sc, std::size_t b, std::size_t e) {
  const char* s = sc.text.data();
  const std::size_t n = sc.text.size();
  // The '@', or its URL escape "%40" ("mailto%3Aops%40bank.example").
  const std::size_t at = s[e] == '@' ? 1 : e + 2 < n && s[e + 1] == '4' && s[e + 2] == '0' ? 3 : 0;
  if (!at) return 0;
  std::size_t local = e;
  while (local > b && (cls(s[local - 1]) & (kLabel | kDot | kUnderscore))) --local;
  if (local == b && b > 0 && s[b - 1] == '%' && e - b > 2 && isHex(s[b]) && isHex(s[b + 1]))
    local += 2;  // after an escape
  if (local == e || !isAlnum(s[local])) return 0;
  std::size_t q = e + at, lastLabel = q;
  int labels = 0;
  for (;;) {
    const std::size_t start = q;
    while (q < n && (cls(s[q]) & kLabel)) ++q;
    if (q == start || s[start] == '-') return 0;
    ++labels;
    lastLabel = start;
    if (q + 1 < n && s[q] == '.' && isAlnum(s[q + 1]))
      ++q;
    else
      break;
  }
  const std::string_view tld(s + lastLabel, q - lastLabel);
  if (labels < 2 || tld.size() < 2 || tld.size() > 24) return 0;
  for (char c : tld)
    if (!isLetter(c)) return 0;
  static constexpr std::string_view kUnitKinds[] = {
      "service", "socket", "target", "timer", "mount", "automount", "slice", "scope", "path",
      "device", "swap"};
  for (std::string_view kind : kUnitKinds)
    if (equalsNoCase(tld, kind)) return 0;
  // What comes before the local part in the run ("mailto:") is scanned
  // as the rest of the text is.
  if (local > b) {
    std::uint16_t classes = 0;
    for (std::size_t k = b; k < local; ++k) classes |= cls(s[k]);
    processRun(sc, b, local, classes);
  }
  // The domains and local parts met last, with what they became: logs
  // repeat them, in ever new pairs.
  const std::string_view domain(s + e + at, q - e - at);
  Recent& domainSeen = emailDomainsSeen[hashOf(domain) % emailDomainsSeen.size()];
  if (!domainSeen.known || domainSeen.text != domain) {
    bool kept = false;
    domainSeen.token = emailDomainToken(domain, kept);
    domainSeen.text.assign(domain);
    domainSeen.known = true;
    if (kept) domainSeen.token.clear();
  }
  if (domainSeen.token.empty()) return q;  // a kept name's
  const std::string_view name(s + local, e - local);
  Recent& localSeen = emailLocalsSeen[hashOf(name) % emailLocalsSeen.size()];
  if (!localSeen.known || localSeen.text != name) {
    bool user = false;
    if (!userNames.empty()) {
      lowerBuf.assign(name);
      for (char& c : lowerBuf) c = lower(c);
      user = userNames.count(lowerBuf) > 0;
    }
    localSeen.token = labelToken(user ? 'u' : 'e', name);
    localSeen.text.assign(name);
    localSeen.known = true;
  }
  sc.emit(local, e, localSeen.token);
  sc.emit(e + at, q, domainSeen.token);
  return q;
}

// An email address's domain: the host's own as any name of the host is,
// a kept name as it is, any other label by label but its top-level domain.
std::string_view Obfuscator::Impl::emailDomainToken(std::string_view domain, bool& kept) {
  memoKey.assign("E");
  memoKey.append(domain);
  if (auto known = findToken(memoKey)) {
    kept = known->empty();
    return *known;
  }
  const std::string key = memoKey;
  const int labels = 1 + static_cast<int>(std::count(domain.begin(), domain.end(), '.'));
  std::string token;
  const NameIs is = nameToken(domain, labels, token);
  if (is == kKeptName) {
    kept = true;
    keepToken(key, {});
    return {};
  }
  if (is == kNotAName) {
    token.clear();
    const std::size_t last = domain.rfind('.');
    for (std::size_t k = 0; k < last;) {
      const std::size_t dot = domain.find('.', k);
      token += labelToken('d', domain.substr(k, dot - k));
      token += '.';
      k = dot + 1;
    }
    token.append(domain.substr(last + 1));
    kept = false;
    return keepAndRecord(key, token);
  }
  kept = false;
  return keepToken(key, token).value;
}

}  // namespace grindle
