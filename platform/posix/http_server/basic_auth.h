#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "http_server/login.h"

namespace platform::posix {

// Each step of bcrypt's cost doubles a check's time: 14 takes about a second.
inline constexpr int kBcryptCostLimit = 14;

// The cost a bcrypt hash ("$2b$NN$...", 60 characters) was made with; none
// when it is no bcrypt hash.
std::optional<int> BcryptCost(std::string_view hash);

// Basic authentication against the web configuration's bcrypt hashes. A
// scraper sends the same password with every request, and bcrypt is built to
// cost tens of milliseconds: a password once verified is remembered, as a
// digest only, and answered at once. Every other check runs on a thread of
// its own, never on the endpoint's, a few waiting at most; an unknown name
// costs as much as a wrong password, so names cannot be told by the time.
class BasicAuthenticator {
 public:
  // Whether `password` is the one `hash` was made from.
  using Verifier = std::function<bool(const std::string& password, const std::string& hash)>;
  using Done = std::function<void(http::Login)>;

  static constexpr size_t kWaitingLimit = 4;

  // users: name to bcrypt hash.
  explicit BasicAuthenticator(std::map<std::string, std::string> users,
                              Verifier verify = BcryptMatches);
  ~BasicAuthenticator();  // stops
  BasicAuthenticator(const BasicAuthenticator&) = delete;
  BasicAuthenticator& operator=(const BasicAuthenticator&) = delete;

  // Whether an Authorization header's value ("Basic BASE64") names a user
  // with the right password, told through `done` once: at once when it is
  // remembered, malformed, or too many wait; otherwise from the checking
  // thread. Safe on several threads.
  void Check(std::string_view authorization, Done done);

  // Tells every check still waiting, and every later one, kBusy; joins the
  // checking thread.
  void Stop();

  static bool BcryptMatches(const std::string& password, const std::string& hash);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Job {
    std::string password;
    std::string hash;  // the stand-in for an unknown name
    bool known = false;
    std::optional<Digest> digest;
    Done done;
  };

  void Run();
  void Finish(Job& job);

  const std::map<std::string, std::string> users_;
  const Verifier verify_;
  // Checked for an unknown name, the answer not taken: the costliest user's.
  const std::string standInHash_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<Digest> verified_;  // guarded by mutex_; bounded
  std::deque<Job> waiting_;    // guarded by mutex_; at most kWaitingLimit
  bool stopping_ = false;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform::posix
