/*
 * Hashes text with OpenSSL's one-shot EVP_Digest and encodes the 32-byte digest as padded base64
 * with EVP_EncodeBlock; cspHashSource joins the two under a "sha256-" prefix.
 */
#include "sha256.h"

#include <openssl/evp.h>

namespace grindle::inspect {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 32 bytes give 4 * 11 + 1 = 45, then 44 after the resize.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data,
                                static_cast<int>(size));
  text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return text;
}

std::string cspHashSource(std::string_view data) {
  std::array<std::uint8_t, 32> digest = sha256(data);
  return "sha256-" + base64(digest.data(), digest.size());
}

}  // namespace grindle::inspect
