#pragma once

#include <cstddef>

#include "io/socket_wait.h"

namespace platform {

// True when the non-blocking connection's peer has closed or reset it. A send
// to a peer that has only closed still succeeds once, so look before sending.
// Bytes the peer sent are dropped: readers send none.
bool PeerHasGone(int connection);

// Sends all the bytes on the non-blocking connection before the deadline;
// false when the peer has gone or did not take them in time.
bool SendAllBefore(int connection, const char* bytes, size_t length, SocketDeadline deadline);

}  // namespace platform
