/*
 * Finds a free TCP port by binding a throwaway socket to the wildcard address with port 0, so the
 * kernel picks one, reading the pick back and closing the socket. A dual-stack IPv6 socket is
 * tried first, then IPv4 alone.
 */
#include "free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

template <class Address>
uint16_t BoundPort(int family, Address any, uint16_t Address::*port) {
  int probe = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  // With v6-only off, the bind also claims the IPv4 side of the port, so the port returned was
  // free on both families.
  if (family == AF_INET6) {
    int off = 0;
    setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  Address bound{};
  socklen_t size = sizeof bound;
  bool found = bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
               getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size) == 0;
  close(probe);
  return found ? ntohs(bound.*port) : 0;
}

}  // namespace

uint16_t FreePort() {
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  if (uint16_t port = BoundPort(AF_INET6, any6, &sockaddr_in6::sin6_port)) return port;
  // No IPv6 here: the port of IPv4 alone.
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  return BoundPort(AF_INET, any4, &sockaddr_in::sin_port);
}
