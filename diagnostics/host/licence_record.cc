/*
 * Builds what license.json records of each licence file. LicenceReader is fed the file's bytes
 * piece by piece; every byte goes to a Sha256 digest and to a byte count, while only the first
 * kTermsRead bytes are kept as text. finish then parses that text with licenceTerms and returns
 * the record. licenceTerms reads expiry and seats either from a LICENSE line's fifth and sixth
 * words or from settings written as key=value or key: value. licenceJson renders the records as
 * indented JSON.
 */
#include "host/licence_record.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>

#include "report/bundle_json.h"

namespace grindle {

// A failed allocation or init leaves ctx_ empty, so every later update does nothing and hex
// returns "".
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ && !EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr)) ctx_.reset();
}

void Sha256::update(std::string_view bytes) {
  // If an update fails, the context is dropped so that the digest reads "" rather than a hash of
  // partial input.
  if (ctx_ && !bytes.empty() && !EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()))
    ctx_.reset();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx_ || !EVP_DigestFinal_ex(ctx_.get(), digest, &size)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // The high nibble comes first: a byte 0xa7 gives 'a' and then '7'.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

namespace {

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Space, tab and CR all separate words, so a CRLF line's CR never ends up in its last word, and
  // a run of separators yields no empty words.
  while ((at = line.find_first_not_of(" \t\r", at)) != std::string_view::npos) {
    std::size_t end = line.find_first_of(" \t\r", at);
    out.push_back(line.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The value of "key=value" (or "key: value") when the line sets `key`.
std::optional<std::string_view> setting(std::string_view line, std::string_view key) {
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  // The key is matched case-insensitively as a prefix of the line; "seatsx=3" fails at the
  // separator check below, because 'x' is neither '=' nor ':'.
  if (line.size() <= key.size() || !equalsIgnoringCase(line.substr(0, key.size()), key))
    return std::nullopt;
  std::string_view rest = line.substr(key.size());
  std::size_t sep = rest.find_first_not_of(" \t");
  if (sep == std::string_view::npos || (rest[sep] != '=' && rest[sep] != ':')) return std::nullopt;
  rest.remove_prefix(sep + 1);
  std::vector<std::string_view> value = words(rest);
  if (value.empty()) return std::nullopt;
  // Only the first word after the separator is kept, so "seats = 10 users" gives "10".
  return value.front();
}

}  // namespace

std::vector<LicenceTerms> licenceTerms(std::string_view text) {
  std::vector<LicenceTerms> out;
  int no = 0;
  while (!text.empty()) {
    ++no;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line counts even without a final newline, and a trailing newline adds no empty line
    // because the loop stops once the text is empty.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    LicenceTerms terms{no, {}, {}};
    std::vector<std::string_view> w = words(line);
    // A line such as "LICENSE v p 1 31-dec-2030 25" gives expiry "31-dec-2030" and seats "25", and
    // such a line is not also read for settings.
    if (w.size() >= 6 && equalsIgnoringCase(w[0], "LICENSE")) {
      terms.expiry = w[4];
      terms.seats = w[5];
    } else {
      // Settings only match at the start of a line, so a single line yields at most one expiry key
      // or seats, never both.
      for (const char* key : {"expiry", "expires", "expiration"})
        if (auto v = setting(line, key)) terms.expiry = *v;
      if (auto v = setting(line, "seats")) terms.seats = *v;
    }
    // A line with no terms is dropped, but it still advanced the 1-based counter, so the numbers
    // kept match the file's own line numbers.
    if (!terms.expiry.empty() || !terms.seats.empty()) out.push_back(std::move(terms));
  }
  return out;
}

void LicenceReader::read(std::string_view piece) {
  digest_.update(piece);
  size_ += piece.size();
  // Once 1 MiB of text is held, later pieces add nothing to it, but they still count toward size
  // and digest.
  if (text_.size() < kTermsRead) text_.append(piece.substr(0, kTermsRead - text_.size()));
}

LicenceOriginal LicenceReader::finish(std::string name) {
  // hex finalizes the digest, so each reader gives one record.
  return {std::move(name), size_, digest_.hex(), licenceTerms(text_)};
}

std::string licenceJson(const std::vector<LicenceOriginal>& licences) {
  using nlohmann::json;
  namespace key = bundle_json::licences;
  json list = json::array();
  for (const LicenceOriginal& l : licences) {
    json terms = json::array();
    for (const LicenceTerms& t : l.terms) {
      json entry = {{key::kLine, t.line}};
      if (!t.expiry.empty()) entry[key::kExpiry] = t.expiry;
      if (!t.seats.empty()) entry[key::kSeats] = t.seats;
      terms.push_back(std::move(entry));
    }
    list.push_back({{key::kName, l.name}, {key::kSize, l.size}, {key::kSha256, l.sha256}, {key::kTerms, std::move(terms)}});
  }
  // The JSON uses a two-space indent and ends with a newline; invalid UTF-8 in a name or term is
  // replaced instead of making dump throw.
  return json{{key::kLicences, std::move(list)}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace grindle
