#include "http_server/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::http::Login;
using platform::posix::BasicAuthenticator;
using platform::posix::BcryptCost;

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
  std::atomic<int> runs = 0;
  BasicAuthenticator::Verifier Verifier() {
    return [this](const std::string& password, const std::string& hash) {
      ++runs;
      return hash == "hash:" + password;
    };
  }
};

// The answer to one check, however it comes.
Login CheckNow(BasicAuthenticator& auth, const std::string& authorization) {
  std::promise<Login> answer;
  auth.Check(authorization, [&answer](Login login) { answer.set_value(login); });
  return answer.get_future().get();
}

TEST(BasicAuthenticator, RemembersOnlyPasswordsItVerifiedForTheirOwnUser) {
  CountingVerifier counting;
  BasicAuthenticator auth({{"scraper", "hash:right horse"}, {"other", "hash:staple"}},
                          counting.Verifier());
  struct Step {
    const char* name;
    std::string authorization;
    Login login;
    int runs;  // bcrypt runs so far
  } steps[] = {
      {"the right password", Header("scraper:right horse"), Login::kAllowed, 1},
      {"again: remembered", Header("scraper:right horse"), Login::kAllowed, 1},
      {"a wrong password", Header("scraper:wrong"), Login::kRefused, 2},
      {"the wrong one again costs again", Header("scraper:wrong"), Login::kRefused, 3},
      {"another user's remembered password", Header("other:right horse"), Login::kRefused, 4},
      // As dear as a wrong password, so the time tells no names.
      {"an unknown user", Header("nobody:right horse"), Login::kRefused, 5},
      {"an unknown user with the stand-in's password", Header("nobody:staple"), Login::kRefused, 6},
      {"no colon", Header("scraper"), Login::kRefused, 6},
      {"a zero byte in the password", Header(std::string("scraper:right horse\0x", 21)),
       Login::kRefused, 6},
      {"not base64", "Basic !!!!", Login::kRefused, 6},
      {"another scheme", "Bearer " + Header("scraper:right horse").substr(6), Login::kRefused, 6},
      {"no header", "", Login::kRefused, 6},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(CheckNow(auth, step.authorization), step.login) << step.name;
    EXPECT_EQ(counting.runs, step.runs) << step.name;
  }
}

TEST(BasicAuthenticator, ForgetsWhenFullAndVerifiesAgain) {
  CountingVerifier counting;
  std::map<std::string, std::string> users;
  for (int user = 0; user < 65; ++user)
    users["u" + std::to_string(user)] = "hash:p" + std::to_string(user);
  BasicAuthenticator auth(users, counting.Verifier());
  for (int user = 0; user < 65; ++user)
    EXPECT_EQ(CheckNow(auth, Header("u" + std::to_string(user) + ":p" + std::to_string(user))),
              Login::kAllowed);
  EXPECT_EQ(counting.runs, 65);
  EXPECT_EQ(CheckNow(auth, Header("u64:p64")), Login::kAllowed)
      << "remembered after the memory started afresh";
  EXPECT_EQ(counting.runs, 65);
  EXPECT_EQ(CheckNow(auth, Header("u0:p0")), Login::kAllowed);
  EXPECT_EQ(counting.runs, 66) << "forgotten when the memory was full";
}

// A bcrypt that holds each check until the test lets it go.
class HeldVerifier {
 public:
  BasicAuthenticator::Verifier Verifier() {
    return [this](const std::string& password, const std::string& hash) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      return hash == "hash:" + password;
    };
  }
  void AwaitStarted(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  bool released_ = false;
};

// Records answers from whichever thread gives them.
struct Answers {
  std::mutex mutex;
  std::vector<Login> given;
  BasicAuthenticator::Done Record() {
    return [this](Login login) {
      std::lock_guard lock(mutex);
      given.push_back(login);
    };
  }
  size_t Count(Login login) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count(given.begin(), given.end(), login));
  }
};

