#pragma once

#include <cstdint>

// Bytes moved by the file server: sent to the network (DISK->NET) and received.
struct TrafficPair {
  int64_t sent = 0;
  int64_t received = 0;
};
