// The real agent's HTTP endpoint, read by curl and by raw sockets.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_client.h"
#include "support/temp_directory.h"

namespace {

using namespace std::chrono_literals;

// Only the section header; tests append their own settings lines.
const std::string kSettingsHeader = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n";

// curl's exit status and everything it printed.
struct Curl {
  int exitCode;
  std::string output;  // with -w '%{http_code}' last
};

// curl with the arguments; "-s --max-time 10" always.
Curl RunCurl(std::vector<std::string> arguments, const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> command = prefix;
  command.insert(command.end(), {"/usr/bin/curl", "-s", "--max-time", "10"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  Curl curl{};
  curl.output = RunAndCapture(command, &curl.exitCode);
  return curl;
}

// The body goes to /dev/null and only the status code is printed; curl prints "000" when no
// response arrived.
std::string StatusOf(const std::string& url, std::vector<std::string> more = {}) {
  more.insert(more.end(), {"-o", "/dev/null", "-w", "%{http_code}", url});
  return RunCurl(more).output;
}

// Waits until the agent's log holds the text.
bool LogShows(const std::string& logPath, const std::string& text,
              std::chrono::seconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code unused;
    if (std::filesystem::exists(logPath, unused) &&
        ReadFileBytes(logPath).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// An agent whose endpoint listens on IPv4 and IPv6 loopback, ports of its own.
class MetricsEndpoint : public testing::Test {
 protected:
  // Two fresh ports, one per loopback family, given as one comma-separated listen list; the
  // request socket lives in the test's folder.
  void StartAgent(const std::string& settings = "") {
    port_ = FreePort();
    port6_ = FreePort();
    agent_ = std::make_unique<AgentProcess>(
        kSettingsHeader + settings,
        std::vector<std::pair<std::string, std::string>>{
            {"QUORVEL_METRICS_LISTEN",
             "127.0.0.1:" + std::to_string(port_) + ", [::1]:" + std::to_string(port6_)},
            {"QUORVEL_REQUEST_SOCKET", directory_.Path("request.sock")}});
  }
  std::string Log() const { return agent_->FilePath("QuorvelAgent.1.log"); }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDirectory directory_;
  std::unique_ptr<AgentProcess> agent_;
  int port_ = 0;
  int port6_ = 0;
};

TEST_F(MetricsEndpoint, ServesTheLandingPageAndAnswersEveryOtherRequestWithItsError) {
  StartAgent();
  // The log line lists both addresses in the order they were given.
  ASSERT_TRUE(LogShows(Log(), "metrics endpoint on 127.0.0.1:" + std::to_string(port_) +
                                  ", [::1]:" + std::to_string(port6_)));
  Curl landing = RunCurl({Url()});
  EXPECT_EQ(landing.exitCode, 0);
  EXPECT_NE(landing.output.find("<a href=\"/metrics\">"), std::string::npos) << landing.output;
  EXPECT_NE(landing.output.find("<a href=\"/api/days\">"), std::string::npos) << landing.output;
  EXPECT_EQ(StatusOf("http://[::1]:" + std::to_string(port6_) + "/"), "200");

  // big is 10000 bytes: as a header it gives 431, while a path of 10001 characters still gives
  // 414, like the 3001-character one.
  std::string big(10000, 'a');
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> arguments;
    const char* status;
  } cases[] = {
      {"unknown path", Url("/nothing"), {}, "404"},
      {"POST", Url(), {"-X", "POST"}, "405"},
      {"POST with a body", Url(), {"--data", "x=1"}, "405"},
      {"DELETE", Url(), {"-X", "DELETE"}, "405"},
      {"GET with a body", Url(), {"-X", "GET", "--data", "x=1"}, "400"},
      {"HEAD", Url(), {"-I"}, "200"},
      {"huge header", Url(), {"-H", "X-Filler: " + big}, "431"},
      {"long target", Url("/" + std::string(3000, 'a')), {}, "414"},
      {"target longer than the header limit", Url("/" + big), {}, "414"},
      {"malformed escape", Url("/%zz"), {}, "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusOf(c.url, c.arguments), c.status);
  }
  // PUT is not in the table; -i prints the reply's headers so the Allow header can be checked.
  Curl refused = RunCurl({"-i", "-X", "PUT", Url()});
  EXPECT_NE(refused.output.find("Allow: GET, HEAD"), std::string::npos) << refused.output;
}

TEST_F(MetricsEndpoint, SlowSenderIsClosedAfterTheTimeoutWhileOthersAreServed) {
  StartAgent();
  ASSERT_TRUE(LogShows(Log(), "metrics endpoint on"));
  // The slow client sends the request line and one header but never the blank line that ends the
  // headers.
  LoopbackClient slow(port_);
  ASSERT_TRUE(slow.connected());
  slow.Send("GET / HTTP/1.1\r\nHost: x\r\n");
  auto start = std::chrono::steady_clock::now();
  // Another request is answered while the slow one is pending.
  EXPECT_EQ(StatusOf(Url()), "200") << "served while the slow one waits";
  EXPECT_EQ(slow.ReadToClose(1s), std::nullopt) << "still open at first";
  std::optional<std::string> rest = slow.ReadToClose(15s);
  ASSERT_TRUE(rest) << "closed within 15 s";
  EXPECT_EQ(*rest, "") << "nothing sent to a request that never ended";
  // The close comes no sooner than 4 s after the partial request and within 15 s, with no reply
  // sent.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(MetricsEndpoint, KeptAliveConnectionServesRequestsInTurn) {
  StartAgent();
  ASSERT_TRUE(LogShows(Log(), "metrics endpoint on"));
  LoopbackClient client(port_);
  ASSERT_TRUE(client.connected());
  // Two requests in one send: the first, for an unknown path, must be answered first with 404; the
  // second asks to close, so ReadToClose ends after its 200.
  client.Send(
      "GET /x HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::optional<std::string> replies = client.ReadToClose(10s);
  ASSERT_TRUE(replies);
  EXPECT_EQ(replies->find("HTTP/1.1 404"), 0u) << *replies;
  EXPECT_NE(replies->find("HTTP/1.1 200"), std::string::npos) << *replies;
}

// Connections far past the endpoint's limit from one host, held open: other
// hosts are served and the console keeps getting its 10-second lines.
TEST_F(MetricsEndpoint, FloodOfConnectionsHoldsBackNoSample) {
  StartAgent();
  ASSERT_TRUE(LogShows(Log(), "metrics endpoint on"));
  // The port variable is set only while the reader starts, so it reaches the reader and no later
  // child.
  setenv("QUORVEL_CONSOLE_PORT", std::to_string(agent_->consolePort()).c_str(), 1);
  ChildProcess reader({QUORVEL_REMOTE_PATH, "."}, Input::kSocket, directory_.Path("console"));
  unsetenv("QUORVEL_CONSOLE_PORT");
  // Counts lines that begin with "10sec" or "Error:", the console's sample lines whether the
  // sample succeeded or not.
  auto sampleLines = [&reader] {
    std::string text = reader.Output();
    size_t count = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
      if (text.compare(at + 1, 5, "10sec") == 0 || text.compare(at + 1, 6, "Error:") == 0) ++count;
    return count;
  };
  // Polls every 100 ms and checks once more after the deadline, so a condition met just at the end
  // still counts.
  auto until = [](auto condition, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
    return condition();
  };
  // A first sample line shows the reader is attached before the flood begins.
  ASSERT_TRUE(until([&] { return sampleLines() >= 1; }, 15s)) << reader.Output();

  std::vector<std::unique_ptr<LoopbackClient>> flood;
  // 400 connections, each sending only a request line, so none completes a request.
  for (int i = 0; i < 400; ++i) {
    flood.push_back(std::make_unique<LoopbackClient>(port_));
    flood.back()->Send("GET / HTTP/1.1\r\n");
  }
  // One host keeps a few connections; the rest are closed at once.
  auto stillOpen = [&flood] {
    size_t open = 0;
    // A client counts as open when ReadToClose gives nothing within 1 ms.
    for (auto& client : flood) open += !client->ReadToClose(1ms);
    return open;
  };
  // The count must fall to at most 8 within 5 s and then be exactly 8.
  EXPECT_TRUE(until([&] { return stillOpen() <= 8; }, 5s));
  EXPECT_EQ(stillOpen(), 8u);
  EXPECT_EQ(StatusOf(Url(), {"--interface", "127.0.0.2"}), "200") << "another host is served";
  size_t before = sampleLines();
  // With one sample every 10 s, two more within 25 s show sampling went on during the flood.
  EXPECT_TRUE(until([&] { return sampleLines() >= before + 2; }, 25s))
      << "two more samples within 25 s: " << reader.Output();
  // Clearing the vector destroys every client and with it each connection.
  flood.clear();
  EXPECT_EQ(StatusOf(Url()), "200") << "served again once the flood has gone";
}

// A bcrypt hash with cost 5 from a fresh salt; a null random buffer lets libxcrypt gather its own
// bytes, and the heap crypt_data is passed with its size; on failure the EXPECT records it and an
// empty string is returned.
std::string BcryptHash(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt), nullptr);
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  EXPECT_NE(hash, nullptr);
  return hash ? hash : "";
}

class SecuredEndpoint : public MetricsEndpoint {
 protected:
  // openssl makes a self-signed RSA key and certificate for CN=localhost in the test's folder,
  // passed as $1 after the "sh" that fills $0.
  void SetUp() override {
    int status = -1;
    // Quietly: its key generation draws dots on stderr.
    RunAndCapture({"/bin/sh", "-c",
                   "cd \"$1\" && /usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -keyout "
                   "key.pem -out cert.pem -days 2 -subj /CN=localhost 2>/dev/null",
                   "sh", directory_.path().string()},
                  &status);
    ASSERT_EQ(status, 0);
    // The key is made readable by its owner only.
    chmod(directory_.Path("key.pem").c_str(), 0600);
    // A root agent takes the file only from a folder that only root may write.
    chmod(directory_.path().c_str(), 0755);
  }
  // Writes web.yml with mode 0600 unless a case asks for another.
  void WriteConfig(const std::string& text, mode_t mode = 0600) {
    WriteFileBytes(ConfigPath(), text);
    chmod(ConfigPath().c_str(), mode);
  }
  std::string ConfigPath() const { return directory_.Path("web.yml"); }
  // The settings line that points the agent at web.yml.
  std::string Settings() const { return "metrics_web_config=" + ConfigPath() + "\n"; }
  std::string Secure(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
};

TEST_F(SecuredEndpoint, TlsAndPasswordsLetOnlyTheRightUserIn) {
  // cert_file is given relative and key_file absolute; two users with different passwords check
  // that one user's password admits no other.
  WriteConfig(
      "tls_server_config:\n  cert_file: cert.pem\n  key_file: " + directory_.Path("key.pem") +
      "\nbasic_auth_users:\n  scraper: " + BcryptHash("right horse") +
      "\n  other: " + BcryptHash("other") + "\n");
  StartAgent(Settings());
  ASSERT_TRUE(LogShows(Log(), "metrics endpoint on")) << ReadFileBytes(Log());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* status;
  } cases[] = {
      {"right password", {"-k", "--user", "scraper:right horse"}, "200"},
      {"wrong password", {"-k", "--user", "scraper:wrong"}, "401"},
      {"another user's password", {"-k", "--user", "scraper:other"}, "401"},
      {"unknown user", {"-k", "--user", "nobody:right horse"}, "401"},
      {"no credentials", {"-k"}, "401"},
      {"certificate checked",
       {"--cacert", directory_.Path("cert.pem"), "--user", "scraper:right horse", "--resolve",
        "localhost:" + std::to_string(port_) + ":127.0.0.1"},
       "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = std::string(c.name) == "certificate checked"
                          ? "https://localhost:" + std::to_string(port_) + "/"
                          : Secure();
    EXPECT_EQ(StatusOf(url, c.arguments), c.status);
  }
  std::string logged = ReadFileBytes(Log());
  // A refused login is logged with the client's address.
  EXPECT_NE(logged.find("metrics login refused 127.0.0.1"), std::string::npos) << logged;
  // A request without credentials must get the Basic challenge header.
  Curl challenge = RunCurl({"-k", "-i", Secure()});
  EXPECT_NE(challenge.output.find("WWW-Authenticate: Basic"), std::string::npos)
      << challenge.output;
  // Plain HTTP to the TLS port gets no status, "000", and a failing exit.
  Curl plain = RunCurl({"-o", "/dev/null", "-w", "%{http_code}", Url()});
  EXPECT_NE(plain.exitCode, 0) << "plain HTTP to the TLS port fails";
  EXPECT_EQ(plain.output, "000");
}

TEST_F(SecuredEndpoint, ConfigurationThatCannotBeUsedKeepsTheEndpointClosed) {
  std::string hash = BcryptHash("pw");
  std::string tls = "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";
  struct Case {
    const char* name;
    std::string config;
    mode_t mode;
    const char* logged;
  } cases[] = {
      {"writable by others", tls, 0666, "web.yml is writable by its group and by others"},
      {"missing key", "tls_server_config:\n  cert_file: cert.pem\n  key_file: none.pem\n", 0600,
       "none.pem is missing"},
      {"key without certificate", "tls_server_config:\n  key_file: key.pem\n", 0600,
       "needs both cert_file and key_file"},
      {"misspelt key", tls + "basic_auth_user:\n  a: " + hash + "\n", 0600,
       "basic_auth_user is not supported"},
      {"plain password", "basic_auth_users:\n  a: secret\n", 0600,
       "needs a name without ':' and a bcrypt hash"},
      {"not YAML", "tls_server_config: [\n", 0600, "web.yml: "},
      {"certificate for a key", "tls_server_config:\n  cert_file: key.pem\n  key_file: key.pem\n",
       0600, "the TLS certificate cannot be used"},
      {"empty file", "", 0600, "web.yml: sets neither tls_server_config nor basic_auth_users"},
      {"no users", "basic_auth_users: {}\n", 0600, "basic_auth_users names no user"},
  };
  // Each case starts a fresh agent on its config and must find the endpoint not started with the
  // case's reason logged; curl's exit 7 means it could not connect, so nothing listens. The agent
  // is reset before the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.config, c.mode);
    StartAgent(Settings());
    ASSERT_TRUE(LogShows(Log(), "metrics endpoint not started: ")) << ReadFileBytes(Log());
    EXPECT_NE(ReadFileBytes(Log()).find(c.logged), std::string::npos) << ReadFileBytes(Log());
    Curl plain = RunCurl({"-o", "/dev/null", "-w", "%{http_code}", Url()});
    EXPECT_EQ(plain.exitCode, 7) << "nothing listens";
    agent_.reset();
  }
}

// The agent in one network namespace, curl in another, joined on a private
// network (10.78.0.0/24), which the default admits, and a documentation one
// (192.0.2.0/24), which it does not.
class TwoHostsMetrics : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || std::system("ip netns list >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs root and ip netns";
    std::string id =
        std::to_string(getpid() % 100000) + std::to_string(std::random_device()() % 100);
    agentHost_ = "qv-magent-" + id;
    readerHost_ = "qv-mreader-" + id;
    std::string veth = "qm" + id;
    agentLink_ = veth + "a";
    // a is a reference to agentLink_, which the address test needs later; b is a plain string for
    // the reader's end.
    std::string &a = agentLink_, b = veth + "b";
    std::string script = "set -e; ip netns add " + agentHost_ + "; ip netns add " + readerHost_ +
                         "; ip link add " + a + " type veth peer name " + b + "; ip link set " + a +
                         " netns " + agentHost_ + "; ip link set " + b + " netns " + readerHost_ +
                         "; ip -n " + agentHost_ + " addr add 192.0.2.1/24 dev " + a + "; ip -n " +
                         readerHost_ + " addr add 192.0.2.2/24 dev " + b + "; ip -n " + agentHost_ +
                         " addr add 10.78.0.1/24 dev " + a + "; ip -n " + readerHost_ +
                         " addr add 10.78.0.2/24 dev " + b + "; ip -n " + agentHost_ +
                         " link set " + a + " up; ip -n " + readerHost_ + " link set " + b +
                         " up; ip -n " + agentHost_ + " link set lo up; ip -n " + readerHost_ +
                         " link set lo up";
    // made_ is set before the script runs, so TearDown deletes the namespaces even when the script
    // fails halfway.
    made_ = true;
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  }
  void TearDown() override {
    // The agent is stopped before its namespace is deleted.
    agent_.reset();
    if (made_)
      std::system(("ip netns del " + agentHost_ + " 2>/dev/null; ip netns del " + readerHost_ +
                   " 2>/dev/null")
                      .c_str());
  }

  std::string agentHost_, readerHost_, agentLink_;
  bool made_ = false;
  TempDirectory directory_;
  std::unique_ptr<ChildProcess> agent_;
};

TEST_F(TwoHostsMetrics, PeerOutsideTheAllowListIsClosedAndLogged) {
  std::string program = CopyAgent(directory_);
  WriteFileBytes(directory_.Path("agent.conf"), kSettingsHeader);
  int port = FreePort();
  // The agent listens on every IPv4 address of its namespace, so only the allow list separates the
  // two networks.
  agent_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"ip", "netns", "exec", agentHost_, "env",
                               "QUORVEL_SETTINGS=" + directory_.Path("agent.conf"),
                               "QUORVEL_REQUEST_SOCKET=" + directory_.Path("request.sock"),
                               "QUORVEL_CONSOLE_PORT=" + std::to_string(FreePort()),
                               "QUORVEL_METRICS_LISTEN=0.0.0.0:" + std::to_string(port), program},
      Input::kSocket, directory_.Path("agent.out"));
  std::string log = directory_.Path("QuorvelAgent.1.log");
  ASSERT_TRUE(LogShows(log, "metrics endpoint on 0.0.0.0:" + std::to_string(port)));
  // curl runs in the reader's namespace through this prefix.
  std::vector<std::string> inReader = {"/usr/sbin/ip", "netns", "exec", readerHost_};
  auto status = [&](const std::string& host) {
    return RunCurl({"-o", "/dev/null", "-w", "%{http_code}",
                    "http://" + host + ":" + std::to_string(port) + "/"},
                   inReader);
  };
  Curl admitted = status("10.78.0.1");
  EXPECT_EQ(admitted.output, "200");
  // The public address is closed without an answer: curl fails, prints "000", and the log names
  // the peer's address 192.0.2.2.
  Curl refused = status("192.0.2.1");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_EQ(refused.output, "000") << "closed without an answer";
  EXPECT_TRUE(LogShows(log, "metrics refused 192.0.2.2"));
}

// At boot the agent may start before the network has its address.
TEST_F(TwoHostsMetrics, AddressTheHostGetsAfterTheStartIsServedThen) {
  std::string program = CopyAgent(directory_);
  WriteFileBytes(directory_.Path("agent.conf"), kSettingsHeader);
  std::string port = std::to_string(FreePort());
  agent_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"ip", "netns", "exec", agentHost_, "env",
                               "QUORVEL_SETTINGS=" + directory_.Path("agent.conf"),
                               "QUORVEL_REQUEST_SOCKET=" + directory_.Path("request.sock"),
                               "QUORVEL_CONSOLE_PORT=" + std::to_string(FreePort()),
                               "QUORVEL_METRICS_LISTEN=10.78.0.9:" + port, program},
      Input::kSocket, directory_.Path("agent.out"));
  std::string log = directory_.Path("QuorvelAgent.1.log");
  ASSERT_TRUE(LogShows(log, "metrics endpoint on 10.78.0.9:" + port)) << ReadFileBytes(log);
  // The address is added to the agent's link only after that log line.
  ASSERT_EQ(std::system(("ip -n " + agentHost_ + " addr add 10.78.0.9/24 dev " + agentLink_ +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // --retry-connrefused makes curl retry refused connections, up to 5 times, while the endpoint
  // takes up the new address.
  Curl answer = RunCurl({"-o", "/dev/null", "-w", "%{http_code}", "--retry", "5",
                         "--retry-connrefused", "http://10.78.0.9:" + port + "/"},
                        {"/usr/sbin/ip", "netns", "exec", readerHost_});
  EXPECT_EQ(answer.output, "200");
}

}  // namespace
