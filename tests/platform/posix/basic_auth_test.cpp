/*
 * Checks BasicAuthenticator against Basic Authorization headers: which headers are accepted, when
 * the verifier runs again, what happens once its memory of verified passwords is full, and
 * matching real bcrypt hashes made with libxcrypt.
 */
#include "http_server/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>

namespace {

using platform::posix::BasicAuthenticator;

// Base64 through EVP_EncodeBlock, which writes 4 bytes per started group of 3 and then a
// terminating zero. The buffer has room for that zero, and resize drops it. For 19 bytes of
// credentials the buffer is 4 * 7 + 1 = 29 bytes.
std::string Header(const std::string& credentials) {
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                               reinterpret_cast<const unsigned char*>(credentials.data()),
                               static_cast<int>(credentials.size()));
  encoded.resize(static_cast<size_t>(length));
  return "Basic " + encoded;
}

// A stand-in for bcrypt that counts its runs: "hash:PASSWORD" matches PASSWORD.
struct CountingVerifier {
  int runs = 0;
  // The function holds this, so the CountingVerifier must outlive every use of the authenticator.
  BasicAuthenticator::Verifier Verifier() {
    return [this](const std::string& password, const std::string& hash) {
      ++runs;
      return hash == "hash:" + password;
    };
  }
};

// Steps run in order and runs is a running total. A password is remembered only after a verified
// match, and only for that user. An unknown user or a malformed header is refused before any
// verifier run.
TEST(BasicAuthenticator, RemembersOnlyPasswordsItVerifiedForTheirOwnUser) {
  CountingVerifier counting;
  BasicAuthenticator auth({{"scraper", "hash:right horse"}, {"other", "hash:staple"}},
                          counting.Verifier());
  struct Step {
    const char* name;
    std::string authorization;
    bool authorized;
    int runs;  // bcrypt runs so far
  } steps[] = {
      {"the right password", Header("scraper:right horse"), true, 1},
      {"again: remembered", Header("scraper:right horse"), true, 1},
      {"a wrong password", Header("scraper:wrong"), false, 2},
      {"the wrong one again costs again", Header("scraper:wrong"), false, 3},
      {"another user's remembered password", Header("other:right horse"), false, 4},
      {"an unknown user: no bcrypt run", Header("nobody:right horse"), false, 4},
      {"no colon", Header("scraper"), false, 4},
      {"a zero byte in the password", Header(std::string("scraper:right horse\0x", 21)), false, 4},
      {"not base64", "Basic !!!!", false, 4},
      {"another scheme", "Bearer " + Header("scraper:right horse").substr(6), false, 4},
      {"no header", "", false, 4},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(auth.Authorized(step.authorization), step.authorized) << step.name;
    EXPECT_EQ(counting.runs, step.runs) << step.name;
  }
}

// 65 users, one more than the memory takes in the case below. After all 65 are verified, the last
// one is still remembered but u0 costs a new run, so a full memory begins again from empty.
TEST(BasicAuthenticator, ForgetsWhenFullAndVerifiesAgain) {
  CountingVerifier counting;
  std::map<std::string, std::string> users;
  for (int user = 0; user < 65; ++user)
    users["u" + std::to_string(user)] = "hash:p" + std::to_string(user);
  BasicAuthenticator auth(users, counting.Verifier());
  for (int user = 0; user < 65; ++user)
    EXPECT_TRUE(auth.Authorized(Header("u" + std::to_string(user) + ":p" + std::to_string(user))));
  EXPECT_EQ(counting.runs, 65);
  EXPECT_TRUE(auth.Authorized(Header("u64:p64"))) << "remembered after the memory started afresh";
  EXPECT_EQ(counting.runs, 65);
  EXPECT_TRUE(auth.Authorized(Header("u0:p0")));
  EXPECT_EQ(counting.runs, 66) << "forgotten when the memory was full";
}

// Cost 4 is the lowest bcrypt cost, which keeps the hashing quick. The reentrant crypt calls need
// a crypt_data as scratch, and salt points into its setting buffer.
TEST(BasicAuthenticator, BcryptHashesOfTheWebConfigurationMatch) {
  auto data = std::make_unique<crypt_data>();
  const char* salt = crypt_gensalt_rn("$2b$", 4, nullptr, 0, data->setting, sizeof data->setting);
  ASSERT_NE(salt, nullptr);
  std::string hash = crypt_rn("right horse", salt, data.get(), sizeof *data);
  EXPECT_TRUE(BasicAuthenticator::BcryptMatches("right horse", hash));
  EXPECT_FALSE(BasicAuthenticator::BcryptMatches("right hors", hash));
  // A hash too short to be bcrypt never matches.
  EXPECT_FALSE(BasicAuthenticator::BcryptMatches("right horse", "$2b$04$short"));
  // bcrypt reads up to a zero byte: what follows must not ride on a right password.
  BasicAuthenticator auth({{"scraper", hash}});
  EXPECT_TRUE(auth.Authorized(Header("scraper:right horse")));
  EXPECT_FALSE(auth.Authorized(Header(std::string("scraper:right horse\0x", 21))));
}

}  // namespace
