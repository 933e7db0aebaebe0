// The HTTP client against a server that answers as the test scripts it.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "support/case_name.h"
#include "support/free_port.h"

namespace {

// Accepts one connection on IPv6 loopback, reads the request, writes the reply
// (none: stays silent) and waits for the client to close.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::optional<std::string> reply) {
    listener_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    bool listening = bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     listen(listener_, 1) == 0 &&
                     getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = listening ? ntohs(address.sin6_port) : 0;
    if (listening) thread_ = std::thread([this, reply] { Serve(reply); });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  // Valid once the client is done.
  const std::string& request() const { return request_; }

 private:
  void Serve(const std::optional<std::string>& reply) {
    int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request_.append(buffer, static_cast<size_t>(got));
    }
    if (reply) (void)!write(connection, reply->data(), reply->size());
    while (read(connection, buffer, sizeof buffer) > 0) {
    }
    close(connection);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(HttpClient, GetsTheStatusAndBodyOverIpv6) {
  ScriptedServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found\n");
  ASSERT_NE(server.port(), 0);
  auto client = platform::CreateHttpClient(5000, 1000);
  platform::Result<platform::HttpResponse> response =
      client->Get({"::1", server.port(), "/api/days?from=2026-01-01&to=2026-01-02"});
  ASSERT_TRUE(response) << response.error().reason;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "not found\n");
  EXPECT_EQ(server.request().rfind("GET /api/days?from=2026-01-01&to=2026-01-02 HTTP/1.1\r\n", 0),
            0u);
  EXPECT_NE(server.request().find("Host: [::1]:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos)
      << server.request();
}

struct FailureCase {
  const char* name;
  std::optional<std::string> reply;
  platform::Failure failure;
  const char* reasonStart;
};

const FailureCase kFailureCases[] = {
    {"body over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n",
     platform::Failure::kUnusable, "the reply's body is over 100 bytes"},
    {"chunks over the limit",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + std::string(64, 'x') +
         "\r\n40\r\n" + std::string(64, 'x') + "\r\n0\r\n\r\n",
     platform::Failure::kUnusable, "the reply's body is over 100 bytes"},
    {"not http", "SSH-2.0-OpenSSH_9.2\r\n\r\n", platform::Failure::kUnusable, "not an HTTP reply"},
    {"silence", std::nullopt, platform::Failure::kSystem, "no reply"},
};

class HttpClientFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailure, EndsWithTheReason) {
  ScriptedServer server(GetParam().reply);
  ASSERT_NE(server.port(), 0);
  auto client = platform::CreateHttpClient(300, 100);
  platform::Result<platform::HttpResponse> response = client->Get({"::1", server.port(), "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().failure, GetParam().failure);
  EXPECT_EQ(response.error().reason.rfind(GetParam().reasonStart, 0), 0u)
      << response.error().reason;
}

INSTANTIATE_TEST_SUITE_P(Table, HttpClientFailure, testing::ValuesIn(kFailureCases), CaseName());

TEST(HttpClient, APortNobodyListensOnCannotBeConnected) {
  uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  auto client = platform::CreateHttpClient(5000, 100);
  platform::Result<platform::HttpResponse> response = client->Get({"::1", port, "/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().failure, platform::Failure::kSystem);
  EXPECT_EQ(response.error().reason.rfind("cannot connect", 0), 0u) << response.error().reason;
}

}  // namespace