TEST(BasicAuthenticator, AFloodOfGuessesWaitsOnItsOwnAndNeverHoldsUpARememberedPassword) {
  HeldVerifier held;
  BasicAuthenticator auth({{"scraper", "hash:pw"}}, held.Verifier());
  {
    // Remembered before the flood.
    std::thread first([&] { EXPECT_EQ(CheckNow(auth, Header("scraper:pw")), Login::kAllowed); });
    held.AwaitStarted(1);
    held.Release();
    first.join();
  }
  HeldVerifier flood;
  BasicAuthenticator flooded({{"scraper", "hash:pw"}}, flood.Verifier());
  Answers answers;
  flooded.Check(Header("scraper:pw"), answers.Record());  // the one being checked
  flood.AwaitStarted(1);
  for (size_t guess = 0; guess < BasicAuthenticator::kWaitingLimit + 3; ++guess)
    flooded.Check(Header("scraper:guess" + std::to_string(guess)), answers.Record());
  EXPECT_EQ(answers.Count(Login::kBusy), 3u) << "past the waiting limit, answered at once";
  EXPECT_EQ(CheckNow(auth, Header("scraper:pw")), Login::kAllowed)
      << "a remembered password is answered while guesses wait";
  flood.Release();
  flooded.Stop();
  EXPECT_EQ(answers.Count(Login::kAllowed), 1u);
  EXPECT_EQ(answers.Count(Login::kRefused) + answers.Count(Login::kBusy),
            BasicAuthenticator::kWaitingLimit + 3)
      << "every check answered once, checked or told to come back";
}

TEST(BasicAuthenticator, StoppingAnswersEveryWaitingAndLaterCheck) {
  HeldVerifier held;
  Answers answers;
  BasicAuthenticator auth({{"scraper", "hash:pw"}}, held.Verifier());
  auth.Check(Header("scraper:a"), answers.Record());
  held.AwaitStarted(1);
  auth.Check(Header("scraper:b"), answers.Record());
  auth.Check(Header("scraper:c"), answers.Record());
  std::thread stopper([&] { auth.Stop(); });
  while (answers.Count(Login::kBusy) < 2) std::this_thread::yield();
  auth.Check(Header("scraper:pw"), answers.Record());
  EXPECT_EQ(answers.Count(Login::kBusy), 3u) << "waiting and later checks are told busy at once";
  held.Release();
  stopper.join();
  EXPECT_EQ(answers.Count(Login::kRefused), 1u) << "the check under way ends as it would";
}

TEST(BasicAuthenticator, ReadsTheCostOfBcryptHashesOnly) {
  const std::string tail(53, 'a');
  struct Case {
    std::string hash;
    std::optional<int> cost;
  } cases[] = {
      {"$2b$04$" + tail, 4},
      {"$2y$10$" + tail, 10},
      {"$2a$31$" + tail, 31},
      {"$2x$10$" + tail, std::nullopt},
      {"$2b$1x$" + tail, std::nullopt},
      {"$2b$10$" + tail + "a", std::nullopt},
      {"$2b$104" + tail, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BcryptCost(c.hash), c.cost) << c.hash;
}

TEST(BasicAuthenticator, BcryptHashesOfTheWebConfigurationMatch) {
  auto data = std::make_unique<crypt_data>();
  const char* salt = crypt_gensalt_rn("$2b$", 4, nullptr, 0, data->setting, sizeof data->setting);
  ASSERT_NE(salt, nullptr);
  std::string hash = crypt_rn("right horse", salt, data.get(), sizeof *data);
  EXPECT_TRUE(BasicAuthenticator::BcryptMatches("right horse", hash));
  EXPECT_FALSE(BasicAuthenticator::BcryptMatches("right hors", hash));
  EXPECT_FALSE(BasicAuthenticator::BcryptMatches("right horse", "$2b$04$short"));
  // bcrypt reads up to a zero byte: what follows must not ride on a right password.
  BasicAuthenticator auth({{"scraper", hash}});
  EXPECT_EQ(CheckNow(auth, Header("scraper:right horse")), Login::kAllowed);
  EXPECT_EQ(CheckNow(auth, Header(std::string("scraper:right horse\0x", 21))), Login::kRefused);
}

}  // namespace
