/*
 * Builds and sends the service manager's notify datagrams: each state maps to fixed READY,
 * STOPPING and STATUS lines, and a path or an '@' abstract name becomes a Unix datagram address
 * for one send.
 */
#include "service_host/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "io/unique_fd.h"
#include "platform/service_host.h"

namespace platform::posix {

const char* NotifyMessageFor(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "STATUS=Starting";
    case ServiceState::kRunning:
      return "READY=1\nSTATUS=Running";
    case ServiceState::kStopPending:
      return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::kStopped:
      // kStopped, like any value outside the enum, falls out of the switch to the stopped status.
      break;
  }
  return "STATUS=Stopped";
}

bool SendNotification(std::string_view socketAddress, std::string_view message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  bool abstract = !socketAddress.empty() && socketAddress.front() == '@';
  // A path needs room for its terminating NUL; an abstract name has none.
  size_t room = sizeof address.sun_path - (abstract ? 0 : 1);
  // An abstract name needs a byte after '@', so "@" alone is refused.
  if (socketAddress.size() < (abstract ? 2 : 1) || socketAddress.size() > room) return false;
  memcpy(address.sun_path, socketAddress.data(), socketAddress.size());
  // The '@' becomes the leading NUL of an abstract name, and no terminator is counted: "@n" gives
  // sun_path's offset plus 2.
  if (abstract) address.sun_path[0] = '\0';
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketAddress.size() +
                                            (abstract ? 0 : 1));

  posix::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  ssize_t sent = sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), length);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace platform::posix
