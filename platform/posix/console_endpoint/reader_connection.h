#pragma once

#include <cstddef>

namespace platform::posix {

// True when the non-blocking connection's peer has closed or reset it. A send
// to a peer that has only closed still succeeds once, so look before sending.
// Bytes the peer sent are dropped: readers send none.
bool PeerHasGone(int connection);

}  // namespace platform::posix
