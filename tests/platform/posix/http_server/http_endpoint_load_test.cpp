// The endpoint under many half-finished requests from many hosts, while a
// scraper keeps asking. The hosts are IPv6 sites of their own in a network
// namespace of the test's.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_server/http_server.h"
#include "support/loopback_client.h"
#include "support/own_network.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 300ms;
// fd00:0:0:1::1 to fd00:0:0:15::1, each up to the per-host cap: short of the
// table's limit, so every connection races its timeout, not another's.
constexpr int kHosts = 15;
constexpr int kPerHost = 8;
constexpr auto kDuration = 4s;
constexpr uint16_t kPort = 7142;  // the namespace's own

// fd00:0:0:SITE::HOST, or ::1 for site 0.
sockaddr_in6 Address(uint8_t site, uint16_t port, uint8_t host = 1) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  if (site == 0) {
    address.sin6_addr = in6addr_loopback;
  } else {
    address.sin6_addr.s6_addr[0] = 0xFD;
    address.sin6_addr.s6_addr[7] = site;
    address.sin6_addr.s6_addr[15] = host;
  }
  return address;
}

// As RunInOwnNetwork takes it.
std::string SiteAddress(int site, int host) {
  char text[40];
  std::snprintf(text, sizeof text, "fd00:0:0:%x::%x/64", site, host);
  return text;
}

int Connect(uint8_t from, uint16_t port, uint8_t host = 1) {
  int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 local = Address(from, 0, host);
  sockaddr_in6 server = Address(0, port);
  timeval wait{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(client);
    return -1;
  }
  return client;
}

// One host's connections: each sends its request a byte at a time, never
// finishing it, until the endpoint closes it; then it comes again.
void Dribble(uint8_t host, uint16_t port, const std::string& opening,
             const std::atomic<bool>& stop) {
  struct Connection {
    int socket = -1;
    size_t sent = 0;
  };
  std::vector<Connection> connections(kPerHost);
  std::minstd_rand random(host);
  while (!stop) {
    for (Connection& connection : connections) {
      if (connection.socket < 0) {
        connection.socket = Connect(host, port);
        connection.sent = 0;
        if (connection.socket < 0) continue;
      }
      pollfd closed{connection.socket, POLLIN, 0};
      char unused[256];
      bool gone = poll(&closed, 1, 0) == 1 &&
                  recv(connection.socket, unused, sizeof unused, MSG_DONTWAIT) <= 0;
      char byte = connection.sent < opening.size() ? opening[connection.sent] : 'a';
      if (gone || send(connection.socket, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        close(connection.socket);
        connection.socket = -1;
        continue;
      }
      ++connection.sent;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
  }
  for (Connection& connection : connections)
    if (connection.socket >= 0) close(connection.socket);
}

// The endpoint on [::1]:kPort of the test's namespace, every peer admitted,
// each page "up".
std::unique_ptr<platform::HttpServer> StartEndpoint(const std::string& webConfig,
                                                    platform::http::HttpTimeouts timeouts) {
  platform::HttpSettings settings;
  platform::HttpListenAddress listen{};
  listen.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  listen.port = kPort;
  settings.listen.push_back(listen);
  settings.admit = [](const platform::HttpAddress&) { return true; };
  settings.webConfigPath = webConfig;
  platform::Result<std::unique_ptr<platform::HttpServer>> server = platform::posix::StartHttpServer(
      settings,
      [](const platform::HttpRequest&) {
        return platform::HttpReply{200, "text/plain", "up\n"};
      },
      timeouts);
  if (!server) {
    ADD_FAILURE() << server.error().reason;
    return nullptr;
  }
  return *std::move(server);
}

const std::string kScrape =
    "GET /metrics HTTP/1.1\r\nHost: t\r\nAuthorization: Basic c2NyYXBlcjpwdw==\r\n"
    "Connection: close\r\n\r\n";

// The status line of a whole request over plain TCP; empty when none came.
std::string ScrapePlain(uint16_t port) {
  LoopbackClient client = LoopbackClient::Adopt(Connect(0, port));
  client.Send(kScrape);
  std::string answer = client.ReadToClose().value_or("");
  return answer.substr(0, answer.find("\r\n"));
}

std::string ScrapeTls(SSL_CTX* context, uint16_t port) {
  int client = Connect(0, port);
  if (client < 0) return "";
  SSL* tls = SSL_new(context);
  SSL_set_fd(tls, client);
  std::string answer;
  if (SSL_connect(tls) == 1 && SSL_write(tls, kScrape.data(), static_cast<int>(kScrape.size())) ==
                                   static_cast<int>(kScrape.size())) {
    char chunk[4096];
    int got;
    while ((got = SSL_read(tls, chunk, sizeof chunk)) > 0)
      answer.append(chunk, static_cast<size_t>(got));
  }
  SSL_free(tls);
  close(client);
  return answer.substr(0, answer.find("\r\n"));
}

std::string BcryptHash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt)) return "";
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  return hash ? hash : "";
}

