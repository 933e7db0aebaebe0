// Bytes per user and client from a private smbd's real connections: three
// users of its own password database, from two client addresses, over
// loopback or from network namespaces of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_server.h"
#include "support/child_process.h"
#include "support/client_namespace.h"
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

// What a user moved is at least the file and at most 2 % above it: the
// counts are TCP payload, SMB's own bytes included.
void ExpectAbout(int64_t counted, int64_t moved, const std::string& what) {
  EXPECT_GE(counted, moved) << what;
  EXPECT_LE(counted, moved + moved / 50) << what;
}

// One client's file, put by its user from where it runs: `client` is its
// address as the server sees it.
struct Transfer {
  SmbLogin login;
  std::string client;
  size_t size;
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
    return {.user = user, .password = kPassword, .address = address};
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

  // Every client logs in and lists the share; once each session is listed
  // and its connection credited to its user, all put their files at once,
  // and each user and client is told what it moved.
  void MoveAtOnce(const std::vector<Transfer>& transfers) {
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (const Transfer& transfer : transfers) {
      std::string output = smbd_.Path(transfer.login.user + ".out");
      clients.push_back(
          std::make_unique<ChildProcess>(smbd_.Client("", transfer.login), Input::kSocket, output));
      ASSERT_TRUE(clients.back()->Send("ls\n"));
    }
    std::vector<platform::Session> listed;
    for (int attempt = 0; attempt < 100 && listed.size() < transfers.size(); ++attempt) {
      listed = server_->ListSessions().value_or(std::vector<platform::Session>{});
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(listed.size(), transfers.size());
    TakeUntil([&] {
      for (const Transfer& transfer : transfers)
        if (byUser_[transfer.login.user].received == 0) return false;
      return true;
    });
    byUser_.clear();
    byClient_.clear();

    for (size_t i = 0; i < transfers.size(); ++i) {
      std::string path = Payload(transfers[i].login.user, transfers[i].size);
      ASSERT_TRUE(clients[i]->Send("put " + path + " " + transfers[i].login.user + "\n"));
      clients[i]->CloseInput();
    }
    for (const std::unique_ptr<ChildProcess>& client : clients)
      ASSERT_EQ(client->Wait(60s), 0) << client->Output();
    TakeUntil([&] {
      for (const Transfer& transfer : transfers)
        if (byUser_[transfer.login.user].received < static_cast<int64_t>(transfer.size))
          return false;
      return true;
    });

    int64_t byUsers = 0;
    std::map<std::string, int64_t> perClient;
    for (const Transfer& transfer : transfers) {
      int64_t size = static_cast<int64_t>(transfer.size);
      ExpectAbout(byUser_[transfer.login.user].received, size, transfer.login.user);
      byUsers += byUser_[transfer.login.user].received;
      perClient[transfer.client] += size;
    }
    EXPECT_EQ(byUser_[""].received, 0) << "every byte has its user";
    int64_t byClients = 0;
    for (const auto& [client, size] : perClient) {
      ExpectAbout(byClient_[client].received, size, client);
      byClients += byClient_[client].received;
    }
    EXPECT_EQ(byClients, byUsers) << "users and clients are two views of the same bytes";
  }

  PrivateSmbd smbd_{"count"};
  SmbConfVariable conf_{smbd_.Conf()};
  std::unique_ptr<platform::FileServer> server_;
  std::map<std::string, Moved> byUser_;
  std::map<std::string, Moved> byClient_;
};

// Clients from two network namespaces of their own, each with its address,
// as an admin's clients come over the network.
class PeerTrafficFromNamespaces : public PeerTrafficWithSmbd {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = ClientNamespaceUnavailable()) GTEST_SKIP() << *why;
    a_.emplace(0);
    ASSERT_EQ(a_->error(), "");
    b_.emplace(1);
    ASSERT_EQ(b_->error(), "");
    smbd_.ListenAlso(a_->hostAddress());
    smbd_.ListenAlso(b_->hostAddress());
    PeerTrafficWithSmbd::SetUp();
  }

  SmbLogin From(const ClientNamespace& where, const std::string& user) const {
    return {
        .user = user, .password = kPassword, .address = where.hostAddress(), .netns = where.name()};
  }

  std::optional<ClientNamespace> a_;
  std::optional<ClientNamespace> b_;
};

TEST_F(PeerTrafficWithSmbd, EachUserAndClientGetsWhatItMoved) {
  MoveAtOnce({{Login("daemon"), "127.0.0.1", 3'000'000},
              {Login("bin"), "127.0.0.1", 5'000'000},
              {Login("sys", "::1"), "::1", 7'000'000}});
}

TEST_F(PeerTrafficFromNamespaces, EachUserAndClientGetsWhatItMoved) {
  MoveAtOnce({{From(*a_, "daemon"), a_->clientAddress(), 3'000'000},
              {From(*a_, "bin"), a_->clientAddress(), 5'000'000},
              {From(*b_, "sys"), b_->clientAddress(), 7'000'000}});
}

TEST_F(PeerTrafficFromNamespaces, AClientThatComesAndGoesBetweenLooksIsCounted) {
  std::string path = Payload("ten", 10'000'000);
  ASSERT_EQ(RunToEnd(smbd_.Client("put " + path + " ten; get ten /dev/null", From(*a_, "bin"))), 0);
  const std::string& client = a_->clientAddress();
  TakeUntil([&] { return byClient_[client].sent >= 10'000'000; });
  ExpectAbout(byClient_[client].received, 10'000'000, "put");
  ExpectAbout(byClient_[client].sent, 10'000'000, "get");
  for (const auto& [other, moved] : byClient_)
    EXPECT_TRUE(other == client || (moved.sent == 0 && moved.received == 0)) << other;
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
