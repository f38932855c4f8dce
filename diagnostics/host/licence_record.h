// license.json: what the bundle tells of each licence file beside its copy.
//
// The copies under license/ pass the password mask and, with --obfuscate,
// the pseudonym step like every other file, so they may no longer be the
// maker's bytes. license.json keeps, for each file copied whole, the
// original's size and SHA-256 (the maker matches them against the licence
// it issued) and the terms support reads (expiry and seats) as the file
// states them, so a bundle with pseudonyms is read as a plain one.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace grindle {

// SHA-256 of a stream of bytes, from libcrypto's EVP.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest in lower-case hex, or "" when the crypto library could not
  // give it (the record then says so rather than the run failing); the
  // object is spent after.
  std::string hex();

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
};

// One line of a licence file that states its terms: a licence line
// ("LICENSE vendor product version EXPIRY SEATS ...") or a setting
// ("expiry=...", "expires=...", "seats=..."), the values as they stand.
struct LicenceTerms {
  int line = 0;  // 1-based
  std::string expiry;
  std::string seats;
};

// The terms a licence file's text states, in the order of its lines.
std::vector<LicenceTerms> licenceTerms(std::string_view text);

// What license.json records of one licence file copied whole.
struct LicenceOriginal {
  std::string name;  // the copy's name under license/, as the bundle shows it
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<LicenceTerms> terms;
};

// Gathers a licence file's record from the bytes its copy reads.
class LicenceReader {
 public:
  void read(std::string_view piece);
  // The record, under `name`; the reader is spent after.
  LicenceOriginal finish(std::string name);

 private:
  Sha256 digest_;
  std::uint64_t size_ = 0;
  std::string text_;  // the first kTermsRead bytes, where the terms are read
};

// The most of a licence file read for its terms: licence files are a few
// lines; a larger one still has its size and digest recorded.
inline constexpr std::size_t kTermsRead = 1 << 20;

// license.json's text.
std::string licenceJson(const std::vector<LicenceOriginal>& licences);

}  // namespace grindle
