/*
 * Opens a single non-blocking listening socket on every address for the port. It tries a
 * dual-stack IPv6 wildcard first and falls back to the IPv4 wildcard on any failure. The caller
 * owns the returned descriptor, or gets -1.
 */
#include "console_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kBacklog = 16;

int Listen(int family, const sockaddr* address, socklen_t size) {
  int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return -1;
  int on = 1;
  // IPV6_V6ONLY is turned off so IPv4 peers reach this socket as mapped addresses.
  int off = 0;
  // A restarted agent binds while the old connections linger in TIME_WAIT.
  bool ready = setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
               (family != AF_INET6 ||
                setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) &&
               bind(listener, address, size) == 0 && listen(listener, kBacklog) == 0;
  if (ready) return listener;
  // Any failed step closes the socket, so a failed listen leaves no descriptor behind.
  close(listener);
  return -1;
}

}  // namespace

int ListenOnAllAddresses(uint16_t port) {
  sockaddr_in6 any6 = {};
  any6.sin6_family = AF_INET6;
  any6.sin6_port = htons(port);
  any6.sin6_addr = in6addr_any;
  int listener = Listen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof any6);
  if (listener >= 0) return listener;

  sockaddr_in any4 = {};
  any4.sin_family = AF_INET;
  any4.sin_port = htons(port);
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  return Listen(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof any4);
}

}  // namespace platform