class HttpEndpointRace : public testing::Test {
 protected:
  // Plain HTTP, or TLS with a user.
  void Run(bool tls);
  void RaceInside(bool tls, const std::string& webConfig);
  std::string WebConfig(bool tls) {
    if (!tls) return "";
    chmod(directory_.path().c_str(), 0755);
    std::string command = "cd '" + directory_.path().string() +
                          "' && /usr/bin/openssl req -x509 -newkey ec -pkeyopt "
                          "ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem "
                          "-days 2 -subj /CN=localhost 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    chmod(directory_.Path("key.pem").c_str(), 0600);
    std::string path = directory_.Path("web.yml");
    WriteFileBytes(path,
                   "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                   "basic_auth_users:\n  scraper: " +
                       BcryptHash("pw") + "\n");
    chmod(path.c_str(), 0600);
    return path;
  }

  TempDirectory directory_;
};

void HttpEndpointRace::Run(bool tls) {
  std::vector<std::string> sites;
  for (int host = 1; host <= kHosts; ++host) sites.push_back(SiteAddress(host, 1));
  std::string error;
  std::string webConfig = WebConfig(tls);
  if (!RunInOwnNetwork(
          sites, [&] { RaceInside(tls, webConfig); }, error))
    GTEST_SKIP() << error;
}

void HttpEndpointRace::RaceInside(bool tls, const std::string& webConfig) {
  const uint16_t port = kPort;
  std::unique_ptr<platform::HttpServer> server = StartEndpoint(webConfig, {kTimeout, kTimeout});
  ASSERT_NE(server, nullptr);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  ASSERT_NE(context, nullptr);
  // A TLS record that announces 512 bytes, which never all come.
  std::string opening = tls ? std::string("\x16\x03\x01\x02\x00", 5)
                            : "GET /metrics HTTP/1.1\r\nHost: t\r\nX-Padding: ";
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int host = 0; host < kHosts; ++host)
    hosts.emplace_back(Dribble, static_cast<uint8_t>(1 + host), port, opening, std::cref(stop));

  int scrapes = 0;
  int failures = 0;
  std::string firstFailure;
  auto end = std::chrono::steady_clock::now() + kDuration;
  while (std::chrono::steady_clock::now() < end) {
    std::string status = tls ? ScrapeTls(context.get(), port) : ScrapePlain(port);
    ++scrapes;
    if (status != "HTTP/1.1 200 OK" && failures++ == 0) firstFailure = status;
  }
  stop = true;
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(failures, 0) << "of " << scrapes << " scrapes; the first: '" << firstFailure << "'";
  EXPECT_EQ(tls ? ScrapeTls(context.get(), port) : ScrapePlain(port), "HTTP/1.1 200 OK")
      << "still serving once the hosts have gone";
}

TEST_F(HttpEndpointRace, PlainConnectionsRacingTheTimeoutLeaveTheEndpointServing) { Run(false); }

TEST_F(HttpEndpointRace, TlsConnectionsRacingTheTimeoutLeaveTheEndpointServing) { Run(true); }

// Peers from 300 addresses in 20 sites, each address opening 8 connections
// that never finish their request, and coming again when closed. A request
// may take half a minute here, so only closing the connections that have
// waited longest lets the scraper in.
TEST(HttpEndpointLimits, SlowPeersFromManyAddressesLeaveRoomForAScraper) {
  constexpr int kSites = 20;
  constexpr int kAddressesPerSite = 15;
  constexpr int kPerAddress = 8;
  std::vector<std::string> addresses;
  for (int site = 1; site <= kSites; ++site)
    for (int host = 1; host <= kAddressesPerSite; ++host)
      addresses.push_back(SiteAddress(site, host));
  std::string error;
  bool made = RunInOwnNetwork(
      addresses,
      [] {
        // A request may take half a minute here.
        std::unique_ptr<platform::HttpServer> server = StartEndpoint("", {30s, 30s});
        ASSERT_NE(server, nullptr);

        struct Peer {
          uint8_t site;
          uint8_t host;
          int socket = -1;
        };
        std::vector<Peer> peers;
        for (int site = 1; site <= kSites; ++site)
          for (int host = 1; host <= kAddressesPerSite; ++host)
            for (int i = 0; i < kPerAddress; ++i)
              peers.push_back({static_cast<uint8_t>(site), static_cast<uint8_t>(host)});
        const std::string opening = "GET / HTTP/1.1\r\nHost: t\r\nX-Padding: a";
        // Opens what is closed, a few at a time, as a patient attacker would.
        auto refill = [&](size_t most) {
          for (Peer& peer : peers) {
            if (peer.socket >= 0) {
              char unused[64];
              if (recv(peer.socket, unused, sizeof unused, MSG_DONTWAIT) != 0 && errno == EAGAIN)
                continue;
              close(peer.socket);
              peer.socket = -1;
            }
            if (most == 0) continue;
            --most;
            peer.socket = Connect(peer.site, kPort, peer.host);
            if (peer.socket >= 0)
              send(peer.socket, opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        };
        refill(peers.size());
        std::atomic<bool> stop{false};
        std::thread attacker([&] {
          while (!stop) {
            refill(8);
            std::this_thread::sleep_for(20ms);
          }
        });
        int failures = 0;
        std::string firstFailure;
        for (int scrape = 0; scrape < 20; ++scrape) {
          std::string status = ScrapePlain(kPort);
          if (status != "HTTP/1.1 200 OK" && failures++ == 0) firstFailure = status;
        }
        stop = true;
        attacker.join();
        for (Peer& peer : peers)
          if (peer.socket >= 0) close(peer.socket);
        EXPECT_EQ(failures, 0) << "of 20 scrapes from ::1; the first: '" << firstFailure << "'";
      },
      error);
  if (!made) GTEST_SKIP() << error;
}

}  // namespace
