#pragma once

#include <ostream>

#include "platform/file_server.h"

namespace platform {

// A row as GoogleTest prints it in a failure.
inline void PrintTo(const PeerTraffic& row, std::ostream* out) {
  *out << "{\"" << row.user << "\", " << row.client << ", " << row.sent << ", " << row.received
       << "}";
}

}  // namespace platform
