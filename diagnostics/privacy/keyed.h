// The keyed primitives every token is made from: HMAC-SHA256 with the
// run's key, and keyed permutations of small ranges built on it (an
// address maps within its class, and no two addresses share a token).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

typedef struct evp_mac_st EVP_MAC;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace grindle::privacy {

using Digest = std::array<std::uint8_t, 32>;

// HMAC-SHA256 under one key, from the crypto library.
class Hmac {
 public:
  // Throws std::runtime_error when the library cannot give HMAC-SHA256.
  explicit Hmac(const std::string& key);
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  Digest operator()(std::string_view message);

 private:
  void release();
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// ---- keyed permutations of small ranges ----

inline int bitsFor(std::uint32_t n) {  // bits that hold 0..n-1, at least 2
  int bits = 2;
  while ((std::uint32_t{1} << bits) < n) ++bits;
  return bits;
}

// A 4-round unbalanced Feistel network over `bits` bits: each round changes
// one half by the round function of the other, so it is a permutation
// whatever `round` returns.
template <class Round>
std::uint32_t feistel(std::uint32_t x, int bits, Round& round) {
  const int highBits = bits / 2, lowBits = bits - highBits;
  const std::uint32_t highMask = (std::uint32_t{1} << highBits) - 1;
  const std::uint32_t lowMask = (std::uint32_t{1} << lowBits) - 1;
  std::uint32_t high = x >> lowBits, low = x & lowMask;
  for (int r = 0; r < 4; ++r) {
    if (r % 2 == 0)
      high = (high ^ round(r, low)) & highMask;
    else
      low = (low ^ round(r, high)) & lowMask;
  }
  return high << lowBits | low;
}

// A keyed permutation of lo..hi: the network over enough bits, applied again
// while the value falls outside (it comes back into the range, since the
// network permutes the larger set).
template <class Round>
std::uint32_t permuteWithin(std::uint32_t x, std::uint32_t lo, std::uint32_t hi, Round round) {
  const std::uint32_t n = hi - lo + 1;
  const int bits = bitsFor(n);
  std::uint32_t y = x - lo;
  do y = feistel(y, bits, round);
  while (y >= n);
  return y + lo;
}

}  // namespace grindle::privacy
