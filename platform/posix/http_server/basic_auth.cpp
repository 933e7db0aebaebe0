#include "http_server/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <utility>

namespace platform::posix {
namespace {

// Enough for every scraper of one agent; past it the memory starts afresh.
constexpr size_t kVerifiedLimit = 64;

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

// SHA-256 of the name, the password and the hash, each ended by a zero byte
// (none of them holds one: the name and password come from a header, the hash
// is bcrypt's text).
std::optional<std::array<unsigned char, 32>> DigestOf(const std::string& name,
                                                      const std::string& password,
                                                      const std::string& hash) {
  std::string joined = name + '\0' + password + '\0' + hash + '\0';
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  bool made =
      EVP_Digest(joined.data(), joined.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
  OPENSSL_cleanse(joined.data(), joined.size());
  if (!made || size != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace

BasicAuthenticator::BasicAuthenticator(std::map<std::string, std::string> users, Verifier verify)
    : users_(std::move(users)), verify_(std::move(verify)) {}

bool BasicAuthenticator::BcryptMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  return result && std::string_view(result).size() == hash.size() &&
         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
}

bool BasicAuthenticator::Authorized(std::string_view authorization) {
  constexpr std::string_view kBasic = "Basic ";
  if (!authorization.starts_with(kBasic)) return false;
  std::optional<std::string> pair = DecodeBase64(authorization.substr(kBasic.size()));
  if (!pair || pair->find('\0') != std::string::npos) return false;
  size_t colon = pair->find(':');
  if (colon == std::string::npos) return false;
  std::string name = pair->substr(0, colon);
  std::string password = pair->substr(colon + 1);
  OPENSSL_cleanse(pair->data(), pair->size());
  auto user = users_.find(name);
  if (user == users_.end()) return false;
  std::optional<Digest> digest = DigestOf(name, password, user->second);
  if (digest) {
    std::lock_guard lock(mutex_);
    if (verified_.contains(*digest)) return true;
  }
  // Outside the lock: a slow check must not hold up the other thread's.
  bool right = verify_(password, user->second);
  OPENSSL_cleanse(password.data(), password.size());
  if (right && digest) {
    std::lock_guard lock(mutex_);
    if (verified_.size() >= kVerifiedLimit) verified_.clear();
    verified_.insert(*digest);
  }
  return right;
}

}  // namespace platform::posix
