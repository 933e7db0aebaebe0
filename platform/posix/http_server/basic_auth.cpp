/*
 * Checks HTTP Basic credentials against bcrypt hashes. Check decodes the header and finds the user
 * on the caller's thread, answering at once from a set of SHA-256 digests of earlier successes, or
 * kBusy when stopping or when the queue is full; otherwise it queues a Job. One thread runs Run,
 * taking jobs one at a time, and Finish calls the verifier, remembers a digest on success and
 * calls done. mutex_ guards the queue, the digest set and stopping_; Stop answers the queued jobs
 * kBusy and joins the thread. Passwords are wiped with OPENSSL_cleanse once used.
 */
#include "http_server/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::posix {
namespace {

using http::Login;

// Enough for every scraper of one agent; past it the memory starts afresh.
constexpr size_t kVerifiedLimit = 64;

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Only padded base64 of at most 4096 characters is taken, which bounds the work and the output
  // size.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
  // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, as zeros: "YQ=="
  // gives length 3, less 2 for padding, so 1 byte, "a".
  std::string out(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  // Negative on any character outside the base64 alphabet.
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
  // The zero bytes keep name "ab" with password "c" apart from name "a" with password "bc".
  std::string joined = name + '\0' + password + '\0' + hash + '\0';
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  bool made =
      EVP_Digest(joined.data(), joined.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
  // The joined text holds the password, so it is wiped whether or not the digest was made.
  OPENSSL_cleanse(joined.data(), joined.size());
  if (!made || size != digest.size()) return std::nullopt;
  return digest;
}

std::string CostliestHash(const std::map<std::string, std::string>& users) {
  std::string costliest;
  // Starting at -1 makes the first hash win even when none is bcrypt (each then counts as cost 0);
  // an empty map gives an empty string.
  int highest = -1;
  for (const auto& [name, hash] : users) {
    int cost = BcryptCost(hash).value_or(0);
    if (cost > highest) {
      highest = cost;
      costliest = hash;
    }
  }
  return costliest;
}

}  // namespace

std::optional<int> BcryptCost(std::string_view hash) {
  // Accepted: 60 characters, a $2y$, $2b$ or $2a$ prefix, '$' at index 6 and two digits between:
  // "$2b$12$..." gives 12.
  bool bcrypt =
      hash.size() == 60 &&
      (hash.starts_with("$2y$") || hash.starts_with("$2b$") || hash.starts_with("$2a$")) &&
      hash[6] == '$';
  if (!bcrypt || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9')
    return std::nullopt;
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

// users_ is declared before standInHash_, so it is filled before CostliestHash reads it; thread_
// is the last member, so Run starts only once the mutex, queue and set exist.
BasicAuthenticator::BasicAuthenticator(std::map<std::string, std::string> users, Verifier verify)
    : users_(std::move(users)),
      verify_(std::move(verify)),
      standInHash_(CostliestHash(users_)),
      thread_([this] { Run(); }) {}

BasicAuthenticator::~BasicAuthenticator() { Stop(); }

bool BasicAuthenticator::BcryptMatches(const std::string& password, const std::string& hash) {
  // crypt_data is allocated on the heap rather than on the checking thread's stack.
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // The length check turns away a failure token of another length, and CRYPTO_memcmp takes the
  // same time however many characters match.
  return result && std::string_view(result).size() == hash.size() &&
         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
}

void BasicAuthenticator::Check(std::string_view authorization, Done done) {
  constexpr std::string_view kBasic = "Basic ";
  // The scheme must be "Basic " exactly, in that case.
  if (!authorization.starts_with(kBasic)) return done(Login::kRefused);
  std::optional<std::string> pair = DecodeBase64(authorization.substr(kBasic.size()));
  // A zero byte is refused here, which keeps DigestOf's separators unambiguous.
  if (!pair || pair->find('\0') != std::string::npos) return done(Login::kRefused);
  // The first colon splits: a name cannot hold one, a password can.
  size_t colon = pair->find(':');
  if (colon == std::string::npos) return done(Login::kRefused);
  Job job;
  std::string name = pair->substr(0, colon);
  job.password = pair->substr(colon + 1);
  OPENSSL_cleanse(pair->data(), pair->size());
  auto user = users_.find(name);
  job.known = user != users_.end();
  job.hash = job.known ? user->second : standInHash_;
  // Only known names get a digest, so an unknown one is never remembered.
  if (job.known) job.digest = DigestOf(name, job.password, job.hash);
  job.done = std::move(done);
  Login now;
  {
    std::lock_guard lock(mutex_);
    if (job.digest && verified_.contains(*job.digest)) {
      now = Login::kAllowed;
    } else if (stopping_ || waiting_.size() >= kWaitingLimit) {
      now = Login::kBusy;
    } else {
      waiting_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  // done is called outside the lock, so a callback that calls Check again does not deadlock on the
  // non-recursive mutex.
  OPENSSL_cleanse(job.password.data(), job.password.size());
  job.done(now);
}

void BasicAuthenticator::Stop() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    // A second call returns here, so the destructor after an explicit Stop neither answers twice
    // nor joins twice.
    if (stopping_) return;
    stopping_ = true;
    // The queue is taken under the lock and answered outside it, as in Check.
    left.swap(waiting_);
  }
  wake_.notify_one();
  // Before the check under way ends: that one may take a while.
  for (Job& job : left) {
    OPENSSL_cleanse(job.password.data(), job.password.size());
    job.done(Login::kBusy);
  }
  thread_.join();
}

void BasicAuthenticator::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Stop has already taken every queued job, so the thread ends without running any.
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // Finish runs without the lock, so Check is never held up by bcrypt.
    Finish(job);
  }
}

void BasicAuthenticator::Finish(Job& job) {
  // verify_ runs first, whatever job.known is, so a known and an unknown name take the same time.
  bool right = verify_(job.password, job.hash) && job.known;
  OPENSSL_cleanse(job.password.data(), job.password.size());
  if (right && job.digest) {
    std::lock_guard lock(mutex_);
    // At 64 digests the whole set is dropped and the next success starts a fresh one.
    if (verified_.size() >= kVerifiedLimit) verified_.clear();
    verified_.insert(*job.digest);
  }
  job.done(right ? Login::kAllowed : Login::kRefused);
}

}  // namespace platform::posix
