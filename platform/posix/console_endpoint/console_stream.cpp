// The reader's side of the agent's console port.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "console_endpoint/console_wire.h"
#include "console_endpoint/socket_console_stream.h"
#include "console_endpoint/socket_liveness.h"
#include "io/poll_wait.h"

namespace platform {
namespace {

// Each address gets its own wait, so a host name that resolves to two silent addresses can take
// about 10 s before OpenConsole gives up.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// An agent that accepts the connection but sends no verdict within this time is reported as busy.
constexpr auto kVerdictTimeout = std::chrono::seconds(5);
// The agent writes every 10 s, and its host answers keepalive probes even
// between writes; this much silence means it, or the way to it, is gone.
constexpr auto kAgentSilenceLimit = std::chrono::seconds(15);

// Holds IPv4 and IPv6 addresses in one vector, with the length connect needs for each family.
struct Address {
  sockaddr_storage storage;
  socklen_t size;
};

// A refusal is kept apart from other failures so OpenConsole can tell a host with no agent from a
// host it cannot reach.
enum class Reach { kConnected, kRefused, kUnreachable };

// "." is this machine, over either loopback.
std::vector<Address> Loopbacks(uint16_t port) {
  // The IPv6 loopback comes first, so it is tried before 127.0.0.1.
  Address v6 = {};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&v6.storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  in6->sin6_addr = in6addr_loopback;
  v6.size = sizeof *in6;
  Address v4 = {};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&v4.storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(port);
  in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.size = sizeof *in4;
  return {v6, v4};
}

// The port goes in as decimal text, hence AI_NUMERICSERV. Results keep getaddrinfo's order. False
// when the lookup fails or yields no address that fits the storage.
bool Resolve(const char* host, uint16_t port, std::vector<Address>* addresses) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) != 0) return false;
  for (addrinfo* at = found; at; at = at->ai_next) {
    // An entry too large for sockaddr_storage is skipped, so the memcpy below cannot overrun it.
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address address = {};
    std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
    address.size = at->ai_addrlen;
    addresses->push_back(address);
  }
  freeaddrinfo(found);
  return !addresses->empty();
}

Reach Connect(const Address& address, posix::UniqueFd* connection) {
  posix::UniqueFd socket(
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int attempt = socket.get();
  // A socket that cannot be made counts as unreachable, so the caller moves on to the next
  // address.
  if (attempt < 0) return Reach::kUnreachable;
  int failure = 0;
  if (connect(attempt, reinterpret_cast<const sockaddr*>(&address.storage), address.size) != 0) {
    failure = errno;
    // A non-blocking connect reports EINPROGRESS. Once the socket turns writable, SO_ERROR holds
    // the real outcome. A timeout becomes ETIMEDOUT and therefore kUnreachable.
    if (failure == EINPROGRESS) {
      socklen_t size = sizeof failure;
      if (!posix::WaitForSocket(attempt, POLLOUT,
                                std::chrono::steady_clock::now() + kConnectTimeout))
        failure = ETIMEDOUT;
      else if (getsockopt(attempt, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
        failure = errno;
    }
  }
  if (failure == 0) {
    *connection = std::move(socket);
    return Reach::kConnected;
  }
  // Only ECONNREFUSED marks a host that answered. Every other error, timeouts included, is
  // unreachable.
  return failure == ECONNREFUSED ? Reach::kRefused : Reach::kUnreachable;
}

// The agent's first byte says whether this reader is attached: nothing, or why
// not. An agent that does not admit this host closes the connection unanswered.
std::optional<ConsoleRefusal> Verdict(int connection) {
  if (!posix::WaitForSocket(connection, POLLIN, std::chrono::steady_clock::now() + kVerdictTimeout))
    return ConsoleRefusal::kBusy;
  char verdict = 0;
  ssize_t received;
  do {
    received = recv(connection, &verdict, 1, 0);
  } while (received < 0 && errno == EINTR);
  // An orderly close before any byte means the agent refused this host without saying so.
  if (received == 0) return ConsoleRefusal::kNotAdmitted;
  if (received == 1 && verdict == posix::kConsoleVerdictAccepted) return std::nullopt;
  // The busy byte, any unexpected byte and a recv error all read as busy.
  return ConsoleRefusal::kBusy;
}

// Reads wait for the agent's text.
bool MakeBlocking(int connection) {
  // Only O_NONBLOCK is cleared; the other status flags are kept.
  int flags = fcntl(connection, F_GETFL);
  return flags >= 0 && fcntl(connection, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

// Returns the bytes of a single recv, up to `limit`. Returns none once the agent closes the
// connection, or on any error other than EINTR.
std::optional<std::string> posix::SocketConsoleStream::Read(size_t limit) {
  // recv of nothing returns 0, which would look like the end of the stream.
  if (limit == 0) return std::string();
  std::string bytes(limit, '\0');
  for (;;) {
    ssize_t got = recv(connection_.get(), bytes.data(), limit, 0);
    if (got > 0) {
      bytes.resize(static_cast<size_t>(got));
      return bytes;
    }
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

Result<std::unique_ptr<ConsoleStream>, ConsoleOpenError> OpenConsole(const char* host) {
  std::optional<uint16_t> port = posix::ConsolePort();
  if (!port) return ConsoleOpenError{ConsoleRefusal::kNoAgent};
  std::vector<Address> addresses;
  // A null host, an empty host or "." all mean this machine.
  if (!host || !*host || std::strcmp(host, ".") == 0) {
    addresses = Loopbacks(*port);
  } else if (!Resolve(host, *port, &addresses)) {
    return ConsoleOpenError{ConsoleRefusal::kUnreachable};
  }

  // Set when any address refused, even if a later address was unreachable.
  bool refused = false;
  for (const Address& address : addresses) {
    posix::UniqueFd connection;
    Reach reach = Connect(address, &connection);
    if (reach == Reach::kRefused) refused = true;
    if (reach != Reach::kConnected) continue;
    // The first address that connects decides the result. A busy or unadmitted verdict there ends
    // the search without trying the remaining addresses.
    std::optional<ConsoleRefusal> refusal = Verdict(connection.get());
    if (!refusal && MakeBlocking(connection.get()) &&
        posix::EndWhenPeerSilent(connection.get(), kAgentSilenceLimit))
      return std::unique_ptr<ConsoleStream>(
          std::make_unique<posix::SocketConsoleStream>(std::move(connection)));
    // An accepted verdict whose socket cannot be made blocking or given a silence limit leaves
    // `refusal` empty, so it is reported as busy.
    return ConsoleOpenError{refusal.value_or(ConsoleRefusal::kBusy)};
  }
  // Refused means a host is there but no agent listens on it.
  return ConsoleOpenError{refused ? ConsoleRefusal::kNoAgent : ConsoleRefusal::kUnreachable};
}

// pause returns after each caught signal, so the loop sleeps again; only a signal that ends the
// process ends the wait.
void WaitForever() {
  for (;;) pause();
}

}  // namespace platform
