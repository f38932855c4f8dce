#include "privacy/keyed.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdexcept>

namespace grindle::privacy {

Hmac::Hmac(const std::string& key) {
  // The configuration file is not read: this is a static program, and a
  // host's configuration may name provider modules it would try to load.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  static const unsigned char kNoKey = 0;
  const unsigned char* bytes =
      key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx_ || !EVP_MAC_init(ctx_, bytes, key.size(), params)) {
    release();
    throw std::runtime_error("HMAC-SHA256 is not available from the crypto library");
  }
}

Hmac::~Hmac() { release(); }

Digest Hmac::operator()(std::string_view message) {
  Digest out{};
  std::size_t n = 0;
  // A null key starts again from the key given at first.
  if (!EVP_MAC_init(ctx_, nullptr, 0, nullptr) ||
      !EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(message.data()),
                      message.size()) ||
      !EVP_MAC_final(ctx_, out.data(), &n, out.size()) || n != out.size())
    throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

void Hmac::release() {
  EVP_MAC_CTX_free(ctx_);
  EVP_MAC_free(mac_);
  ctx_ = nullptr;
  mac_ = nullptr;
}

}  // namespace grindle::privacy
