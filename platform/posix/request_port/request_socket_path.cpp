/*
 * Picks the request socket's path, from a non-empty environment value or the default, and builds
 * its Unix-domain address.
 */
#include "request_port/request_socket_path.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform::posix {

std::string RequestSocketPath() {
  const char* path = std::getenv("QUORVEL_REQUEST_SOCKET");
  return path && *path ? path : kRequestSocketPath;
}

bool RequestSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  // A size equal to sun_path is refused, keeping room for the NUL copied below.
  if (path.empty() || path.front() != '/' || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace platform::posix
