#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace platform::posix {

// Basic authentication against the web configuration's bcrypt hashes. A
// scraper sends the same password with every request, and bcrypt is built to
// cost tens of milliseconds: a password once verified is remembered, as a
// digest only. A wrong one costs bcrypt every time. Safe on several threads.
class BasicAuthenticator {
 public:
  // Whether `password` is the one `hash` was made from.
  using Verifier = std::function<bool(const std::string& password, const std::string& hash)>;

  // users: name to bcrypt hash.
  explicit BasicAuthenticator(std::map<std::string, std::string> users,
                              Verifier verify = BcryptMatches);

  // Whether an Authorization header's value ("Basic BASE64") names a user with
  // the right password.
  bool Authorized(std::string_view authorization);

  static bool BcryptMatches(const std::string& password, const std::string& hash);

 private:
  using Digest = std::array<unsigned char, 32>;

  const std::map<std::string, std::string> users_;
  const Verifier verify_;
  std::mutex mutex_;
  std::set<Digest> verified_;  // guarded by mutex_; bounded
};

}  // namespace platform::posix
