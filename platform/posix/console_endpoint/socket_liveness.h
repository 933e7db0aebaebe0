#pragma once

#include <chrono>

namespace platform::posix {

// Has the kernel end the connection once its peer has been silent for about
// `silence` while data waits to be acknowledged or keepalive probes go
// unanswered, so a peer whose network vanished (no FIN, no RST) is noticed.
// False when an option could not be set.
bool EndWhenPeerSilent(int connection, std::chrono::seconds silence);

}  // namespace platform::posix
