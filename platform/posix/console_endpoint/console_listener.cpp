#include "console_endpoint/console_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace platform::posix {
namespace {

constexpr int kBacklog = 16;

// v6Only: an IPv6 socket that leaves IPv4 to a socket of its own. None, with
// the errno in `failure`, when it cannot listen.
posix::UniqueFd Listen(int family, const sockaddr* address, socklen_t size, int& failure,
                       bool v6Only = false, bool freeBind = false) {
  posix::UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int listener = socket.get();
  if (listener < 0) {
    failure = errno;
    return {};
  }
  int on = 1;
  int v6OnlyValue = v6Only ? 1 : 0;
  // A restarted agent binds while the old connections linger in TIME_WAIT.
  bool ready = setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               (family != AF_INET6 || setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &v6OnlyValue,
                                                 sizeof v6OnlyValue) == 0) &&
               (!freeBind || setsockopt(listener, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) == 0) &&
               bind(listener, address, size) == 0 && listen(listener, kBacklog) == 0;
  if (!ready) {
    failure = errno;
    socket.reset();
  }
  return socket;
}

std::string Reason(const std::string& where, uint16_t port, int failure) {
  return "cannot listen on " + where + ":" + std::to_string(port) + ": " + std::strerror(failure);
}

bool IsMappedIpv4(const ConsoleAddress& address) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
}

// An IPv6 address in brackets, as it stands before a port.
std::string AddressText(const ConsoleAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMappedIpv4(address)) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return std::string("[") + text + "]";
}

posix::UniqueFd ListenOn(const ConsoleAddress& address, uint16_t port, int& failure) {
  if (IsMappedIpv4(address)) {
    sockaddr_in in4 = {};
    in4.sin_family = AF_INET;
    in4.sin_port = htons(port);
    std::memcpy(&in4.sin_addr, address.data() + 12, 4);
    return Listen(AF_INET, reinterpret_cast<sockaddr*>(&in4), sizeof in4, failure, false, true);
  }
  sockaddr_in6 in6 = {};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.data(), 16);
  return Listen(AF_INET6, reinterpret_cast<sockaddr*>(&in6), sizeof in6, failure, true, true);
}

}  // namespace

posix::UniqueFd ListenOnAllAddresses(uint16_t port, std::string& error) {
  sockaddr_in6 any6 = {};
  any6.sin6_family = AF_INET6;
  any6.sin6_port = htons(port);
  any6.sin6_addr = in6addr_any;
  int failure = 0;
  posix::UniqueFd listener =
      Listen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof any6, failure);
  if (listener.valid()) return listener;
  // Only a system without IPv6 falls back to IPv4 alone: where another
  // program holds the port on IPv6, readers there would reach it instead.
  if (failure != EAFNOSUPPORT) {
    error = Reason("[::]", port, failure);
    return {};
  }

  sockaddr_in any4 = {};
  any4.sin_family = AF_INET;
  any4.sin_port = htons(port);
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  listener = Listen(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof any4, failure);
  if (!listener.valid()) error = Reason("0.0.0.0", port, failure);
  return listener;
}

std::vector<posix::UniqueFd> ListenOnAddresses(const std::vector<ConsoleAddress>& addresses,
                                               uint16_t port, std::string& error) {
  std::vector<posix::UniqueFd> listeners;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const ConsoleAddress& address = addresses[i];
    // A second socket on the same address could not bind.
    if (std::find(addresses.begin(), addresses.begin() + i, address) != addresses.begin() + i)
      continue;
    int failure = 0;
    posix::UniqueFd listener = ListenOn(address, port, failure);
    if (!listener.valid()) {
      error = Reason(AddressText(address), port, failure);
      return {};
    }
    listeners.push_back(std::move(listener));
  }
  return listeners;
}

}  // namespace platform::posix
