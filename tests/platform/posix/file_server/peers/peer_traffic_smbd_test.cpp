// Bytes per user and client from a private smbd's real connections: three
// users of its own password database, over two client addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_server.h"
#include "support/child_process.h"
#include "support/private_smbd.h"

namespace {

using namespace std::chrono_literals;
using platform::PeerTraffic;

// Accounts every Debian system has; the private database gives them passwords.
const std::vector<std::string> kUsers = {"daemon", "bin", "sys"};
constexpr const char* kPassword = "Quorvel-1";

struct Moved {
  int64_t sent = 0;
  int64_t received = 0;
};

class PeerTrafficWithSmbd : public testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = PrivateSmbdUnavailable()) GTEST_SKIP() << *why;
    for (const std::string& user : kUsers) ASSERT_TRUE(smbd_.AddUser(user, kPassword)) << user;
    ASSERT_TRUE(smbd_.Start()) << "smbd did not answer; see its log in the temp directory";
    server_ = platform::CreateSystemFileServer();
    ASSERT_TRUE(server_->TakePeerTraffic()) << "the first look learns where things stand";
  }

  SmbLogin Login(const std::string& user, const std::string& address = "127.0.0.1") const {
    return {user, kPassword, address};
  }

  // Adds what each look tells by user and by client, until `done` holds.
  template <typename Done>
  void TakeUntil(Done done) {
    for (int attempt = 0; attempt < 100 && !done(); ++attempt) {
      std::optional<std::vector<PeerTraffic>> rows = server_->TakePeerTraffic();
      ASSERT_TRUE(rows);
      for (const PeerTraffic& row : *rows) {
        EXPECT_GE(row.sent, 0);
        EXPECT_GE(row.received, 0);
        byUser_[row.user].sent += row.sent;
        byUser_[row.user].received += row.received;
        byClient_[row.client].sent += row.sent;
        byClient_[row.client].received += row.received;
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  std::string Payload(const std::string& name, size_t size) {
    std::string path = smbd_.Path(name);
    WriteFileBytes(path, std::string(size, 'p'));
    return path;
  }

  PrivateSmbd smbd_{"count"};
  SmbConfVariable conf_{smbd_.Conf()};
  std::unique_ptr<platform::FileServer> server_;
  std::map<std::string, Moved> byUser_;
  std::map<std::string, Moved> byClient_;
};

// What a user moved is at least the file and at most 2 % above it: the
// counts are TCP payload, SMB's own bytes included.
void ExpectAbout(int64_t counted, int64_t moved, const std::string& what) {
  EXPECT_GE(counted, moved) << what;
  EXPECT_LE(counted, moved + moved / 50) << what;
}

TEST_F(PeerTrafficWithSmbd, EachUserAndClientGetsWhatItMoved) {
  struct Client {
    std::string user;
    std::string address;
    size_t size;
  };
  const std::vector<Client> clients = {{"daemon", "127.0.0.1", 3'000'000},
                                       {"bin", "127.0.0.1", 5'000'000},
                                       {"sys", "::1", 7'000'000}};
  std::vector<std::unique_ptr<ChildProcess>> sessions;
  for (const Client& client : clients) {
    sessions.push_back(std::make_unique<ChildProcess>(
        smbd_.Client("", Login(client.user, client.address)), Input::kSocket));
    ASSERT_TRUE(sessions.back()->Send("ls\n"));
  }
  // Every session listed and its connection known before the bytes move.
  std::vector<platform::Session> listed;
  for (int attempt = 0; attempt < 100 && listed.size() < clients.size(); ++attempt) {
    listed = server_->ListSessions().value_or(std::vector<platform::Session>{});
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(listed.size(), clients.size());
  TakeUntil([] { return false; });
  byUser_.clear();
  byClient_.clear();

  for (size_t i = 0; i < clients.size(); ++i) {
    std::string path = Payload(clients[i].user, clients[i].size);
    ASSERT_TRUE(sessions[i]->Send("put " + path + " " + clients[i].user + "\n"));
  }
  TakeUntil([&] {
    for (const Client& client : clients)
      if (byUser_[client.user].received < static_cast<int64_t>(client.size)) return false;
    return true;
  });

  int64_t rows = 0;
  for (const Client& client : clients) {
    ExpectAbout(byUser_[client.user].received, static_cast<int64_t>(client.size), client.user);
    rows += byUser_[client.user].received;
  }
  EXPECT_EQ(byUser_[""].received, 0) << "every byte has its user";
  ExpectAbout(byClient_["127.0.0.1"].received, 8'000'000, "127.0.0.1");
  ExpectAbout(byClient_["::1"].received, 7'000'000, "::1");
  EXPECT_EQ(byClient_["127.0.0.1"].received + byClient_["::1"].received, rows)
      << "users and clients are two views of the same bytes";
}

TEST_F(PeerTrafficWithSmbd, AClientThatComesAndGoesBetweenLooksIsCounted) {
  std::string path = Payload("ten", 10'000'000);
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + path + " ten; get ten /dev/null", Login("bin"))), 0);
  TakeUntil([&] { return byClient_["127.0.0.1"].sent >= 10'000'000; });
  ExpectAbout(byClient_["127.0.0.1"].received, 10'000'000, "put");
  ExpectAbout(byClient_["127.0.0.1"].sent, 10'000'000, "get");
  // Its session was gone before the look: its user is known only if the
  // listing still held it.
  for (const auto& [user, moved] : byUser_) EXPECT_TRUE(user.empty() || user == "bin") << user;
}

TEST_F(PeerTrafficWithSmbd, ARestartDuringTrafficCountsNothingTwice) {
  ChildProcess session(smbd_.Client("", Login("daemon")), Input::kSocket);
  std::string path = Payload("before", 4'000'000);
  ASSERT_TRUE(session.Send("put " + path + " before\n"));
  TakeUntil([&] { return byUser_["daemon"].received + byUser_[""].received >= 4'000'000; });
  smbd_.Stop();
  EXPECT_FALSE(server_->TakePeerTraffic()) << "no smbd, nothing to tell";
  ASSERT_TRUE(smbd_.Start());
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + Payload("after", 2'000'000) + " after", Login("sys"))),
            0);
  TakeUntil([&] { return byClient_["127.0.0.1"].received >= 6'000'000; });
  ExpectAbout(byClient_["127.0.0.1"].received, 6'000'000, "both transfers, each once");
}

}  // namespace
