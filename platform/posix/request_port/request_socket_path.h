#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace platform::posix {

inline constexpr const char* kRequestSocketPath = "/run/quorvel/request.sock";
// Debian's group for reading logs: its members may use the port.
inline constexpr const char* kRequestSocketGroup = "adm";

// QUORVEL_REQUEST_SOCKET, or the default path.
std::string RequestSocketPath();

// The socket address of an absolute path; false when the path does not fit or is relative.
bool RequestSocketAddress(const std::string& path, sockaddr_un& address, socklen_t& length);

}  // namespace platform::posix
