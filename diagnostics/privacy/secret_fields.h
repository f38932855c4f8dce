// Masks the secrets that the host's own files mark as such.
//
// Configuration files and logs hold credentials the collector was never
// told about: a database password in a `k=v` line, a token in a JSON
// document, a private key in PEM armour. A bank refuses a bundle that
// carries them, obfuscated or not. They are found by the text's structure,
// not by their value:
//   - the value of a key that names a secret (password, passwd, passphrase,
//     secret, token, api_key, private_key, credentials, access_key; also a
//     key that is just pass, pwd or pw) in `k=v`, `k: v`, `"k": "v"`,
//     `k => v`, `<k>v</k>` and `k="v"` forms. A quoted value is masked up
//     to its closing quote; a key that starts its line (a configuration
//     line) has the rest of the line masked; elsewhere (a log line, a
//     query string) the value ends at a blank or a delimiter;
//   - the password of `scheme://user:password@host`;
//   - the value of an `Authorization:` header (to the end of the line);
//   - the body of a PEM private-key block (the armour lines stay, so a
//     reader sees that a key was there).
// Each is replaced by the fixed mask, never by a pseudonym: nothing can
// turn it back.
//
// The decision for a byte depends only on the bytes before it (at most
// kLookBehind of them) and the few after it that close a value, never on
// where a read happened to cut the text: fed whole or in any pieces, the
// result is the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace grindle {

class SecretFieldMask {
 public:
  // How far back a key, or an armour line, is looked for.
  static constexpr std::size_t kLookBehind = 128;
  // The longest `user:password` part of a URL that is held back to be
  // judged; a longer one is not a URL's and passes as it is.
  static constexpr std::size_t kUserInfoAtMost = 256;

  SecretFieldMask() = default;
  SecretFieldMask(const SecretFieldMask&) = delete;
  SecretFieldMask& operator=(const SecretFieldMask&) = delete;
  ~SecretFieldMask();

  // The bytes of `piece` now certain, masked. Valid until the next call.
  std::string_view feed(std::string_view piece);
  // The end of the text: what is still held back, resolved. The mask then
  // starts afresh, as at the start of a text.
  std::string_view finish();
  // How many secrets were masked so far.
  std::size_t masked() const { return masked_; }

 private:
  enum class State { Text, AfterKey, Value, UserInfo, PemBody };
  enum class Extent { Quoted, ToLineEnd, Word, ToTag };

  // The byte at absolute offset `at` of the text, if still in reach.
  int byteAt(std::size_t at) const;
  // Called at a separator: whether the key before it names a secret (and
  // how far its value runs).
  bool secretKeyBefore(std::size_t at, char separator);
  // Whether the line that ends at `end` is a PEM private-key armour line
  // ("BEGIN" or "END").
  bool armourLineBefore(std::size_t end, std::string_view which) const;
  void startValue();
  void endValue();
  void keepTail(std::string_view piece);

  State state_ = State::Text;
  Extent extent_ = Extent::Word;
  char separator_ = 0;
  char quote_ = 0;
  bool valueStarted_ = false;   // the mask stands for the value already
  bool valueHadText_ = false;   // the value dropped held more than a mask
  bool pemMaskWritten_ = false;
  std::size_t afterSeparator_ = 0;  // bytes seen since the separator

  std::size_t offset_ = 0;         // bytes fed so far: the next piece's offset
  std::size_t pieceStart_ = 0;     // absolute offset of the piece's first byte
  std::string_view piece_;
  std::size_t lineStart_ = 0;      // absolute offset of the line's first byte
  std::size_t firstNonBlank_ = 0;  // ... of its first non-blank byte
  bool sawNonBlank_ = false;
  std::string tail_;  // the last kLookBehind bytes before the piece
  std::string held_;  // a URL's user part, not yet judged
  std::string out_;
  std::size_t masked_ = 0;
};

}  // namespace grindle
