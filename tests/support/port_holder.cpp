/*
 * Holds a port by binding and listening on an IPv6 socket at the given address. The socket stays
 * open until Release or destruction.
 */
#include "support/port_holder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

PortHolder::PortHolder(uint16_t port, const std::array<uint8_t, 16>& address, bool v6Only) {
  sockaddr_in6 in6 = {};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.data(), 16);
  socket_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int only = v6Only ? 1 : 0;
  // Each step runs only if the one before succeeded. Any failure leaves held_ false, and the
  // descriptor is still closed by Release.
  held_ = socket_ >= 0 && setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0 &&
          bind(socket_, reinterpret_cast<sockaddr*>(&in6), sizeof in6) == 0 &&
          listen(socket_, 1) == 0;
}

void PortHolder::Release() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}
