#include "console_endpoint/socket_liveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace platform::posix {
namespace {

bool Set(int connection, int level, int option, int value) {
  return setsockopt(connection, level, option, &value, sizeof value) == 0;
}

}  // namespace

bool EndWhenPeerSilent(int connection, std::chrono::seconds silence) {
  int seconds = static_cast<int>(std::max<std::chrono::seconds::rep>(silence.count(), 2));
  // With a user timeout set, Linux ends a keepalive-probed connection once
  // nothing came for that long, however many probes went out; the first
  // probe goes out halfway there.
  return Set(connection, IPPROTO_TCP, TCP_USER_TIMEOUT, seconds * 1000) &&
         Set(connection, SOL_SOCKET, SO_KEEPALIVE, 1) &&
         Set(connection, IPPROTO_TCP, TCP_KEEPIDLE, seconds / 2) &&
         Set(connection, IPPROTO_TCP, TCP_KEEPINTVL, 1) &&
         Set(connection, IPPROTO_TCP, TCP_KEEPCNT, seconds);
}

}  // namespace platform::posix
