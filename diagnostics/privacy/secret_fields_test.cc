#include "privacy/secret_fields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace grindle {
namespace {

std::string maskWhole(std::string_view text, std::size_t* masked = nullptr) {
  SecretFieldMask mask;
  std::string out(mask.feed(text));
  out += mask.finish();
  if (masked) *masked = mask.masked();
  return out;
}

std::string maskInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  SecretFieldMask mask;
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out += mask.feed(text.substr(from, cut - from));
    from = cut;
  }
  out += mask.feed(text.substr(from));
  out += mask.finish();
  return out;
}

struct Case {
  const char* text;
  const char* masked;
  std::size_t count;
};

TEST(SecretFieldMask, MasksSecretsByTheirShape) {
  const Case cases[] = {
      // Configuration lines: the rest of the line, blanks inside it too.
      {"password=hunter2\n", "password=********\n", 1},
      {"  db_password = correct horse battery\n", "  db_password = ********\n", 1},
      {"api_token: abc123\r\n", "api_token: ********\r\n", 1},
      {"ClientSecret=s3cr3t\n", "ClientSecret=********\n", 1},
      {"pwd=x1\npass = y2\n", "pwd=********\npass = ********\n", 2},
      // Quoted values, JSON and XML attribute forms: up to the quote.
      {"{\"password\": \"p w\", \"user\": \"bob\"}\n", "{\"password\": \"********\", \"user\": \"bob\"}\n", 1},
      {"<db user=\"bob\" password='x'/>\n", "<db user=\"bob\" password='********'/>\n", 1},
      {"'secret' => 'abc',\n", "'secret' => '********',\n", 1},
      {"<apiKey>k-1</apiKey>\n", "<apiKey>********</apiKey>\n", 1},
      // Running text: the value ends at a blank or a delimiter.
      {"12:00 login token=abc&user=bob ok\n", "12:00 login token=********&user=bob ok\n", 1},
      {"GET /x?access_key=AK1;y=2\n", "GET /x?access_key=********;y=2\n", 1},
      // URLs with a password, and headers.
      {"url=https://bob:pa55@db.example:5432/x\n", "url=https://bob:********@db.example:5432/x\n", 1},
      {"see http://example.com/a:b@c\n", "see http://example.com/a:b@c\n", 0},
      {"Authorization: Bearer abc.def\n", "Authorization: ********\n", 1},
      {"> proxy-authorization: Basic Ym9i\n", "> proxy-authorization: ********\n", 1},
      // PEM private keys: the armour stays, the body is one mask line.
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAAAA\n-----END RSA PRIVATE KEY-----\nafter\n",
       "-----BEGIN RSA PRIVATE KEY-----\n********\n-----END RSA PRIVATE KEY-----\nafter\n", 1},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", 0},
      {"-----BEGIN PRIVATE KEY-----\nMIIB", "-----BEGIN PRIVATE KEY-----\n********", 1},
      // Left alone: no value, a structure, an ordinary key, an earlier mask.
      {"Enter password:\n", "Enter password:\n", 0},
      {"\"token\": {\"ttl\": 5}\n", "\"token\": {\"ttl\": 5}\n", 0},
      {"user=bob host=db 10:05:03\n", "user=bob host=db 10:05:03\n", 0},
      {"login refused for bob with password hunter2\n", "login refused for bob with password hunter2\n", 0},
      {"password=********\n", "password=********\n", 0},
      {"password=\"\"\n", "password=\"\"\n", 0},
  };
  for (const Case& c : cases) {
    std::size_t count = 0;
    EXPECT_EQ(maskWhole(c.text, &count), c.masked) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

// The same text fed in any pieces gives the same bytes: a read's size never
// decides whether a secret is masked.
TEST(SecretFieldMask, ResultDoesNotDependOnWhereReadsCut) {
  std::string text =
      "# the daemon's settings\n"
      "password = a long secret phrase\n"
      "{\"api_token\": \"t-123\", \"n\": 1}\n"
      "12:00:01 connect postgres://svc:pw0rd@db:5432/q token=abc&x=1\n"
      "-----BEGIN EC PRIVATE KEY-----\nAAAA\nBBBB\n-----END EC PRIVATE KEY-----\n"
      "Authorization: Basic Ym9iOnB3\n";
  // A line longer than anything held, with a secret at its end.
  text += std::string(70000, 'x') + " secret=tail\n";
  const std::string whole = maskWhole(text);
  ASSERT_NE(whole.find("secret=********"), std::string::npos);
  std::mt19937 random(20261215);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    const int pieces = round % 3 == 0 ? 1 : 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < pieces; ++k) cuts.push_back(at(random));
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(maskInPieces(text, cuts), whole) << "round " << round;
  }
  // And byte by byte over the short part.
  std::vector<std::size_t> everyByte;
  for (std::size_t k = 1; k < 400; ++k) everyByte.push_back(k);
  EXPECT_EQ(maskInPieces(text, everyByte), whole);
}

}  // namespace
}  // namespace grindle
